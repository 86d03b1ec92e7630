#include "tools/scan/file_walker.h"

#include <algorithm>
#include <set>
#include <utility>

#include "foundation/scoped_handle.h"
#include "tools/scan/find_handle.h"
#include "tools/scan/win_text.h"

namespace Vx {
namespace Scan {
namespace {

struct Child {
  std::wstring name;
  bool directory = false;
  uint64_t size = 0;
};

// Identity of a folder on its volume, so a folder reached again through a link is recognised.
using FolderId = std::pair<DWORD, uint64_t>;

bool FolderIdentity(const std::wstring& path, FolderId* id) {
  VxUniqueFile handle(::CreateFileW(ExtendedPath(path).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.IsValid()) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle.Get(), &info)) return false;
  id->first = info.dwVolumeSerialNumber;
  id->second = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

bool NameLess(const Child& a, const Child& b) {
  const int order = ::CompareStringOrdinal(a.name.c_str(), static_cast<int>(a.name.size()),
                                           b.name.c_str(), static_cast<int>(b.name.size()), TRUE);
  if (order != CSTR_EQUAL) return order == CSTR_LESS_THAN;
  return a.name < b.name;
}

// The folder's entries in name order; false (with the Win32 error) when it cannot be listed.
bool ListFolder(const std::wstring& folder, std::vector<Child>* children, DWORD* error) {
  std::wstring pattern = folder;
  if (pattern.empty() || pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW data;
  VxUniqueFind find(::FindFirstFileExW(ExtendedPath(pattern).c_str(), FindExInfoBasic, &data,
                                     FindExSearchNameMatch, nullptr, 0));
  if (!find.IsValid()) {
    const DWORD last = ::GetLastError();
    if (last == ERROR_FILE_NOT_FOUND || last == ERROR_NO_MORE_FILES) return true;
    *error = last;
    return false;
  }
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    const bool isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Folder links are not followed: what they lead to is walked where it really lives.
    if (isDirectory && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    Child child;
    child.name = name;
    child.directory = isDirectory;
    child.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    children->push_back(std::move(child));
  } while (::FindNextFileW(find.Get(), &data));
  const DWORD last = ::GetLastError();
  if (last != ERROR_NO_MORE_FILES) {
    *error = last;
    return false;
  }
  std::sort(children->begin(), children->end(), NameLess);
  return true;
}

std::wstring Join(const std::wstring& folder, const std::wstring& name) {
  if (!folder.empty() && folder.back() == L'\\') return folder + name;
  return folder + L'\\' + name;
}

std::wstring FoldCase(std::wstring text) {
  if (!text.empty()) ::CharUpperBuffW(&text[0], static_cast<DWORD>(text.size()));
  return text;
}

class Walker {
 public:
  void AddRoot(const std::wstring& given) {
    const std::wstring path = FullPath(given);
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    if (!::GetFileAttributesExW(ExtendedPath(path).c_str(), GetFileExInfoStandard, &attributes)) {
      AddError(path, ::GetLastError());
      return;
    }
    if (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      WalkFolder(path);
    } else {
      AddFile(path, (static_cast<uint64_t>(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow);
    }
  }

  std::vector<WalkEntry> Take() { return std::move(entries_); }

 private:
  struct Frame {
    std::wstring folder;
    std::vector<Child> children;
    size_t next = 0;
    FolderId id{};
    bool hasId = false;
  };

  void AddFile(const std::wstring& path, uint64_t size) {
    if (!seen_.insert(FoldCase(path)).second) return;
    WalkEntry entry;
    entry.path = path;
    entry.size = size;
    entries_.push_back(std::move(entry));
  }

  void AddError(const std::wstring& path, DWORD error) {
    WalkEntry entry;
    entry.path = path;
    entry.error = error ? error : ERROR_GEN_FAILURE;
    entries_.push_back(std::move(entry));
  }

  // Pushes a frame for `folder` unless it was walked already; false when nothing was pushed.
  bool Enter(const std::wstring& folder) {
    Frame frame;
    frame.folder = folder;
    frame.hasId = FolderIdentity(folder, &frame.id);
    if (frame.hasId && visited_.count(frame.id)) return false;
    DWORD error = 0;
    if (!ListFolder(folder, &frame.children, &error)) {
      AddError(folder, error);
      return false;
    }
    if (frame.hasId) visited_.insert(frame.id);
    stack_.push_back(std::move(frame));
    return true;
  }

  void Leave() { stack_.pop_back(); }

  // Depth first with an explicit stack, so deep trees cannot exhaust the thread's stack.
  void WalkFolder(const std::wstring& root) {
    if (!Enter(root)) return;
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (top.next == top.children.size()) {
        Leave();
        continue;
      }
      const Child child = top.children[top.next++];
      const std::wstring path = Join(top.folder, child.name);
      if (child.directory) {
        Enter(path);
      } else {
        AddFile(path, child.size);
      }
    }
  }

  std::vector<WalkEntry> entries_;
  std::set<std::wstring> seen_;
  std::set<FolderId> visited_;  // every folder walked once: a link back to one adds nothing
  std::vector<Frame> stack_;
};

}  // namespace

std::vector<WalkEntry> CollectFiles(const std::vector<std::wstring>& paths) {
  Walker walker;
  for (const std::wstring& path : paths) walker.AddRoot(path);
  return walker.Take();
}

}  // namespace Scan
}  // namespace Vx
