// with_engine_script.exe: runs one program under a script block of the scripted stand-in engine hub
// that answers every item of every engine with one verdict, so a scan over the stand-in hub sees
// its lookup canary answered and counts the files as scanned.
//
//   with_engine_script.exe --verdict=N -- PROGRAM [ARGUMENTS...]
//
// The block is made before the program starts; the program and the host it starts inherit the
// environment variable that names it. Standard handles are passed through; the exit status is the
// program's, or 120 when it could not be started.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "foundation/scoped_handle.h"
#include "testing/scripted_engine/engine_script.h"

namespace {

constexpr int kNotStarted = 120;

// The command line after the first " -- ", as the caller quoted it.
const wchar_t* ProgramCommandLine() {
  const wchar_t* line = ::GetCommandLineW();
  const wchar_t* marker = std::wcsstr(line, L" -- ");
  return marker ? marker + 4 : nullptr;
}

void InheritStandardHandle(DWORD which) {
  const HANDLE handle = ::GetStdHandle(which);
  if (handle && handle != INVALID_HANDLE_VALUE) ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  unsigned verdict = Vx::kVerdictClean;
  if (argc > 1 && std::wcsncmp(argv[1], L"--verdict=", 10) == 0) verdict = std::wcstoul(argv[1] + 10, nullptr, 10);
  const wchar_t* program = ProgramCommandLine();
  if (!program || !*program) {
    std::fwprintf(stderr, L"usage: with_engine_script.exe --verdict=N -- PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  Vx::Testing::EngineScriptMapping script;
  if (!script.Create()) {
    std::fwprintf(stderr, L"with_engine_script: the script block could not be made (error %lu)\n", ::GetLastError());
    return kNotStarted;
  }
  for (unsigned& engineVerdict : script->verdicts) engineVerdict = verdict;

  InheritStandardHandle(STD_INPUT_HANDLE);
  InheritStandardHandle(STD_OUTPUT_HANDLE);
  InheritStandardHandle(STD_ERROR_HANDLE);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started = {};
  std::wstring commandLine(program);  // CreateProcessW may write into its command line
  if (!::CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started)) {
    std::fwprintf(stderr, L"with_engine_script: %ls could not be started (error %lu)\n", program, ::GetLastError());
    return kNotStarted;
  }
  Vx::VxUniqueHandle process(started.hProcess);
  Vx::VxUniqueHandle thread(started.hThread);
  ::WaitForSingleObject(process.Get(), INFINITE);  // the program's own time-outs bound it
  DWORD status = kNotStarted;
  ::GetExitCodeProcess(process.Get(), &status);
  return static_cast<int>(status);
}
