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
  VxRequestContext* created = VxRequestContext::Create(std::move(body), BuildRequestHeaders(cookies));
  if (!created) return false;
  VxRequest request(created);
  VxRequestContext& context = request.Context();
  if (!request.Open(api, connection_.Get(), path)) return false;
  ApplyTimeouts(request.Handle(), limits_);

  // Waits for the end of a step that answered ERROR_IO_PENDING: true when it ended well.
  auto finish = [&]() -> bool {
    switch (context.Wait(cancelEvent_, deadline)) {
      case VxRequestContext::WaitEnd::kCompleted:
        if (context.StepSucceeded()) return true;
        lastError = context.StepError();
        return false;
      case VxRequestContext::WaitEnd::kCancelled:
        lastError = ERROR_INTERNET_OPERATION_CANCELLED;
        return false;
      case VxRequestContext::WaitEnd::kTimedOut:
        lastError = ERROR_INTERNET_TIMEOUT;
        return false;
    }
    return false;
  };
  // Runs one step: true when it ended well, at once or through its completion notice.
  auto step = [&](auto&& start) -> bool {
    context.BeginStep();
    if (start()) return true;
    const DWORD error = ::GetLastError();
    if (error != ERROR_IO_PENDING) {
      lastError = error;
      return false;
    }
    return finish();
  };
  auto cancelledOrLate = [&]() -> bool {
    if (cancelEvent_ && ::WaitForSingleObject(cancelEvent_, 0) == WAIT_OBJECT_0) {
      lastError = ERROR_INTERNET_OPERATION_CANCELLED;
      return true;
    }
    if (::GetTickCount64() >= deadline) {
      lastError = ERROR_INTERNET_TIMEOUT;
      return true;
    }
    return false;
  };

  INTERNET_BUFFERSW& buffers = context.buffers;
  buffers.dwStructSize = sizeof buffers;
  buffers.Next = nullptr;
  buffers.lpcszHeader = context.headers.c_str();
  buffers.dwHeadersLength = static_cast<DWORD>(context.headers.size());
  buffers.dwHeadersTotal = static_cast<DWORD>(context.headers.size());
  buffers.lpvBuffer = context.body.empty() ? nullptr : &context.body[0];
  buffers.dwBufferLength = static_cast<DWORD>(context.body.size());
  buffers.dwBufferTotal = static_cast<DWORD>(context.body.size());
  buffers.dwOffsetLow = 0;
  buffers.dwOffsetHigh = 0;
  if (cancelledOrLate()) return false;
  if (!step([&] { return api.SendRequest(request.Handle(), &buffers, context.AsContext()) != FALSE; })) return false;
  if (cancelledOrLate()) return false;
  if (!step([&] { return api.EndRequest(request.Handle(), context.AsContext()) != FALSE; })) return false;

  // A connection that ended before any status line came is no answer (under Wine the end of the
  // request succeeds all the same; Windows fails it).
  DWORD status = 0;
  if (!api.QueryNumber(request.Handle(), HTTP_QUERY_STATUS_CODE, &status) || status == 0) {
    lastError = ERROR_HTTP_INVALID_SERVER_RESPONSE;
    return false;
  }
  // Only the server's own answer counts: an error page, a proxy's page or a redirect (never
  // followed, so nothing reaches another host) is no answer, whatever its body holds.
  if (status != HTTP_STATUS_OK) {
    lastError = HttpStatusError(status);
    return false;
  }

  // A declared length past the limit ends the exchange before any of the body is read.
  DWORD declaredLength = 0;
  if (api.QueryNumber(request.Handle(), HTTP_QUERY_CONTENT_LENGTH, &declaredLength) &&
      declaredLength > limits_.answerLimitBytes) {
    return false;
  }

  response.clear();
  VxAnswerBody answer(limits_.answerLimitBytes);
  // The cancel and the deadline are looked at before the body and then once per block read; a
  // step that waits watches both itself.
  DWORD sinceLooked = VxWinInetApi::kReadChunk;
  for (;;) {
    if (sinceLooked >= VxWinInetApi::kReadChunk) {
      if (cancelledOrLate()) return false;
      sinceLooked = 0;
    }
    context.available = 0;
    context.BeginStep();
    if (!api.QueryDataAvailable(request.Handle(), &context.available, context.AsContext())) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_IO_PENDING) {
        lastError = error;
        return false;
      }
      if (!finish()) return false;
      // The data now waits in the platform's buffer: asked again, the count comes at once.
      continue;
    }
    if (context.available == 0) break;  // the body has ended
    // What the platform holds is read in pieces of at most the usual size without asking again,
    // and never more than it holds: such a read completes at once. A read past what is held waits
    // for the network on a platform thread, and Wine's InternetReadFile then clears the caller's
    // byte count after that thread may already have written it, losing the piece.
    for (DWORD left = context.available; left > 0;) {
      context.bytesRead = 0;
      if (!step([&] { return api.Read(request.Handle(), context.piece, left, &context.bytesRead) != FALSE; })) {
        return false;
      }
      DWORD bytesRead = context.bytesRead;
      if (bytesRead == 0) break;
      if (bytesRead > VxWinInetApi::kReadChunk) bytesRead = VxWinInetApi::kReadChunk;
      if (!answer.Append(context.piece, bytesRead)) return false;
      sinceLooked += bytesRead;
      left = bytesRead < left ? left - bytesRead : 0;
    }
  }
  if (!answer.Finish(&response)) return false;

  HarvestCookies(api, request.Handle(), limits_.setCookieLimit, cookies);
  return true;
}

void VxWebConnection::Disconnect() { connection_.Close(); }

}  // namespace Vx
