#include "tests/robustness_channel/robustness_support.h"

namespace RobustChannel {

std::wstring BinDirectory() {
  wchar_t path[1024];
  const DWORD n = ::GetModuleFileNameW(nullptr, path, 1024);
  const std::wstring own(path, n < 1024 ? n : 0);
  return own.substr(0, own.find_last_of(L"\\/") + 1);
}

std::wstring HostPath() { return BinDirectory() + L"Corvane.exe"; }
std::wstring ScriptedEnginePath() { return BinDirectory() + L"ScriptedEngine.dll"; }
std::wstring FaultEnginePath() { return BinDirectory() + L"FaultEngine.dll"; }

std::wstring UniqueObjectName(const wchar_t* tag, size_t chars) {
  static volatile LONG sequence = 0;
  std::wstring name = std::wstring(L"VxRobust-") + tag + L"-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                      std::to_wstring(::InterlockedIncrement(&sequence)) + L"-" +
                      std::to_wstring(::GetTickCount());
  if (chars) name.resize(chars, L'x');
  return name;
}

std::string Narrow(const std::wstring& text) {
  std::string narrow;
  for (wchar_t c : text) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return narrow;
}

}  // namespace RobustChannel
