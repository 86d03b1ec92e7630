#include "cloud/transport/wininet_api.h"

#include "foundation/get_function.h"
#include "foundation/system_library.h"

namespace Vx {

VxWinInetApi& VxWinInetApi::Get() {
  static VxWinInetApi instance(L"wininet.dll");
  // Kept out of the constructor, because the static is constructed only once while a failed load
  // has to be repeatable.
  instance.EnsureLoaded();
  return instance;
}

VxWinInetApi::VxWinInetApi(const wchar_t* libraryName) : libraryName_(libraryName) {}

bool VxWinInetApi::EnsureLoaded() {
  if (IsLoaded()) return true;
  VxAutoLock guard(&lock_);
  // Another thread may have finished loading while this one waited for the lock. The lock already
  // orders this read, so relaxed is enough.
  if (module_.load(std::memory_order_relaxed) != nullptr) return true;
  // Handles and addresses from the library are used for the rest of the process: it is pinned,
  // so that no FreeLibrary (ours or anyone's) can unload it.
  HMODULE library = LoadPinnedSystemLibrary(libraryName_);
  if (!library) return false;
  // Pairs with the acquire loads in IsLoaded and Module, which read the pointer without the lock.
  module_.store(library, std::memory_order_release);
  return true;
}

HINTERNET VxWinInetApi::Open() {
  auto function = VX_GET_FUNCTION(Module(), InternetOpenW);
  if (!function) return nullptr;
  // With INTERNET_FLAG_ASYNC a step may return FALSE with ERROR_IO_PENDING, which means it is
  // still running, not that it failed.
  return function(nullptr, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, INTERNET_FLAG_ASYNC);
}

INTERNET_STATUS_CALLBACK VxWinInetApi::SetStatusCallback(HINTERNET handle, INTERNET_STATUS_CALLBACK callback) {
  auto function = VX_GET_FUNCTION(Module(), InternetSetStatusCallbackW);
  // Null would be ambiguous here: the platform returns it on success when no callback was
  // installed before.
  if (!function) return INTERNET_INVALID_STATUS_CALLBACK;
  return function(handle, callback);
}

BOOL VxWinInetApi::SetOption(HINTERNET handle, DWORD option, DWORD value) {
  auto function = VX_GET_FUNCTION(Module(), InternetSetOptionW);
  if (!function) return FALSE;
  // The option is passed by address and size, so this forward suits only options whose value is a
  // DWORD.
  return function(handle, option, &value, sizeof value);
}

HINTERNET VxWinInetApi::Connect(HINTERNET session, const wchar_t* host) {
  auto function = VX_GET_FUNCTION(Module(), InternetConnectW);
  if (!function) return nullptr;
  return function(session, host, INTERNET_DEFAULT_HTTP_PORT, nullptr, nullptr,
                  INTERNET_SERVICE_HTTP, 0, 0);
}

HINTERNET VxWinInetApi::OpenRequest(HINTERNET connection, const wchar_t* path, DWORD_PTR context) {
  auto function = VX_GET_FUNCTION(Module(), HttpOpenRequestW);
  if (!function) return nullptr;
  // Cookies travel only through the client's own list, and a redirect is never followed: the
  // answer is the configured server's or none, and the Cookie header never goes to another host.
  return function(connection, L"POST", path, nullptr, nullptr, nullptr,
                  INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_AUTO_REDIRECT, context);
}

BOOL VxWinInetApi::SendRequest(HINTERNET request, INTERNET_BUFFERSW* buffersIn, DWORD_PTR context) {
  auto function = VX_GET_FUNCTION(Module(), HttpSendRequestExW);
  if (!function) return FALSE;
  // The buffers, and the header and body text they point to, must stay alive until a pending send
  // has ended.
  return function(request, buffersIn, nullptr, 0, context);
}

BOOL VxWinInetApi::EndRequest(HINTERNET request, DWORD_PTR context) {
  auto function = VX_GET_FUNCTION(Module(), HttpEndRequestW);
  if (!function) return FALSE;
  return function(request, nullptr, 0, context);
}

BOOL VxWinInetApi::QueryDataAvailable(HINTERNET request, DWORD* available, DWORD_PTR context) {
  auto function = VX_GET_FUNCTION(Module(), InternetQueryDataAvailable);
  if (!function) return FALSE;
  // A pending query may write the count after this call has returned, so `available` must outlive
  // the step; the same holds for the buffer and count given to Read.
  return function(request, available, 0, context);
}

BOOL VxWinInetApi::QueryNumber(HINTERNET request, DWORD infoLevel, DWORD* value) {
  auto function = VX_GET_FUNCTION(Module(), HttpQueryInfoW);
  if (!function) return FALSE;
  DWORD length = sizeof *value;
  // The number flag makes the platform store a DWORD instead of text, hence the length of sizeof
  // *value.
  return function(request, infoLevel | HTTP_QUERY_FLAG_NUMBER, value, &length, nullptr);
}

BOOL VxWinInetApi::Read(HINTERNET request, void* buffer, DWORD size, DWORD* bytesRead) {
  auto function = VX_GET_FUNCTION(Module(), InternetReadFile);
  if (!function) return FALSE;
  return function(request, buffer, size < kReadChunk ? size : kReadChunk, bytesRead);
}

BOOL VxWinInetApi::QueryCookie(HINTERNET request, void* buffer, DWORD* length, DWORD* index) {
  auto function = VX_GET_FUNCTION(Module(), HttpQueryInfoW);
  if (!function) return FALSE;
  // `length` counts bytes, not characters: capacity on entry, and the size needed when the buffer
  // is too small. `index` selects which Set-Cookie header to fetch and is advanced to the next one
  // on success.
  return function(request, HTTP_QUERY_SET_COOKIE, buffer, length, index);
}

BOOL VxWinInetApi::CrackUrl(const wchar_t* url, DWORD length, URL_COMPONENTSW* components) {
  auto function = VX_GET_FUNCTION(Module(), InternetCrackUrlW);
  if (!function) return FALSE;
  // The cracker is asked to decode (ICU_DECODE): Wine's cracker leaves %xx escapes in place under
  // ICU_ESCAPE alone, and decoding once is what the cookie harvest relies on.
  return function(url, length, ICU_DECODE, components);
}

BOOL VxWinInetApi::Close(HINTERNET handle) {
  if (handle == nullptr) return FALSE;
  auto function = VX_GET_FUNCTION(Module(), InternetCloseHandle);
  if (!function) return FALSE;
  return function(handle);
}

}  // namespace Vx
