/*
 * Opens a channel in three steps, each needing the one before: the mapping, a view of it, then the
 * mutex whose name is read from that view. Header() and TakeAndRelease() check no handle
 * themselves, so they may be called only after Open() has returned true.
 */
#include "testing/test_support/watched_channel.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Vx {
namespace Testing {

bool WatchedChannel::Open(const std::wstring& name) {
  mapping_.Reset(::OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str()));
  if (!mapping_.IsValid()) return false;
  view_.Reset(::MapViewOfFile(mapping_.Get(), FILE_MAP_READ, 0, 0, 0));
  if (!view_.IsValid()) return false;
  // The name sits at an odd offset and need not be terminated: copied into an aligned buffer first.
  wchar_t mutexName[Vx::kChannelObjectNameChars];
  std::memcpy(mutexName, static_cast<const uint8_t*>(view_.Get()) + offsetof(Vx::ChannelHeader, mutexName),
              sizeof(mutexName));
  mutexName[Vx::kChannelObjectNameChars - 1] = 0;
  mutex_.Reset(::OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, mutexName));
  return mutex_.IsValid();
}

Vx::ChannelHeader WatchedChannel::Header() const {
  Vx::ChannelHeader header;
  std::memcpy(&header, view_.Get(), sizeof(header));
  return header;
}

DWORD WatchedChannel::TakeAndRelease() {
  const DWORD taken = ::WaitForSingleObject(mutex_.Get(), 5000);
  // An abandoned wait also grants ownership, so it needs the release too; a time-out grants none.
  if (taken == WAIT_OBJECT_0 || taken == WAIT_ABANDONED) ::ReleaseMutex(mutex_.Get());
  return taken;
}

}  // namespace Testing
}  // namespace Vx
