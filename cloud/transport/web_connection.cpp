#include "cloud/transport/web_connection.h"

#include <vector>

#include "cloud/transport/request_headers.h"
#include "cloud/transport/set_cookie_parser.h"
#include "cloud/transport/utf8_stream_decoder.h"
#include "cloud/transport/wininet_api.h"

namespace Vx {
namespace {

// The first buffer for a Set-Cookie value: 513 characters, offered to the platform as 512 bytes.
constexpr DWORD kFirstCookieBufferBytes = 512;

// Replaces `cookies` by the pairs of the response's Set-Cookie headers, in header order. The
// platform walks the headers by index and ends with a not-found error after the last one.
void HarvestCookies(VxWinInetApi& api, HINTERNET request, VxCookieList& cookies) {
  cookies.clear();
  DWORD declared = kFirstCookieBufferBytes;
  std::vector<wchar_t> buffer(declared + 1, L'\0');
  DWORD index = 0;
  for (;;) {
    const DWORD indexBefore = index;
    DWORD length = declared;
    if (api.queryCookie(request, buffer.data(), &length, &index)) {
      // The platform terminates the value; stay inside the buffer whatever it reports.
      buffer.back() = L'\0';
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

}  // namespace

bool VxWebConnection::Connect(const wchar_t* host) {
  lastError = 0;
  if (session_ == nullptr) return false;
  ::SetLastError(0);
  connection_.Reset(VxWinInetApi::Get().connect(session_, host));
  if (!connection_.IsValid()) lastError = ::GetLastError();
  return connection_.IsValid();
}

bool VxWebConnection::Post(const wchar_t* path, const void* body, uint32_t bodyLength,
                           std::wstring& response, VxCookieList& cookies) {
  lastError = 0;
  if (!connection_.IsValid()) return false;
  VxWinInetApi& api = VxWinInetApi::Get();
  VxWebHandle request(api.openRequest(connection_.GetHandle(), path));
  if (!request.IsValid()) return false;

  std::wstring headers = BuildRequestHeaders(cookies);
  INTERNET_BUFFERSW buffers = {};
  buffers.dwStructSize = sizeof buffers;
  buffers.Next = nullptr;
  buffers.lpcszHeader = headers.c_str();
  buffers.dwHeadersLength = static_cast<DWORD>(headers.size());
  buffers.dwHeadersTotal = static_cast<DWORD>(headers.size());
  buffers.lpvBuffer = nullptr;
  buffers.dwBufferLength = 0;
  buffers.dwBufferTotal = bodyLength;
  buffers.dwOffsetLow = 0;
  buffers.dwOffsetHigh = 0;
  if (!api.sendRequest(request.GetHandle(), &buffers)) {
    lastError = ::GetLastError();
    return false;
  }

  DWORD written = 0;
  if (!api.write(request.GetHandle(), body, bodyLength, &written)) {
    lastError = ::GetLastError();
    return false;
  }
  if (written < bodyLength) return false;

  if (!api.endRequest(request.GetHandle())) {
    lastError = ::GetLastError();
    return false;
  }

  response.clear();
  VxUtf8StreamDecoder decoder;
  char piece[VxWinInetApi::kReadChunk + 1];
  for (;;) {
    DWORD bytesRead = 0;
    if (!api.read(request.GetHandle(), piece, &bytesRead)) {
      decoder.Finish(&response);
      return false;
    }
    if (bytesRead == 0) break;
    if (bytesRead > VxWinInetApi::kReadChunk) bytesRead = VxWinInetApi::kReadChunk;
    decoder.Append(piece, bytesRead, &response);
  }
  decoder.Finish(&response);

  HarvestCookies(api, request.GetHandle(), cookies);
  return true;
}

void VxWebConnection::Disconnect() { connection_.Close(); }

}  // namespace Vx
