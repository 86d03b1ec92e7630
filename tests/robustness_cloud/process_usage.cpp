#include "process_usage.h"

#include <windows.h>

#include <psapi.h>
#include <tlhelp32.h>

#include "foundation/scoped_handle.h"

namespace Vx {
namespace Testing {

ProcessUsage ProcessUsage::Sample() {
  ProcessUsage usage;
  DWORD handles = 0;
  if (::GetProcessHandleCount(::GetCurrentProcess(), &handles)) usage.handles = handles;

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
  return usage;
}

std::string ProcessUsage::Describe() const {
  return std::to_string(handles) + " handles, " + std::to_string(threads) + " threads, " +
         std::to_string(privateBytes / 1024) + " KiB private";
}

}  // namespace Testing
}  // namespace Vx
