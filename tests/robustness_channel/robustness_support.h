// Shared pieces of the channel robustness suites: where the binaries are, unique object names,
// text for failure messages, and bounded waits on processes.
//
// Free functions, any thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "testing/test_support/program_folder.h"

namespace Vx {
namespace Testing {
namespace Channel {

std::wstring HostPath();      // Corvane.exe in the program's folder
std::wstring ScriptedEnginePath();
std::wstring FaultEnginePath();

// A name no other test uses, padded (or cut) to exactly `chars` characters when `chars` is given.
std::wstring UniqueObjectName(const wchar_t* tag, size_t chars = 0);

std::string Narrow(const std::wstring& text);

}  // namespace Channel
}  // namespace Testing
}  // namespace Vx
