/*
 * Starts scan.exe with its output handles pointing at files in a scratch folder, waits for it with
 * a time limit and reads the files back once its own handles are closed. Files, unlike pipes, let
 * the child write any amount while the parent only waits. A separate process snapshot finds
 * children that still run.
 */
#include "tools/tests/scan_process.h"

#include <tlhelp32.h>

#include <sstream>

#include "foundation/scoped_handle.h"
#include "testing/test_support/file_contents.h"
#include "testing/test_support/program_folder.h"
#include "tools/tests/scan_test_files.h"

namespace Vx {
namespace Scan {
namespace {

std::wstring Quote(const std::wstring& argument) {
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // One backslash before a quote becomes three: two for the backslash itself, one to escape
      // the quote.
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

VxUniqueFile InheritableFile(const std::wstring& path) {
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  return VxUniqueFile(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                    CREATE_ALWAYS, 0, nullptr));
}

}  // namespace

std::vector<std::string> ScanOutcome::Lines() const {
  std::vector<std::string> lines;
  std::istringstream in(out);
  // A final newline adds no empty last line, but blank lines in between are kept.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<DWORD> LiveChildren(DWORD parentId, const std::wstring& exeName) {
  std::vector<DWORD> found;
  VxUniqueFile snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.IsValid()) return found;
  PROCESSENTRY32W entry = {};
  // Process32FirstW fails unless the size is set beforehand.
  entry.dwSize = sizeof(entry);
  for (BOOL more = ::Process32FirstW(snapshot.Get(), &entry); more; more = ::Process32NextW(snapshot.Get(), &entry)) {
    if (entry.th32ParentProcessID != parentId || ::lstrcmpiW(entry.szExeFile, exeName.c_str()) != 0) continue;
    VxUniqueHandle process(::OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID));
    // A process handle is signalled once the process has ended, so a zero wait that times out
    // means it still runs. A process that cannot be opened is left out.
    if (process.IsValid() && ::WaitForSingleObject(process.Get(), 0) == WAIT_TIMEOUT) found.push_back(entry.th32ProcessID);
  }
  return found;
}

ScanOutcome RunScan(const std::vector<std::wstring>& arguments, DWORD timeoutMs, const std::string* input,
                    bool closedOutput) {
  ScanOutcome outcome;
  ScratchFolder captures;
  const std::wstring outPath = captures.Sub(L"out.txt");
  const std::wstring errPath = captures.Sub(L"err.txt");
  {
    VxUniqueFile out = InheritableFile(outPath);
    if (closedOutput) {
      HANDLE reader = nullptr;
      HANDLE writer = nullptr;
      SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
      if (::CreatePipe(&reader, &writer, &inherit, 0)) {
        // The reading end is inheritable as well, so it must be closed before CreateProcessW; a
        // copy in the child would keep the pipe open and its writes would not fail.
        VxUniqueHandle closedReader(reader);  // closed at once: nobody reads
        out.Reset(writer);
      }
    }
    VxUniqueFile err = InheritableFile(errPath);
    VxUniqueFile in;
    if (input) {
      const std::wstring inPath = captures.Write(L"in.txt", *input);
      SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
      in.Reset(::CreateFileW(inPath.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING, 0, nullptr));
    }
    const std::wstring exe = Vx::Testing::ProgramFolder() + L"scan.exe";
    std::wstring commandLine = Quote(exe);
    for (const std::wstring& argument : arguments) commandLine += L" " + Quote(argument);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input ? in.Get() : INVALID_HANDLE_VALUE;
    startup.hStdOutput = out.Get();
    startup.hStdError = err.Get();
    PROCESS_INFORMATION info = {};
    // CreateProcessW may write to the command line, hence the mutable buffer. Handle inheritance
    // must be TRUE for the redirected handles to reach the child.
    if (!::CreateProcessW(exe.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                          &info)) {
      // The exit code keeps its initial 0xDEAD here, and err holds the reason instead of captured
      // text.
      outcome.err = "CreateProcessW failed: " + std::to_string(::GetLastError());
      return outcome;
    }
    VxUniqueHandle process(info.hProcess);
    outcome.processId = info.dwProcessId;
    VxUniqueHandle thread(info.hThread);
    // Termination is asynchronous, so a second wait of up to ten seconds lets the child end before
    // its exit code and files are read.
    if (::WaitForSingleObject(process.Get(), timeoutMs) != WAIT_OBJECT_0) {
      ::TerminateProcess(process.Get(), 0xDEAD);
      ::WaitForSingleObject(process.Get(), 10000);
    }
    ::GetExitCodeProcess(process.Get(), &outcome.exitCode);
  }
  outcome.out = Vx::Testing::FileContents(outPath);
  outcome.err = Vx::Testing::FileContents(errPath);
  return outcome;
}

}  // namespace Scan
}  // namespace Vx
