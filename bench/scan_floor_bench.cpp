// The platform's floor under the scan command: walks the given folders with FindFirstFileExW and
// opens, reads (one reused 1 MiB buffer) and closes every file, with no hashing, no identity checks
// and no host. The scan command over the same tree is measured against this.
//
//   scan_floor_bench.exe [--threads=N | --processes=N] PATH...
//
// Prints one line: files, bytes, the walk's seconds and the reads' seconds. With --threads=N the
// files are read by N threads (each with its own buffer); with --processes=N by N copies of this
// program, each reading every N-th file of the list the walk wrote (one process walks, as the scan
// does), to show what the platform allows.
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

// One ReadFile asks for at most 1,048,576 bytes, the size of each reader's buffer, so a file of
// 2.5 MiB takes four calls: three with data and a last one that returns 0 bytes.
constexpr DWORD kChunkBytes = 1u << 20;

// Folders wait on an explicit stack instead of recursion, so the depth of the tree costs heap and
// not call stack. Paths are appended, which lets several roots share one list; roots that overlap
// list their common files twice.
void Walk(const std::wstring& folder, std::vector<std::wstring>* files) {
  std::vector<std::wstring> pending{folder};
  while (!pending.empty()) {
    const std::wstring current = pending.back();
    pending.pop_back();
    WIN32_FIND_DATAW data;
    // Subfolders are opened after the current listing has ended, so one find handle is open at a
    // time. FindExInfoBasic leaves out the short 8.3 names.
    Vx::Testing::VxUniqueFind find(::FindFirstFileExW((current + L"\\*").c_str(), FindExInfoBasic,
                                                      &data, FindExSearchNameMatch, nullptr, 0));
    if (!find.IsValid()) continue;
    do {
      const std::wstring name = data.cFileName;
      // In a do-while, continue jumps to the condition, so FindNextFileW still moves on.
      if (name == L"." || name == L"..") continue;
      const std::wstring path = current + L"\\" + name;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        // Junctions and folder links are not entered, since one that points to a parent would make
        // the walk endless.
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) pending.push_back(path);
      } else {
        files->push_back(path);
      }
    } while (::FindNextFileW(find.Get(), &data));
  }
}

// Shared by all readers of one run. The list must outlive them and stay unchanged while they read;
// the atomics are the only fields they write.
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
    // Each index goes to exactly one reader, without a lock. Every reader takes one index past the
    // end before it stops: 10 files and 4 threads leave next at 14.
    const size_t index = run->next.fetch_add(1);
    if (index >= run->files->size()) return 0;
    Vx::VxUniqueFile file(::CreateFileW((*run->files)[index].c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.IsValid()) continue;
    // What is not a disk file is not read (a pipe or a device would block or never end).
    if (::GetFileType(file.Get()) != FILE_TYPE_DISK) continue;
    // Counted before the first read, so an empty file counts too, while one that could not be
    // opened does not.
    run->opened.fetch_add(1);
    DWORD read = 0;
    // At the end of a file ReadFile succeeds with 0 bytes, hence the second test. A failed read
    // also ends the file, and the bytes read so far stay counted.
    while (::ReadFile(file.Get(), buffer.data(), kChunkBytes, &read, nullptr) && read > 0) {
      run->bytes.fetch_add(read);
    }
  }
}

// The list file: one path a line, UTF-16.
bool WriteList(const std::wstring& path, const std::vector<std::wstring>& files) {
  std::wstring text;
  for (const std::wstring& file : files) text += file + L"\n";
  // The handle closes on return, before any child process opens the list; share mode 0 would
  // refuse them until then.
  Vx::VxUniqueFile out(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  DWORD written = 0;
  return out.IsValid() && ::WriteFile(out.Get(), text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)),
                                      &written, nullptr) && written == text.size() * sizeof(wchar_t);
}

