#include "testing/test_support/poll_until.h"

namespace Vx {
namespace Testing {

bool PollUntil(const std::function<bool()>& done, DWORD timeoutMs, DWORD pollMs) {
  const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
  for (;;) {
    if (done()) return true;
    if (::GetTickCount64() >= deadline) return false;
    ::Sleep(pollMs);
  }
}

bool PollUntilPathExists(const std::wstring& path, DWORD timeoutMs) {
  return PollUntil([&] { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }, timeoutMs, 1);
}

}  // namespace Testing
}  // namespace Vx
