#include "cloud/transport/web_connection.h"

#include <utility>
#include <vector>

#include "cloud/transport/answer_body.h"
#include "cloud/transport/request_context.h"
#include "cloud/transport/request_headers.h"
#include "cloud/transport/set_cookie_parser.h"
#include "cloud/transport/wininet_api.h"

namespace Vx {
namespace {

// The first buffer for a Set-Cookie value: 513 characters, offered to the platform as 512 bytes.
constexpr DWORD kFirstCookieBufferBytes = 512;

// Replaces `cookies` by the pairs of the response's first `limit` Set-Cookie headers, in header
// order. The platform walks the headers by index (finding each one costs a walk over those
// before it) and ends with a not-found error after the last one.
void HarvestCookies(VxWinInetApi& api, HINTERNET request, uint32_t limit, VxCookieList& cookies) {
  cookies.clear();
  DWORD declared = kFirstCookieBufferBytes;
  std::vector<wchar_t> buffer(declared + 1, L'\0');
  DWORD index = 0;
  for (uint32_t harvested = 0; harvested < limit;) {
    const DWORD indexBefore = index;
    DWORD length = declared;
    if (api.QueryCookie(request, buffer.data(), &length, &index)) {
      // The platform terminates the value; stay inside the buffer whatever it reports.
      buffer.back() = L'\0';
      ++harvested;
      VxCookie pair;
      if (ParseSetCookie(std::wstring(buffer.data()), &pair)) cookies.push_back(std::move(pair));
      if (index == indexBefore) return;  // a platform that does not advance would loop forever
      continue;
    }
    if (::GetLastError() == ERROR_INSUFFICIENT_BUFFER && length > declared) {
      declared = length + 1;
      buffer.assign(static_cast<size_t>(declared) + 1, L'\0');
      index = indexBefore;
      continue;
    }
    return;
  }
}

// The request's own reference to its shared context, and the request handle that the exchange
// owns. Closing the handle first lets the platform drop its reference once it is done; a step
// still running then ends into the context, which outlives this object.
class VxRequest {
 public:
  explicit VxRequest(VxRequestContext* context) noexcept : context_(context) {}
  ~VxRequest() {
    handle_.Close();
    // A handle that never came to exist sends no closing notice.
    if (!opened_) context_->DropPlatformReference();
    context_->Release();
  }
  VxRequest(const VxRequest&) = delete;
  VxRequest& operator=(const VxRequest&) = delete;

  bool Open(VxWinInetApi& api, HINTERNET connection, const wchar_t* path) {
    context_->AddPlatformReference();
    handle_.Reset(api.OpenRequest(connection, path, context_->AsContext()));
    opened_ = handle_.IsValid();
    return opened_;
  }

  HINTERNET Handle() const noexcept { return handle_.Get(); }
  VxRequestContext& Context() const noexcept { return *context_; }

 private:
  VxRequestContext* context_;
  VxWebHandle handle_;
  bool opened_ = false;
};

// One Post's request and the steps it takes through it, in order: open, send, wait for the head,
// check the head, read the body, harvest the cookies. A step that fails leaves its reason in the
// connection's lastError (0 when it has no platform error) and no later step runs. The cancel
// event and the deadline are looked at before the send, before the wait for the head, before the
// body and then once per block of it read; a step that waits for its completion watches both
// itself.
class VxPostExchange {
 public:
  VxPostExchange(VxWinInetApi& api, VxRequestContext* context, const VxExchangeLimits& limits, HANDLE cancelEvent,
                 ULONGLONG deadline, DWORD& lastError) noexcept
      : api_(api), request_(context), context_(*context), limits_(limits), cancelEvent_(cancelEvent),
        deadline_(deadline), lastError_(lastError) {}
  VxPostExchange(const VxPostExchange&) = delete;
  VxPostExchange& operator=(const VxPostExchange&) = delete;

