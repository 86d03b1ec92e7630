// The platform's floor under the scan command: walks the given folders with FindFirstFileExW and
// opens, reads (one reused 1 MiB buffer) and closes every file, with no hashing, no identity checks
// and no host. The scan command over the same tree is measured against this.
//
//   scan_floor_bench.exe [--threads=N] PATH...
//
// Prints one line: files, bytes, the walk's seconds and the reads' seconds. With --threads=N the
// files are read by N threads (each with its own buffer), to show what the platform allows.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "testing/test_support/clock.h"
#include "foundation/scoped_handle.h"
#include "foundation/thread.h"
#include "foundation/ref_counted.h"
#include "testing/test_support/find_handle.h"

namespace {

constexpr DWORD kChunkBytes = 1u << 20;

void Walk(const std::wstring& folder, std::vector<std::wstring>* files) {
  std::vector<std::wstring> pending{folder};
  while (!pending.empty()) {
    const std::wstring current = pending.back();
    pending.pop_back();
    WIN32_FIND_DATAW data;
    Vx::Testing::VxUniqueFind find(::FindFirstFileExW((current + L"\\*").c_str(), FindExInfoBasic,
                                                      &data, FindExSearchNameMatch, nullptr, 0));
    if (!find.IsValid()) continue;
    do {
      const std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = current + L"\\" + name;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) pending.push_back(path);
      } else {
        files->push_back(path);
      }
    } while (::FindNextFileW(find.Get(), &data));
  }
}

struct Run {
  const std::vector<std::wstring>* files = nullptr;
  std::atomic<size_t> next{0};
  std::atomic<uint64_t> bytes{0};
  std::atomic<uint32_t> opened{0};
};

unsigned ReadFiles(void* argument) {
  Run* run = static_cast<Run*>(argument);
  std::vector<unsigned char> buffer(kChunkBytes);
  for (;;) {
    const size_t index = run->next.fetch_add(1);
    if (index >= run->files->size()) return 0;
    Vx::VxUniqueFile file(::CreateFileW((*run->files)[index].c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.IsValid()) continue;
    // What is not a disk file is not read (a pipe or a device would block or never end).
    if (::GetFileType(file.Get()) != FILE_TYPE_DISK) continue;
    run->opened.fetch_add(1);
    DWORD read = 0;
    while (::ReadFile(file.Get(), buffer.data(), kChunkBytes, &read, nullptr) && read > 0) {
      run->bytes.fetch_add(read);
    }
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  unsigned threads = 1;
  std::vector<std::wstring> roots;
  for (int i = 1; i < argc; ++i) {
    if (std::wcsncmp(argv[i], L"--threads=", 10) == 0) {
      threads = static_cast<unsigned>(std::wcstoul(argv[i] + 10, nullptr, 10));
      if (threads == 0 || threads > 64) threads = 1;
    } else {
      std::wstring root = argv[i];
      if (root.compare(0, 4, L"\\\\?\\") != 0) {
        std::vector<wchar_t> full(32768);
        const DWORD length = ::GetFullPathNameW(root.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0 || length >= full.size()) continue;
        root = L"\\\\?\\" + std::wstring(full.data(), length);
      }
      while (root.size() > 7 && root.back() == L'\\') root.pop_back();
      roots.push_back(root);
    }
  }
  if (roots.empty()) {
    std::fprintf(stderr, "usage: scan_floor_bench.exe [--threads=N] PATH...\n");
    return 2;
  }
  std::vector<std::wstring> files;
  const double walkStart = Vx::Testing::NowSeconds();
  for (const std::wstring& root : roots) Walk(root, &files);
  const double walkSeconds = Vx::Testing::NowSeconds() - walkStart;

  Run run;
  run.files = &files;
  const double readStart = Vx::Testing::NowSeconds();
  std::vector<Vx::VxRefPtr<Vx::VxThread>> workers;
  for (unsigned t = 0; t < threads; ++t) {
    Vx::VxRefPtr<Vx::VxThread> worker(new Vx::VxThread(&ReadFiles, &run));
    if (worker->Start()) workers.push_back(worker);
  }
  if (workers.empty()) ReadFiles(&run);
  for (Vx::VxRefPtr<Vx::VxThread>& worker : workers) worker->Join();
  const double readSeconds = Vx::Testing::NowSeconds() - readStart;
  std::printf("floor: %zu files listed, %u read, %.1f MB, walk %.2f s, open+read+close %.2f s (%.1f us per file), "
              "%u thread(s), total %.2f s\n",
              files.size(), run.opened.load(), static_cast<double>(run.bytes.load()) / 1e6, walkSeconds,
              readSeconds, files.empty() ? 0.0 : readSeconds * 1e6 / static_cast<double>(files.size()), threads,
              walkSeconds + readSeconds);
  return 0;
}
