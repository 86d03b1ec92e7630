#include "cloud/transport/wininet_api.h"

#include "foundation/scoped_handle.h"
#include "foundation/system_library.h"

namespace Vx {

VxWinInetApi& VxWinInetApi::Get() {
  static VxWinInetApi instance(L"wininet.dll");
  instance.EnsureLoaded();
  return instance;
}

VxWinInetApi::VxWinInetApi(const wchar_t* libraryName) : libraryName_(libraryName) {}

bool VxWinInetApi::EnsureLoaded() {
  if (IsLoaded()) return true;
  VxAutoLock guard(&lock_);
  if (module_.load(std::memory_order_relaxed) != nullptr) return true;
  VxUniqueModule library(LoadSystemLibrary(libraryName_));
  if (!library.IsValid()) return false;
  // Handles and addresses from the library are used for the rest of the process: pin it, so that
  // no FreeLibrary (ours or anyone's) can unload it.
  HMODULE pinned = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            reinterpret_cast<LPCWSTR>(library.Get()), &pinned)) {
    return false;
  }
  module_.store(library.Get(), std::memory_order_release);
  return true;
}

void* VxWinInetApi::Lookup(const char* functionName) const {
  HMODULE module = module_.load(std::memory_order_acquire);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(module, functionName));
}

HINTERNET VxWinInetApi::open() {
  using Function = HINTERNET(WINAPI*)(LPCWSTR, DWORD, LPCWSTR, LPCWSTR, DWORD);
  auto function = reinterpret_cast<Function>(Lookup("InternetOpenW"));
  if (!function) return nullptr;
  return function(nullptr, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, INTERNET_FLAG_ASYNC);
}

INTERNET_STATUS_CALLBACK VxWinInetApi::setStatusCallback(HINTERNET handle, INTERNET_STATUS_CALLBACK callback) {
  using Function = INTERNET_STATUS_CALLBACK(WINAPI*)(HINTERNET, INTERNET_STATUS_CALLBACK);
  auto function = reinterpret_cast<Function>(Lookup("InternetSetStatusCallbackW"));
  if (!function) return INTERNET_INVALID_STATUS_CALLBACK;
  return function(handle, callback);
}

BOOL VxWinInetApi::setOption(HINTERNET handle, DWORD option, DWORD value) {
  using Function = BOOL(WINAPI*)(HINTERNET, DWORD, LPVOID, DWORD);
  auto function = reinterpret_cast<Function>(Lookup("InternetSetOptionW"));
  if (!function) return FALSE;
  return function(handle, option, &value, sizeof value);
}

HINTERNET VxWinInetApi::connect(HINTERNET session, const wchar_t* host) {
  using Function = HINTERNET(WINAPI*)(HINTERNET, LPCWSTR, INTERNET_PORT, LPCWSTR, LPCWSTR, DWORD,
                                      DWORD, DWORD_PTR);
  auto function = reinterpret_cast<Function>(Lookup("InternetConnectW"));
  if (!function) return nullptr;
  return function(session, host, INTERNET_DEFAULT_HTTP_PORT, nullptr, nullptr,
                  INTERNET_SERVICE_HTTP, 0, 0);
}

HINTERNET VxWinInetApi::openRequest(HINTERNET connection, const wchar_t* path, DWORD_PTR context) {
  using Function = HINTERNET(WINAPI*)(HINTERNET, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR*,
                                      DWORD, DWORD_PTR);
  auto function = reinterpret_cast<Function>(Lookup("HttpOpenRequestW"));
  if (!function) return nullptr;
  return function(connection, L"POST", path, nullptr, nullptr, nullptr, INTERNET_FLAG_NO_COOKIES, context);
}

BOOL VxWinInetApi::sendRequest(HINTERNET request, INTERNET_BUFFERSW* buffersIn, DWORD_PTR context) {
  using Function = BOOL(WINAPI*)(HINTERNET, LPINTERNET_BUFFERSW, LPINTERNET_BUFFERSW, DWORD, DWORD_PTR);
  auto function = reinterpret_cast<Function>(Lookup("HttpSendRequestExW"));
  if (!function) return FALSE;
  return function(request, buffersIn, nullptr, 0, context);
}

BOOL VxWinInetApi::endRequest(HINTERNET request, DWORD_PTR context) {
  using Function = BOOL(WINAPI*)(HINTERNET, LPINTERNET_BUFFERSW, DWORD, DWORD_PTR);
  auto function = reinterpret_cast<Function>(Lookup("HttpEndRequestW"));
  if (!function) return FALSE;
  return function(request, nullptr, 0, context);
}

BOOL VxWinInetApi::queryDataAvailable(HINTERNET request, DWORD* available, DWORD_PTR context) {
  using Function = BOOL(WINAPI*)(HINTERNET, LPDWORD, DWORD, DWORD_PTR);
  auto function = reinterpret_cast<Function>(Lookup("InternetQueryDataAvailable"));
  if (!function) return FALSE;
  return function(request, available, 0, context);
}

BOOL VxWinInetApi::queryNumber(HINTERNET request, DWORD infoLevel, DWORD* value) {
  using Function = BOOL(WINAPI*)(HINTERNET, DWORD, LPVOID, LPDWORD, LPDWORD);
  auto function = reinterpret_cast<Function>(Lookup("HttpQueryInfoW"));
  if (!function) return FALSE;
  DWORD length = sizeof *value;
  return function(request, infoLevel | HTTP_QUERY_FLAG_NUMBER, value, &length, nullptr);
}

BOOL VxWinInetApi::read(HINTERNET request, void* buffer, DWORD* bytesRead) {
  using Function = BOOL(WINAPI*)(HINTERNET, LPVOID, DWORD, LPDWORD);
  auto function = reinterpret_cast<Function>(Lookup("InternetReadFile"));
  if (!function) return FALSE;
  return function(request, buffer, kReadChunk, bytesRead);
}

BOOL VxWinInetApi::queryCookie(HINTERNET request, void* buffer, DWORD* length, DWORD* index) {
  using Function = BOOL(WINAPI*)(HINTERNET, DWORD, LPVOID, LPDWORD, LPDWORD);
  auto function = reinterpret_cast<Function>(Lookup("HttpQueryInfoW"));
  if (!function) return FALSE;
  return function(request, HTTP_QUERY_SET_COOKIE, buffer, length, index);
}

BOOL VxWinInetApi::crackUrl(const wchar_t* url, DWORD length, URL_COMPONENTSW* components) {
  using Function = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPURL_COMPONENTSW);
  auto function = reinterpret_cast<Function>(Lookup("InternetCrackUrlW"));
  if (!function) return FALSE;
  // The cracker is asked to decode (ICU_DECODE): Wine's cracker leaves %xx escapes in place under
  // ICU_ESCAPE alone, and decoding once is what the cookie harvest relies on.
  return function(url, length, ICU_DECODE, components);
}

BOOL VxWinInetApi::close(HINTERNET handle) {
  if (handle == nullptr) return FALSE;
  using Function = BOOL(WINAPI*)(HINTERNET);
  auto function = reinterpret_cast<Function>(Lookup("InternetCloseHandle"));
  if (!function) return FALSE;
  return function(handle);
}

}  // namespace Vx
