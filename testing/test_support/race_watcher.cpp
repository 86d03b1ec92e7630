#include "testing/test_support/race_watcher.h"

#include <windows.h>

#include "foundation/scoped_handle.h"
#include "foundation/trust_load_path.h"
#include "testing/test_support/outside_wine.h"
#include "testing/test_support/poll_until.h"
#include "testing/test_support/scratch_directory.h"

namespace Vx {
namespace Testing {
namespace {

constexpr DWORD kWatcherWaitMs = 30000;

}  // namespace

RaceWatcher::~RaceWatcher() {
  if (root_.empty()) return;
  if (!watching_ || !WriteNewFile(root_ + L"stop", std::string())) RemoveTree(root_);
}

bool RaceWatcher::Start(const std::wstring& prefix, const std::wstring& python, const std::wstring& script) {
  // Z: is the Unix root in the test prefix, so the watcher and this program name one folder.
  const std::wstring stem = prefix + L"-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(::GetTickCount());
  if (!::CreateDirectoryW((L"Z:\\tmp\\" + stem).c_str(), nullptr)) return false;
  root_ = L"Z:\\tmp\\" + stem + L"\\";
  if (!StartOutside(python + L" " + script + L" /tmp/" + stem)) return false;
  // A Unix program under Wine gives no process to wait on: its ready marker is awaited.
  watching_ = true;
  return PollUntilPathExists(root_ + L"ready", kWatcherWaitMs);
}

bool RaceWatcher::Arm(int n, const std::wstring& kind, const std::string& name) const {
  return WriteNewFile(root_ + std::to_wstring(n) + L"." + kind, name) &&
         PollUntilPathExists(root_ + std::to_wstring(n) + L".armed", kWatcherWaitMs);
}

bool SameFile(const std::wstring& a, const std::wstring& b) {
  VxUniqueFile file(::CreateFileW(b.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE |
                                  FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr));
  return file.IsValid() && PathNamesHeldFile(a.c_str(), file.Get());
}

bool WriteNewFile(const std::wstring& path, const std::string& bytes) {
  VxUniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  DWORD written = 0;
  return file.IsValid() &&
         (bytes.empty() || (::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                                        nullptr) &&
                            written == bytes.size()));
}

}  // namespace Testing
}  // namespace Vx
