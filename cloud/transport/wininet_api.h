// The process-wide run-time binding of wininet.dll. The library is loaded from the system
// directory on first use and stays loaded (pinned) for the life of the process; every forwarding
// operation looks its function up by name at each call and answers null or FALSE when it cannot be
// found or the library is not loaded.
//
//   HINTERNET root = Vx::VxWinInetApi::Get().Open();
//
// Loading is serialised by the binding's lock; the forwarding operations take no lock and may run
// on any number of threads at once.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <atomic>

#include "foundation/critical_section.h"

namespace Vx {

class VxWinInetApi {
 public:
  // The bytes requested by each Read(): the caller's buffer holds one more. Each read is a round
  // trip through the platform's HTTP stack, so the pieces are large: one per block of the answer
  // body, not hundreds.
  static constexpr DWORD kReadChunk = 64 * 1024;

  // The binding of wininet.dll, created once; a failed load is tried again at each call.
  static VxWinInetApi& Get();

  // A binding of another system library; lets tests see how the forwards behave when the library
  // or a function is missing.
  explicit VxWinInetApi(const wchar_t* libraryName);
  VxWinInetApi(const VxWinInetApi&) = delete;
  VxWinInetApi& operator=(const VxWinInetApi&) = delete;

  // Loads the library if it is not loaded yet; true when it is loaded.
  bool EnsureLoaded();
  bool IsLoaded() const noexcept { return module_.load(std::memory_order_acquire) != nullptr; }

  // The root handle in asynchronous mode: every network step of a request runs on the platform's
  // own threads and reports its end through the status callback, so the caller's wait can also
  // take a cancel signal and a deadline.
  HINTERNET Open();
  INTERNET_STATUS_CALLBACK SetStatusCallback(HINTERNET handle, INTERNET_STATUS_CALLBACK callback);
  BOOL SetOption(HINTERNET handle, DWORD option, DWORD value);
  HINTERNET Connect(HINTERNET session, const wchar_t* host);
  // `context` comes back with every status callback of the request.
  HINTERNET OpenRequest(HINTERNET connection, const wchar_t* path, DWORD_PTR context);
  BOOL SendRequest(HINTERNET request, INTERNET_BUFFERSW* buffersIn, DWORD_PTR context);
  BOOL EndRequest(HINTERNET request, DWORD_PTR context);
  BOOL QueryDataAvailable(HINTERNET request, DWORD* available, DWORD_PTR context);
  // Reads at most `size` bytes, never more than kReadChunk.
  BOOL Read(HINTERNET request, void* buffer, DWORD size, DWORD* bytesRead);
  // A numeric response header (HTTP_QUERY_FLAG_NUMBER added to `infoLevel`).
  BOOL QueryNumber(HINTERNET request, DWORD infoLevel, DWORD* value);
  BOOL QueryCookie(HINTERNET request, void* buffer, DWORD* length, DWORD* index);
  // Cracks with %xx escapes decoded once.
  BOOL CrackUrl(const wchar_t* url, DWORD length, URL_COMPONENTSW* components);
  BOOL Close(HINTERNET handle);

 private:
  // Null until loaded; every forward looks its function up in it afresh at each call.
  HMODULE Module() const noexcept { return module_.load(std::memory_order_acquire); }

  const wchar_t* libraryName_;  // static storage
  VxCriticalSection lock_;
  std::atomic<HMODULE> module_{nullptr};  // pinned, never freed
};

}  // namespace Vx
