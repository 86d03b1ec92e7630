/*
 * Runs one child process and keeps its handle in process_, which Start fills and the polling,
 * waiting and killing calls read. The handle is kept after the child ends, so the exit code stays
 * readable and a second Start is still refused.
 */
#include "controller/host_process.h"

#include <vector>

namespace Vx {
namespace Controller {

HostProcess::~HostProcess() {
  if (IsRunning()) Terminate();
}

bool HostProcess::Start(const std::wstring& exePath, const std::wstring& arguments) {
  if (process_.IsValid()) {
    lastError_ = ERROR_ALREADY_EXISTS;
    return false;
  }
  std::wstring commandLine = L"\"" + exePath + L"\"";
  if (!arguments.empty()) commandLine += L" " + arguments;
  // CreateProcessW may write into the command-line buffer, so it gets a private copy.
  std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
  // The range copy leaves out the terminator that CreateProcessW needs.
  buffer.push_back(L'\0');

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(exePath.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
    lastError_ = ::GetLastError();
    return false;
  }
  // Owned only to be closed on return; the child's main thread runs on.
  VxUniqueHandle thread(info.hThread);
  process_.Reset(info.hProcess);
  processId_ = info.dwProcessId;
  lastError_ = 0;
  return true;
}

bool HostProcess::IsRunning() const {
  return process_.IsValid() && ::WaitForSingleObject(process_.Get(), 0) == WAIT_TIMEOUT;
}

bool HostProcess::WaitForExit(DWORD milliseconds, DWORD* exitCode) {
  if (!process_.IsValid()) return false;
  if (::WaitForSingleObject(process_.Get(), milliseconds) != WAIT_OBJECT_0) return false;
  if (exitCode) {
    DWORD code = 0;
    ::GetExitCodeProcess(process_.Get(), &code);
    *exitCode = code;
  }
  return true;
}

// TerminateProcess only begins the ending, so up to ten seconds are spent waiting for it.
void HostProcess::Terminate(UINT exitCode) {
  if (!process_.IsValid()) return;
  ::TerminateProcess(process_.Get(), exitCode);
  ::WaitForSingleObject(process_.Get(), 10000);
}

std::wstring HostProcess::DefaultHostPath() {
  std::vector<wchar_t> path(1024);
  const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  // A result equal to the buffer size means a truncated path; the bare name is then resolved
  // against the current directory.
  if (n == 0 || n >= path.size()) return L"Corvane.exe";
  std::wstring own(path.data(), n);
  const size_t slash = own.find_last_of(L"\\/");
  // Keeping the separator turns C:\suite\a.exe into C:\suite\Corvane.exe.
  return (slash == std::wstring::npos ? std::wstring() : own.substr(0, slash + 1)) + L"Corvane.exe";
}

}  // namespace Controller
}  // namespace Vx
