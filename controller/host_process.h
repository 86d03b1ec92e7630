// One started scan-host process (Corvane.exe), owned from CreateProcessW until it has ended.
//
//   Vx::Controller::HostProcess host;
//   if (!host.Start(L"C:\\bin\\Corvane.exe", L"--shm=MyChannel")) fail(host.LastError());
//   DWORD code = 0;
//   host.WaitForExit(10000, &code);
//
// The destructor never leaves a process behind: a host still running then is terminated (a test that
// fails half-way must not leave one). Owned by one thread; Handle() may be waited on from any thread.
#pragma once

#include <windows.h>

#include <string>

#include "foundation/non_copyable.h"
#include "foundation/scoped_handle.h"

namespace Vx {
namespace Controller {

class HostProcess : private VxNonCopyable {
 public:
  HostProcess() = default;
  ~HostProcess();

  // Starts `exePath` with the command line `"exePath" arguments` (arguments may be empty, in which
  // case the command line is the quoted path alone). False when a process is already held or
  // CreateProcessW failed (LastError tells why).
  bool Start(const std::wstring& exePath, const std::wstring& arguments);

  bool IsStarted() const { return process_.IsValid(); }
  bool IsRunning() const;
  HANDLE Handle() const { return process_.Get(); }
  DWORD ProcessId() const { return processId_; }
  DWORD LastError() const { return lastError_; }

  // True when the process has ended within the time (its exit code in *exitCode if given).
  bool WaitForExit(DWORD milliseconds, DWORD* exitCode = nullptr);

  // Ends the process at once with the given code and waits for it to be gone.
  void Terminate(UINT exitCode = 0xDEAD);

  // Corvane.exe beside the running program.
  static std::wstring DefaultHostPath();

 private:
  VxUniqueHandle process_;
  DWORD processId_ = 0;
  DWORD lastError_ = 0;
};

}  // namespace Controller
}  // namespace Vx