std::vector<std::wstring> ReadList(const std::wstring& path) {
  std::vector<std::wstring> files;
  Vx::VxUniqueFile in(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  LARGE_INTEGER size = {};
  if (!in.IsValid() || !::GetFileSizeEx(in.Get(), &size)) return files;
  std::wstring text(static_cast<size_t>(size.QuadPart) / sizeof(wchar_t), L'\0');
  DWORD read = 0;
  if (!::ReadFile(in.Get(), &text[0], static_cast<DWORD>(text.size() * sizeof(wchar_t)), &read, nullptr)) return files;
  size_t start = 0;
  // A path counts when its newline is found, and WriteList ends every path with one. "ab\nc\n"
  // gives "ab" (start 0, end 2) and "c" (start 3, end 4), then the search from 5 ends the loop.
  for (size_t end; (end = text.find(L'\n', start)) != std::wstring::npos; start = end + 1) {
    files.push_back(text.substr(start, end - start));
  }
  return files;
}

// One process's share: every `parts`-th file from `part`; the counts go to the result file.
int ReadPart(const std::wstring& list, unsigned part, unsigned parts, const std::wstring& result) {
  const std::vector<std::wstring> all = ReadList(list);
  std::vector<std::wstring> mine;
  // With 10 files and 3 parts, part 0 takes 0, 3, 6, 9, part 1 takes 1, 4, 7 and part 2 takes 2,
  // 5, 8: no file is read twice or left out.
  for (size_t i = part; i < all.size(); i += parts) mine.push_back(all[i]);
  Run run;
  run.files = &mine;
  ReadFiles(&run);
  // ReadWithProcesses parses this text with "%u %llu", so the order and the space must match
  // there.
  const std::string counts = std::to_string(run.opened.load()) + " " + std::to_string(run.bytes.load());
  Vx::VxUniqueFile out(::CreateFileW(result.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  DWORD written = 0;
  return out.IsValid() && ::WriteFile(out.Get(), counts.data(), static_cast<DWORD>(counts.size()), &written, nullptr) ? 0 : 1;
}

// Reads `files` with `processes` copies of this program; false when one could not be started.
bool ReadWithProcesses(const std::vector<std::wstring>& files, unsigned processes, Run* run) {
  wchar_t temp[MAX_PATH + 1] = {};
  wchar_t own[MAX_PATH + 1] = {};
  if (!::GetTempPathW(MAX_PATH, temp) || !::GetModuleFileNameW(nullptr, own, MAX_PATH)) return false;
  // The process id keeps runs at the same time from sharing a list.
  const std::wstring list = std::wstring(temp) + L"scan-floor-" + std::to_wstring(::GetCurrentProcessId()) + L".list";
  if (!WriteList(list, files)) return false;
  std::vector<Vx::VxUniqueHandle> children;
  for (unsigned part = 0; part < processes; ++part) {
    std::wstring command = L"\"" + std::wstring(own) + L"\" --read-part=" + std::to_wstring(part) + L"/" +
                           std::to_wstring(processes) + L" \"" + list + L"\"";
    // CreateProcessW may write into its command line, so it gets a mutable, terminated copy.
    std::vector<wchar_t> buffer(command.begin(), command.end());
    buffer.push_back(L'\0');
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    // Stopping at the first failure keeps children[k] equal to part k, which the result names
    // below rely on. Children already started are still awaited and their files deleted.
    if (!::CreateProcessW(own, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) break;
    Vx::VxUniqueHandle thread(info.hThread);
    children.emplace_back(info.hProcess);
  }
  for (Vx::VxUniqueHandle& child : children) ::WaitForSingleObject(child.Get(), INFINITE);
  for (unsigned part = 0; part < children.size(); ++part) {
    const std::wstring result = list + L"." + std::to_wstring(part);
    Vx::VxUniqueFile in(::CreateFileW(result.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    // Zero-filled and read one byte short, so sscanf finds a terminator.
    char text[64] = {};
    DWORD read = 0;
    if (in.IsValid() && ::ReadFile(in.Get(), text, sizeof(text) - 1, &read, nullptr)) {
      unsigned opened = 0;
      unsigned long long bytes = 0;
      if (std::sscanf(text, "%u %llu", &opened, &bytes) == 2) {
        run->opened.fetch_add(opened);
        run->bytes.fetch_add(bytes);
      }
    }
    // The handle does not share deletion, so DeleteFileW would fail while it is open.
    in.Close();
    ::DeleteFileW(result.c_str());
  }
  ::DeleteFileW(list.c_str());
  return children.size() == processes;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  unsigned threads = 1;
  unsigned processes = 0;
  std::vector<std::wstring> roots;
  // Tested before the options, because the loop below would take --read-part for a path.
  if (argc == 3 && std::wcsncmp(argv[1], L"--read-part=", 12) == 0) {
    unsigned part = 0;
    unsigned parts = 0;
    if (std::swscanf(argv[1] + 12, L"%u/%u", &part, &parts) != 2 || parts == 0 || part >= parts) return 2;
    // The parent builds the same name from the list and the part number.
    return ReadPart(argv[2], part, parts, std::wstring(argv[2]) + L"." + std::to_wstring(part));
  }
  for (int i = 1; i < argc; ++i) {
    if (std::wcsncmp(argv[i], L"--threads=", 10) == 0) {
      threads = static_cast<unsigned>(std::wcstoul(argv[i] + 10, nullptr, 10));
      // Out of range means 1, not the nearest bound: 65 gives 1, as does text that is no number.
      if (threads == 0 || threads > 64) threads = 1;
    } else if (std::wcsncmp(argv[i], L"--processes=", 12) == 0) {
      processes = static_cast<unsigned>(std::wcstoul(argv[i] + 12, nullptr, 10));
      // 0 selects reading by threads.
      if (processes > 64) processes = 0;
    } else {
      std::wstring root = argv[i];
      if (root.compare(0, 4, L"\\\\?\\") != 0) {
        std::vector<wchar_t> full(32768);
        const DWORD length = ::GetFullPathNameW(root.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        // A buffer that is too small yields the needed size, not 0, hence both tests.
        if (length == 0 || length >= full.size()) continue;
        root = L"\\\\?\\" + std::wstring(full.data(), length);
      }
      while (root.size() > 7 && root.back() == L'\\') root.pop_back();
      roots.push_back(root);
    }
  }
  if (roots.empty()) {
    std::fprintf(stderr, "usage: scan_floor_bench.exe [--threads=N | --processes=N] PATH...\n");
    return 2;
  }
  std::vector<std::wstring> files;
  const double walkStart = Vx::Testing::NowSeconds();
  for (const std::wstring& root : roots) Walk(root, &files);
  const double walkSeconds = Vx::Testing::NowSeconds() - walkStart;

  Run run;
  run.files = &files;
  // With processes, this time includes writing the list, starting the children and collecting
  // their counts.
  const double readStart = Vx::Testing::NowSeconds();
  if (processes) {
    if (!ReadWithProcesses(files, processes, &run)) {
      std::fprintf(stderr, "scan_floor_bench: not every reading process could be started\n");
      return 1;
    }
  } else {
    std::vector<Vx::VxRefPtr<Vx::VxThread>> workers;
    for (unsigned t = 0; t < threads; ++t) {
      Vx::VxRefPtr<Vx::VxThread> worker(new Vx::VxThread(&ReadFiles, &run));
      // A thread that does not start costs no files, since the others draw from the same counter.
      if (worker->Start()) workers.push_back(worker);
    }
    if (workers.empty()) ReadFiles(&run);
    // The joins must come before the totals are read and before run goes out of scope.
    for (Vx::VxRefPtr<Vx::VxThread>& worker : workers) worker->Join();
  }
  const double readSeconds = Vx::Testing::NowSeconds() - readStart;
  const std::string readers = processes ? std::to_string(processes) + " process(es)" : std::to_string(threads) + " thread(s)";
  // MB here is 10^6 bytes, and the time per file divides by the files listed, not those read: 0.5
  // s over 10,000 files is 50 us.
  std::printf("floor: %zu files listed, %u read, %.1f MB, walk %.2f s, open+read+close %.2f s (%.1f us per file), "
              "%s, total %.2f s\n",
              files.size(), run.opened.load(), static_cast<double>(run.bytes.load()) / 1e6, walkSeconds,
              readSeconds, files.empty() ? 0.0 : readSeconds * 1e6 / static_cast<double>(files.size()), readers.c_str(),
              walkSeconds + readSeconds);
  return 0;
}