  // Opens the request handle, redirects never followed, with the limits' time-outs on it.
  bool Open(HINTERNET connection, const wchar_t* path);
  // Sends the head and the whole body in one send.
  bool Send();
  // Ends the request: the answer's head has arrived once this succeeds.
  bool WaitForHead();
  // The server's own answer with status 200, declaring no body past the answer limit.
  bool CheckHead();
  // The whole body as UTF-8 text into `response`, cleared first.
  bool ReadBody(std::string& response);
  void HarvestCookies(VxCookieList& cookies) {
    Vx::HarvestCookies(api_, request_.Handle(), limits_.setCookieLimit, cookies);
  }

 private:
  bool CancelledOrLate();
  template <typename Start>
  bool Step(Start&& start);
  bool Finish();
  bool ReadHeldPieces(VxAnswerBody& answer, DWORD& sinceLooked);

  VxWinInetApi& api_;
  VxRequest request_;
  VxRequestContext& context_;
  const VxExchangeLimits& limits_;
  HANDLE cancelEvent_;
  ULONGLONG deadline_;
  DWORD& lastError_;
};

// True, with lastError set, once the cancel event is signalled or the deadline has passed.
bool VxPostExchange::CancelledOrLate() {
  if (cancelEvent_ && ::WaitForSingleObject(cancelEvent_, 0) == WAIT_OBJECT_0) {
    lastError_ = ERROR_INTERNET_OPERATION_CANCELLED;
    return true;
  }
  if (::GetTickCount64() >= deadline_) {
    lastError_ = ERROR_INTERNET_TIMEOUT;
    return true;
  }
  return false;
}

// Runs one step: true when it ended well, at once or through its completion notice.
template <typename Start>
bool VxPostExchange::Step(Start&& start) {
  context_.BeginStep();
  if (start()) return true;
  const DWORD error = ::GetLastError();
  if (error != ERROR_IO_PENDING) {
    lastError_ = error;
    return false;
  }
  return Finish();
}

// Waits for the end of a step that answered ERROR_IO_PENDING: true when it ended well.
bool VxPostExchange::Finish() {
  switch (context_.Wait(cancelEvent_, deadline_)) {
    case VxRequestContext::WaitEnd::kCompleted:
      if (context_.StepSucceeded()) return true;
      lastError_ = context_.StepError();
      return false;
    case VxRequestContext::WaitEnd::kCancelled:
      lastError_ = ERROR_INTERNET_OPERATION_CANCELLED;
      return false;
    case VxRequestContext::WaitEnd::kTimedOut:
      lastError_ = ERROR_INTERNET_TIMEOUT;
      return false;
  }
  return false;
}

bool VxPostExchange::Open(HINTERNET connection, const wchar_t* path) {
  // A refused handle (one whose root is gone, say) keeps the platform's reason, as Connect does.
  ::SetLastError(0);
  if (!request_.Open(api_, connection, path)) {
    lastError_ = ::GetLastError();
    return false;
  }
  ApplyTimeouts(request_.Handle(), limits_);
  return true;
}

bool VxPostExchange::Send() {
  INTERNET_BUFFERSW& buffers = context_.buffers;
  buffers.dwStructSize = sizeof buffers;
  buffers.Next = nullptr;
  buffers.lpcszHeader = context_.headers.c_str();
  buffers.dwHeadersLength = static_cast<DWORD>(context_.headers.size());
  buffers.dwHeadersTotal = static_cast<DWORD>(context_.headers.size());
  buffers.lpvBuffer = context_.body.empty() ? nullptr : &context_.body[0];
  buffers.dwBufferLength = static_cast<DWORD>(context_.body.size());
  buffers.dwBufferTotal = static_cast<DWORD>(context_.body.size());
  buffers.dwOffsetLow = 0;
  buffers.dwOffsetHigh = 0;
  if (CancelledOrLate()) return false;
  return Step([&] { return api_.SendRequest(request_.Handle(), &buffers, context_.AsContext()) != FALSE; });
}

bool VxPostExchange::WaitForHead() {
  if (CancelledOrLate()) return false;
  return Step([&] { return api_.EndRequest(request_.Handle(), context_.AsContext()) != FALSE; });
}

bool VxPostExchange::CheckHead() {
  // A connection that ended before any status line came is no answer (under Wine the end of the
  // request succeeds all the same; Windows fails it).
  DWORD status = 0;
  if (!api_.QueryNumber(request_.Handle(), HTTP_QUERY_STATUS_CODE, &status) || status == 0) {
    lastError_ = ERROR_HTTP_INVALID_SERVER_RESPONSE;
    return false;
  }
  // Only the server's own answer counts: an error page, a proxy's page or a redirect (never
  // followed, so nothing reaches another host) is no answer, whatever its body holds.
  if (status != HTTP_STATUS_OK) {
    lastError_ = HttpStatusError(status);
    return false;
  }
  // A declared length past the limit ends the exchange before any of the body is read: the
  // client's own refusal, with no platform error.
  DWORD declaredLength = 0;
  return !(api_.QueryNumber(request_.Handle(), HTTP_QUERY_CONTENT_LENGTH, &declaredLength) &&
           declaredLength > limits_.answerLimitBytes);
}

bool VxPostExchange::ReadBody(std::string& response) {
  response.clear();
  VxAnswerBody answer(limits_.answerLimitBytes);
  DWORD sinceLooked = VxWinInetApi::kReadChunk;
  for (;;) {
    if (sinceLooked >= VxWinInetApi::kReadChunk) {
      if (CancelledOrLate()) return false;
      sinceLooked = 0;
    }
    context_.available = 0;
    context_.BeginStep();
    if (!api_.QueryDataAvailable(request_.Handle(), &context_.available, context_.AsContext())) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_IO_PENDING) {
        lastError_ = error;
        return false;
      }
      if (!Finish()) return false;
      // The data now waits in the platform's buffer: asked again, the count comes at once.
      continue;
    }
    if (context_.available == 0) break;  // the body has ended
    if (!ReadHeldPieces(answer, sinceLooked)) return false;
  }
  // A body past the limit or not UTF-8 is the client's own refusal, with no platform error.
  return answer.Finish(&response);
}

