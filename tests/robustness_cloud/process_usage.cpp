#include "tests/robustness_cloud/process_usage.h"

#include <windows.h>

#include <psapi.h>
#include <tlhelp32.h>

#include "foundation/scoped_handle.h"

namespace Vx {
namespace Testing {

namespace {

// Wine answers GetProcessHandleCount with 0, so the handle table is probed slot by slot: handle
// values are multiples of 4, handed out from the lowest free slot.
uint32_t CountOpenHandles() {
  uint32_t count = 0;
  uintptr_t lastOpen = 0;
  for (uintptr_t value = 4; value < lastOpen + 4 * 4096; value += 4) {
    DWORD flags = 0;
    if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
      ++count;
      lastOpen = value;
    }
  }
  return count;
}

// Committed private pages, walked region by region (the process counters are empty under Wine).
uint64_t CommittedPrivateBytes() {
  uint64_t total = 0;
  MEMORY_BASIC_INFORMATION region = {};
  for (const char* at = nullptr; ::VirtualQuery(at, &region, sizeof(region)) == sizeof(region);) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
    const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    if (next <= at) break;
    at = next;
  }
  return total;
}

}  // namespace

ProcessUsage ProcessUsage::Sample() {
  ProcessUsage usage;
  DWORD handles = 0;
  usage.handles = ::GetProcessHandleCount(::GetCurrentProcess(), &handles) && handles ? handles : CountOpenHandles();

  VxUniqueFile snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (snapshot.IsValid()) {
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    const DWORD self = ::GetCurrentProcessId();
    for (BOOL more = ::Thread32First(snapshot.Get(), &entry); more; more = ::Thread32Next(snapshot.Get(), &entry)) {
      if (entry.th32OwnerProcessID == self) ++usage.threads;
    }
  }

  PROCESS_MEMORY_COUNTERS_EX memory = {};
  memory.cb = sizeof(memory);
  if (::GetProcessMemoryInfo(::GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                             sizeof(memory))) {
    usage.privateBytes = memory.PrivateUsage;
  }
  if (usage.privateBytes == 0) usage.privateBytes = CommittedPrivateBytes();
  return usage;
}

std::string ProcessUsage::Describe() const {
  return std::to_string(handles) + " handles, " + std::to_string(threads) + " threads, " +
         std::to_string(privateBytes / 1024) + " KiB private";
}

}  // namespace Testing
}  // namespace Vx
