/*
 * Derives what the robustness tests share from the running process: binary paths from its program
 * folder, object names from its id and a counter, and ASCII text from wide strings.
 */
#include "tests/robustness_channel/robustness_support.h"

#include "testing/test_support/program_folder.h"

namespace Vx {
namespace Testing {
namespace Channel {

std::wstring HostPath() { return Vx::Testing::ProgramFolder() + L"Corvane.exe"; }
std::wstring ScriptedEnginePath() { return Vx::Testing::ProgramFolder() + L"ScriptedEngine.dll"; }
std::wstring FaultEnginePath() { return Vx::Testing::ProgramFolder() + L"FaultEngine.dll"; }

std::wstring UniqueObjectName(const wchar_t* tag, size_t chars) {
  static volatile LONG sequence = 0;
  // The counter separates calls within one process, from any thread; the process id separates
  // processes running side by side.
  std::wstring name = std::wstring(L"VxRobust-") + tag + L"-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                      std::to_wstring(::InterlockedIncrement(&sequence)) + L"-" +
                      std::to_wstring(::GetTickCount());
  // Cutting removes the tail first, so `chars` must leave room for the id and counter.
  if (chars) name.resize(chars, L'x');
  return name;
}

std::string Narrow(const std::wstring& text) {
  std::string narrow;
  for (wchar_t c : text) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return narrow;
}

}  // namespace Channel
}  // namespace Testing
}  // namespace Vx