// What the platform holds is read in pieces of at most the usual size without asking again, and
// never more than it holds: such a read completes at once. A read past what is held waits for the
// network on a platform thread, and Wine's InternetReadFile then clears the caller's byte count
// after that thread may already have written it, losing the piece.
bool VxPostExchange::ReadHeldPieces(VxAnswerBody& answer, DWORD& sinceLooked) {
  for (DWORD left = context_.available; left > 0;) {
    context_.bytesRead = 0;
    if (!Step([&] { return api_.Read(request_.Handle(), context_.piece, left, &context_.bytesRead) != FALSE; })) {
      return false;
    }
    DWORD bytesRead = context_.bytesRead;
    if (bytesRead == 0) break;
    if (bytesRead > VxWinInetApi::kReadChunk) bytesRead = VxWinInetApi::kReadChunk;
    if (!answer.Append(context_.piece, bytesRead)) return false;
    sinceLooked += bytesRead;
    left = bytesRead < left ? left - bytesRead : 0;
  }
  return true;
}

}  // namespace

bool VxWebConnection::Connect(const wchar_t* host) {
  lastError = 0;
  if (session_ == nullptr) return false;
  ::SetLastError(0);
  connection_.Reset(VxWinInetApi::Get().Connect(session_, host));
  if (!connection_.IsValid()) lastError = ::GetLastError();
  return connection_.IsValid();
}

bool VxWebConnection::Post(const wchar_t* path, std::string body, std::string& response, VxCookieList& cookies) {
  lastError = 0;
  if (!connection_.IsValid()) return false;
  if (body.size() > 0x7FFFFFFFu) return false;
  VxWinInetApi& api = VxWinInetApi::Get();
  const ULONGLONG deadline = ::GetTickCount64() + limits_.deadlineMs;
  VxRequestContext* context = VxRequestContext::Create(std::move(body), BuildRequestHeaders(cookies));
  if (!context) return false;
  VxPostExchange exchange(api, context, limits_, cancelEvent_, deadline, lastError);
  if (!exchange.Open(connection_.Get(), path) || !exchange.Send() || !exchange.WaitForHead() ||
      !exchange.CheckHead() || !exchange.ReadBody(response)) {
    return false;
  }
  exchange.HarvestCookies(cookies);
  return true;
}

void VxWebConnection::Disconnect() { connection_.Close(); }

}  // namespace Vx
