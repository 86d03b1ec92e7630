// Runs scan.exe (beside the test program) as a child process with its standard output and error
// captured, for the end-to-end tests of the scan command. The child inherits the environment, so a
// script block named there reaches the scripted engine hub inside the host the scan command starts.
//
//   ScanOutcome run = RunScan({L"--json", folder});
//   EXPECT_EQ(run.exitCode, 1u);
//
// A child that outlives `timeoutMs` is ended and reported with exit code 0xDEAD.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace Vx {
namespace Scan {

struct ScanOutcome {
  DWORD exitCode = 0xDEAD;
  std::string out;  // standard output, UTF-8
  std::string err;  // standard error
  DWORD processId = 0;
  std::vector<std::string> Lines() const;
};

// `input`, when given, is the child's standard input (from a file); otherwise it has none. With
// `closedOutput` the child's standard output is a pipe whose reading end is already closed.
ScanOutcome RunScan(const std::vector<std::wstring>& arguments, DWORD timeoutMs = 120000,
                    const std::string* input = nullptr, bool closedOutput = false);

// Processes named `exeName` (such as L"Corvane.exe") that `parentId` started and that still run.
std::vector<DWORD> LiveChildren(DWORD parentId, const std::wstring& exeName);

}  // namespace Scan
}  // namespace Vx
