#include "tests/robustness_channel/host_metrics.h"

#include <winternl.h>

#include <cstdio>
#include <vector>

#include "foundation/get_function.h"

namespace RobustChannel {

namespace {

// Walks the system's process list for one process and takes its entry's figures.
bool FromProcessList(DWORD processId, ProcessSample* sample) {
  // ntdll is part of every process and never unloaded, so its handle needs no owner.
  const auto query = VX_GET_FUNCTION(::GetModuleHandleW(L"ntdll.dll"), NtQuerySystemInformation);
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
      sample->handles = entry->HandleCount;
      sample->threads = entry->NumberOfThreads;
      // The commit charge that is the process's own (what a task manager calls private bytes).
      // The memory query of another process reports it as zero under Wine; the list does not.
      sample->privateBytes = entry->VirtualMemoryCounters.PagefileUsage;
      return true;
    }
    if (entry->NextEntryOffset == 0) return false;
    at += entry->NextEntryOffset;
  }
}

}  // namespace

ProcessSample SampleProcess(DWORD processId) {
  ProcessSample sample;
  sample.valid = FromProcessList(processId, &sample);
  return sample;
}

std::string DescribeSample(const ProcessSample& sample) {
  char text[120];
  std::snprintf(text, sizeof(text), "%u handles, %u threads, %llu KiB private", sample.handles, sample.threads,
                static_cast<unsigned long long>(sample.privateBytes / 1024));
  return text;
}

}  // namespace RobustChannel
