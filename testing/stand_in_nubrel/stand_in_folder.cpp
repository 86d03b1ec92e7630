#include "testing/stand_in_nubrel/stand_in_folder.h"

#include <windows.h>

#include <cstdio>
#include <sstream>

#include "foundation/scoped_handle.h"
#include "testing/stand_in_nubrel/stand_in_script.h"

namespace Vx {
namespace Testing {
namespace Nd {

namespace {

bool WriteWholeFile(const std::wstring& path, const std::string& text) {
  Vx::VxUniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_ALWAYS, 0, nullptr));
  if (!file.IsValid()) return false;
  DWORD written = 0;
  return ::WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
}

std::string ReadWholeFile(const std::wstring& path) {
  std::string text;
  Vx::VxUniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file.IsValid()) return text;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(file.Get(), buffer, sizeof(buffer), &got, nullptr) && got > 0) text.append(buffer, got);
  return text;
}

}  // namespace

std::wstring ProgramDirectory() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring full(path, length);
  return full.substr(0, full.find_last_of(L"\\/") + 1);
}

Folder::Folder(Build build) {
  static LONG sequence = 0;
  wchar_t temp[MAX_PATH] = {};
  if (!::GetTempPathW(MAX_PATH, temp)) return;
  directory_ = std::wstring(temp) + L"vx-hub-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
               std::to_wstring(::InterlockedIncrement(&sequence)) + L"\\";
  if (!::CreateDirectoryW(directory_.c_str(), nullptr)) return;

  const std::wstring bin = ProgramDirectory();
  if (!::CopyFileW((bin + L"Tessark.dll").c_str(), TessarkPath().c_str(), FALSE)) return;
  if (build != kNoNubrel) {
    const wchar_t* standIn =
        build == kWithDestroyObject ? L"stand_in_nubrel.dll" : L"stand_in_nubrel_no_destroy.dll";
    if (!::CopyFileW((bin + standIn).c_str(), (directory_ + L"Nubrel.dll").c_str(), FALSE)) return;
  }
  ready_ = true;
}

Folder::~Folder() {
  if (directory_.empty()) return;
  for (const wchar_t* name : {L"Tessark.dll", L"Nubrel.dll", kScriptFileName, kLogFileName}) {
    ::DeleteFileW((directory_ + name).c_str());
  }
  ::RemoveDirectoryW(directory_.c_str());
}

bool Folder::WriteScript(const std::string& text) const { return ready_ && WriteScriptIn(directory_, text); }

std::vector<std::string> Folder::ReadLog() const { return ReadLogIn(directory_); }

bool WriteScriptIn(const std::wstring& directory, const std::string& text) {
  return WriteWholeFile(directory + kScriptFileName, text);
}

std::vector<std::string> ReadLogIn(const std::wstring& directory) {
  std::vector<std::string> lines;
  std::istringstream stream(ReadWholeFile(directory + kLogFileName));
  std::string line;
  while (std::getline(stream, line)) lines.push_back(line);
  return lines;
}

void Folder::ClearLog() const { ::DeleteFileW((directory_ + kLogFileName).c_str()); }

std::string DigestHex(const uint8_t (&digest)[16]) {
  std::string text;
  char pair[3];
  for (uint8_t byte : digest) {
    std::snprintf(pair, sizeof(pair), "%02x", byte);
    text += pair;
  }
  return text;
}

}  // namespace Nd
}  // namespace Testing
}  // namespace Vx
