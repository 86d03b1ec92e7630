#include "testing/test_support/process_usage.h"

#include <psapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <vector>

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

using QuerySystemInformation = NTSTATUS(NTAPI*)(SYSTEM_INFORMATION_CLASS, void*, ULONG, ULONG*);

// Walks the system's process list for one process and takes its entry's figures.
bool FromProcessList(DWORD processId, ProcessUsage* usage) {
  // ntdll is part of every process and never unloaded, so its handle needs no owner.
  const auto query = reinterpret_cast<QuerySystemInformation>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  if (!query) return false;
  std::vector<uint8_t> buffer(256 * 1024);
  for (int attempt = 0; attempt < 6; ++attempt) {
    ULONG needed = 0;
    const NTSTATUS status = query(SystemProcessInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
    if (status == 0) break;
    if (attempt == 5) return false;
    buffer.assign(std::max<size_t>(buffer.size() * 2, needed + 65536), 0);
  }
  size_t at = 0;
  for (;;) {
    if (at + sizeof(SYSTEM_PROCESS_INFORMATION) > buffer.size()) return false;
    const auto* entry = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(buffer.data() + at);
    if (reinterpret_cast<uintptr_t>(entry->UniqueProcessId) == processId) {
      usage->handles = entry->HandleCount;
      usage->threads = entry->NumberOfThreads;
      // The commit charge that is the process's own (what a task manager calls private bytes).
      // The memory query of another process reports it as zero under Wine; the list does not.
      usage->privateBytes = entry->VirtualMemoryCounters.PagefileUsage;
      return true;
    }
    if (entry->NextEntryOffset == 0) return false;
    at += entry->NextEntryOffset;
  }
}

}  // namespace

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

bool ProcessUsage::SampleOf(DWORD processId, ProcessUsage* usage) {
  *usage = ProcessUsage();
  return FromProcessList(processId, usage);
}

std::string ProcessUsage::Describe() const {
  return std::to_string(handles) + " handles, " + std::to_string(threads) + " threads, " +
         std::to_string(privateBytes / 1024) + " KiB private";
}

}  // namespace Testing
}  // namespace Vx
