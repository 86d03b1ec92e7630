#include "tools/scan/file_walker.h"

#include <algorithm>
#include <set>
#include <utility>

#include "foundation/scoped_handle.h"
#include "tools/scan/directory_listing.h"
#include "tools/scan/win_text.h"

namespace Vx {
namespace Scan {
namespace {

bool NameLess(const ListedEntry& a, const ListedEntry& b) {
  const int order = ::CompareStringOrdinal(a.name.c_str(), static_cast<int>(a.name.size()),
                                           b.name.c_str(), static_cast<int>(b.name.size()), TRUE);
  if (order != CSTR_EQUAL) return order == CSTR_LESS_THAN;
  return a.name < b.name;
}

std::wstring Join(const std::wstring& folder, const std::wstring& name) {
  if (!folder.empty() && folder.back() == L'\\') return folder + name;
  return folder + L'\\' + name;
}

bool IsFolder(const ListedEntry& entry) { return (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

// A folder as shown and as opened; the Wine-native form of it is made only when a name needs it.
struct FolderPath {
  std::wstring shown;
  std::wstring open;
};

// The form of `entry`'s path inside `folder` that opens exactly that entry; false when there is
// none on this system.
bool ChildOpenPath(const FolderPath& folder, const ListedEntry& entry, std::wstring* openPath) {
  if (IsPortableName(entry.name)) {
    *openPath = Join(folder.open, entry.name);
    return true;
  }
  // Wine lists a Unix name that Win32 rejects as it is. Its own native form opens the name as it
  // is, unless the name holds a backslash; then the 8.3 alias, which Wine does not make for every
  // name (not for one with a line break, and one with a colon does not open by it). The reader's
  // identity check catches an alias that happens to name another file.
  std::wstring native;
  if (entry.name.find_first_of(L"\\/") == std::wstring::npos && WineNativeFolder(folder.open, &native)) {
    *openPath = Join(native, entry.name);
    return true;
  }
  if (!entry.shortName.empty()) {
    *openPath = Join(folder.open, entry.shortName);
    return true;
  }
  return false;
}

class Walker {
 public:
  void AddRoot(const std::wstring& given) {
    const std::wstring shown = FullPath(given);
    const std::wstring open = ExtendedPath(shown);
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    if (::GetFileAttributesExW(open.c_str(), GetFileExInfoStandard, &attributes)) {
      if (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        WalkFolder({shown, open}, FileIdentity());
      } else {
        AddRootFile(shown, open);
      }
      return;
    }
    const DWORD error = ::GetLastError();
    // A Unix name that Win32 rejects: find it in its folder's listing and open it by a form
    // that works.
    if (error == ERROR_INVALID_NAME && AddByListing(shown)) return;
    AddError(shown, error);
  }

  std::vector<WalkEntry> Take() { return std::move(entries_); }

 private:
  struct Frame {
    FolderPath path;
    std::vector<ListedEntry> children;
    size_t next = 0;
  };

  void AddRootFile(const std::wstring& shown, const std::wstring& open) {
    // Only attributes are asked for: a device or pipe behind the name is not read here, and the
    // reader refuses it by its type.
    VxUniqueFile handle(::CreateFileW(open.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
    if (!handle.IsValid()) {
      AddError(shown, ::GetLastError());
      return;
    }
    HandleFacts facts;
    if (::GetFileType(handle.Get()) != FILE_TYPE_DISK || !QueryHandleFacts(handle.Get(), &facts)) {
      facts = HandleFacts();
    }
    AddFile(shown, open, facts.size, facts.identity);
  }

  bool AddByListing(const std::wstring& shown) {
    const size_t cut = shown.find_last_of(L'\\');
    if (cut == std::wstring::npos || cut + 1 == shown.size()) return false;
    FolderPath parent{shown.substr(0, cut), ExtendedPath(shown.substr(0, cut))};
    const std::wstring leaf = shown.substr(cut + 1);
    std::vector<ListedEntry> entries;
    DWORD error = 0;
    if (!ListDirectory(parent.open, &entries, &error, nullptr)) return false;
    for (const ListedEntry& entry : entries) {
      if (entry.name != leaf) continue;
      std::wstring open;
      if (!ChildOpenPath(parent, entry, &open)) {
        AddError(shown, kErrorNameNotOpenable);
      } else if (IsFolder(entry)) {
        WalkFolder({shown, open}, entry.identity);
      } else {
        AddFile(shown, open, entry.size, entry.identity);
      }
      return true;
    }
    return false;
  }

  void AddFile(const std::wstring& shown, const std::wstring& open, uint64_t size, const FileIdentity& identity) {
    if (identity.Known() && !seenFiles_.insert(identity).second) return;
    WalkEntry entry;
    entry.path = shown;
    entry.openPath = open;
    entry.size = size;
    entry.identity = identity;
    entries_.push_back(std::move(entry));
  }

  void AddError(const std::wstring& path, DWORD error) {
    WalkEntry entry;
    entry.path = path;
    entry.error = error ? error : ERROR_GEN_FAILURE;
    entries_.push_back(std::move(entry));
  }

  // Pushes a frame for `folder` unless it was walked already; `listed` is its identity from its
  // parent's listing (unknown for a folder given by the person: its own handle tells).
  void Enter(const FolderPath& folder, FileIdentity listed) {
    if (listed.Known() && visitedFolders_.count(listed)) return;
    Frame frame;
    frame.path = folder;
    FileIdentity own;
    DWORD error = 0;
    if (!ListDirectory(folder.open, &frame.children, &error, listed.Known() ? nullptr : &own)) {
      AddError(folder.shown, error);
      return;
    }
    if (!listed.Known()) listed = own;
    if (listed.Known() && !visitedFolders_.insert(listed).second) return;
    std::sort(frame.children.begin(), frame.children.end(), NameLess);
    stack_.push_back(std::move(frame));
  }

  // Depth first with an explicit stack, so deep trees cannot exhaust the thread's stack.
  void WalkFolder(const FolderPath& root, FileIdentity listed) {
    Enter(root, listed);
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (top.next == top.children.size()) {
        stack_.pop_back();
        continue;
      }
      const ListedEntry child = top.children[top.next++];
      // Folder links are not followed: what they lead to is walked where it really lives.
      if (IsFolder(child) && (child.attributes & FILE_ATTRIBUTE_REPARSE_POINT)) continue;
      const std::wstring shown = Join(top.path.shown, child.name);
      std::wstring open;
      if (!ChildOpenPath(top.path, child, &open)) {
        AddError(shown, kErrorNameNotOpenable);
      } else if (IsFolder(child)) {
        Enter({shown, open}, child.identity);  // may grow stack_: `top` is not used after this
      } else {
        // A file link's listed identity is the link's own, not that of the file it opens: read
        // it through the link, as any program would, without the index check.
        const bool link = (child.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        AddFile(shown, open, child.size, link ? FileIdentity() : child.identity);
      }
    }
  }

  std::vector<WalkEntry> entries_;
  std::set<FileIdentity> seenFiles_;
  std::set<FileIdentity> visitedFolders_;  // every folder walked once: a link back to one adds nothing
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
