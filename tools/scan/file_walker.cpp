#include "tools/scan/file_walker.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "foundation/scoped_handle.h"
#include "tools/scan/directory_listing.h"
#include "tools/scan/linux_files.h"
#include "tools/scan/win_text.h"

namespace Vx {
namespace Scan {
namespace {

// One entry of a folder: what Wine listed, and under Wine the name's Linux bytes; `error` when the
// name leads to nothing that can be read (a link to nothing, a loop of links).
struct Child {
  ListedEntry listed;
  std::string linuxName;
  DWORD error = 0;
};

bool NameLess(const Child& a, const Child& b) {
  const std::wstring& x = a.listed.name;
  const std::wstring& y = b.listed.name;
  const int order = ::CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(), static_cast<int>(y.size()), TRUE);
  if (order != CSTR_EQUAL) return order == CSTR_LESS_THAN;
  if (x != y) return x < y;
  return a.linuxName < b.linuxName;
}

std::wstring Join(const std::wstring& folder, const std::wstring& name) {
  if (!folder.empty() && folder.back() == L'\\') return folder + name;
  return folder + L'\\' + name;
}

std::string JoinLinux(const std::string& folder, const std::string& name) {
  if (folder.empty()) return std::string();
  if (folder.back() == '/') return folder + name;
  return folder + '/' + name;
}

bool IsFolder(const ListedEntry& entry) { return (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
bool IsLink(const ListedEntry& entry) { return (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// A folder as shown and as opened: `open` is the Win32 form, empty when the folder is opened by its
// Linux path; `linux` is that path (under Wine).
struct FolderPath {
  std::wstring shown;
  std::wstring open;
  std::string linux;
};

// A folder that only its Linux path reaches (Wine lists no folder opened by a descriptor): each
// name with what it leads to, the inode standing for the file's identity (no creation time, which
// only Wine's listing gives).
bool ListLinuxOnly(const FolderPath& folder, std::vector<Child>* children, DWORD* error, FileIdentity* own) {
  if (own) {
    LinuxKind kind;
    uint64_t inode = 0;
    if (!StatLinuxPath(folder.linux, &kind, &inode, error)) return false;
    own->index = inode;
  }
  std::vector<LinuxEntry> names;
  if (!ListLinuxFolder(folder.linux, &names, error)) return false;
  for (const LinuxEntry& name : names) {
    Child child;
    child.listed.name = FromUtf8(name.name);
    child.linuxName = name.name;
    LinuxKind kind = LinuxKind::kOther;
    DWORD statError = 0;
    if (!StatLinuxPath(JoinLinux(folder.linux, name.name), &kind, &child.listed.identity.index, &statError,
                       &child.listed.size)) {
      child.error = statError;
    } else if (kind == LinuxKind::kFolder) {
      // A link to a folder is not followed, as anywhere else.
      child.listed.attributes = FILE_ATTRIBUTE_DIRECTORY | (name.link ? FILE_ATTRIBUTE_REPARSE_POINT : 0);
    } else if (name.link) {
      child.listed.attributes = FILE_ATTRIBUTE_REPARSE_POINT;
    }
    children->push_back(std::move(child));
  }
  return true;
}

// The entries of `folder`. Under Wine, Wine's listing is matched with the Linux one: a name that
// is UTF-8 by its text, one that is not by the file it leads to; names that only Linux lists (Wine
// leaves out links that lead nowhere) are added with the reason they cannot be read.
bool ListChildren(const FolderPath& folder, std::vector<Child>* children, DWORD* error, FileIdentity* own) {
  if (folder.open.empty()) return ListLinuxOnly(folder, children, error, own);
  std::vector<ListedEntry> listed;
  if (!ListDirectory(folder.open, &listed, error, own)) return false;
  for (ListedEntry& entry : listed) children->push_back({std::move(entry), std::string(), 0});
  if (folder.linux.empty()) return true;
  std::vector<LinuxEntry> linuxNames;
  DWORD linuxError = 0;
  if (!ListLinuxFolder(folder.linux, &linuxNames, &linuxError)) {
    for (Child& child : *children) child.linuxName = ToUtf8(child.listed.name);
    return true;
  }
  std::multimap<std::wstring, size_t> byName;
  for (size_t i = 0; i < children->size(); ++i) byName.emplace((*children)[i].listed.name, i);
  std::vector<bool> matched(children->size(), false);
  std::vector<const LinuxEntry*> unmatched;
  for (const LinuxEntry& name : linuxNames) {
    if (!IsUtf8(name.name)) {
      unmatched.push_back(&name);
      continue;
    }
    bool found = false;
    auto range = byName.equal_range(FromUtf8(name.name));
    for (auto it = range.first; it != range.second && !found; ++it) {
      if (matched[it->second]) continue;
      matched[it->second] = true;
      (*children)[it->second].linuxName = name.name;
      found = true;
    }
    if (!found) unmatched.push_back(&name);
  }
  for (const LinuxEntry* name : unmatched) {
    const std::string path = JoinLinux(folder.linux, name->name);
    LinuxKind kind = LinuxKind::kOther;
    uint64_t inode = 0;
    DWORD statError = 0;
    const bool there = StatLinuxPath(path, &kind, &inode, &statError);
    bool found = false;
    // Wine shows the name with U+FFFD for the bytes that are not UTF-8: the entry with the
    // same file behind it is this name's.
    for (size_t i = 0; there && i < children->size() && !found; ++i) {
      Child& child = (*children)[i];
      if (matched[i] || child.listed.identity.index != inode) continue;
      if (child.listed.name.find(L'\uFFFD') == std::wstring::npos) continue;
      matched[i] = true;
      child.linuxName = name->name;
      found = true;
    }
    if (found) continue;
    Child extra;
    extra.listed.name = FromUtf8(name->name);
    extra.linuxName = name->name;
    extra.listed.identity.index = inode;
    if (!there) {
      extra.error = statError;
    } else if (kind == LinuxKind::kFolder) {
      extra.listed.attributes = FILE_ATTRIBUTE_DIRECTORY;
    }
    children->push_back(std::move(extra));
  }
  for (size_t i = 0; i < matched.size(); ++i) {
    Child& child = (*children)[i];
    if (!matched[i]) child.linuxName = ToUtf8(child.listed.name);
  }
  // A link Wine listed may still lead nowhere or round in a loop: tell which.
  std::map<std::string, Child*> byLinuxName;
  for (Child& child : *children) byLinuxName.emplace(child.linuxName, &child);
  for (const LinuxEntry& name : linuxNames) {
    if (!name.link) continue;
    auto it = byLinuxName.find(name.name);
    if (it == byLinuxName.end() || it->second->error) continue;
    LinuxKind kind;
    uint64_t inode = 0;
    DWORD statError = 0;
    if (!StatLinuxPath(JoinLinux(folder.linux, name.name), &kind, &inode, &statError) &&
        (statError == kErrorDanglingLink || statError == kErrorLinkLoop)) {
      it->second->error = statError;
    }
  }
  return true;
}

// The Win32 form of `child`'s path inside `folder` that opens exactly that entry; empty when the
// entry is to be opened by its Linux path; false when there is no way to open it on this system.
bool ChildOpenPath(const FolderPath& folder, const Child& child, std::wstring* openPath) {
  const ListedEntry& entry = child.listed;
  if (!folder.linux.empty()) {
    // Under Wine: a Win32 path only for what it names exactly and Linux can open in one call.
    const bool exact = !folder.open.empty() && IsPortableName(entry.name) && IsUtf8(child.linuxName) &&
                       folder.linux.size() + 1 + child.linuxName.size() < kLinuxPathLimit;
    *openPath = exact ? Join(folder.open, entry.name) : std::wstring();
    return true;
  }
  if (!folder.open.empty() && IsPortableName(entry.name)) {
    *openPath = Join(folder.open, entry.name);
    return true;
  }
  // Wine lists a Unix name that Win32 rejects as it is. Its own native form opens the name as it
  // is, unless the name holds a backslash; then the 8.3 alias, which Wine does not make for every
  // name (not for one with a line break, and one with a colon does not open by it). The reader's
  // identity check catches an alias that happens to name another file.
  std::wstring native;
  if (!folder.open.empty() && entry.name.find_first_of(L"\\/") == std::wstring::npos &&
      WineNativeFolder(folder.open, &native)) {
    *openPath = Join(native, entry.name);
    return true;
  }
  if (!folder.open.empty() && !entry.shortName.empty()) {
    *openPath = Join(folder.open, entry.shortName);
    return true;
  }
  return false;
}

// The Linux path of an absolute Windows path: Wine's own mapping, or, for a path too long for it,
// the mapping of its drive followed by the rest of the path as it is written.
bool RootLinuxPath(const std::wstring& open, std::string* linux) {
  if (LinuxPathOf(open, linux)) return true;
  const std::wstring prefix = L"\\\\?\\";
  if (open.compare(0, prefix.size(), prefix) != 0 || open.size() < prefix.size() + 3 ||
      open[prefix.size() + 1] != L':' || open[prefix.size() + 2] != L'\\') {
    return false;
  }
  std::string drive;
  if (!LinuxPathOf(open.substr(0, prefix.size() + 3), &drive)) return false;
  std::string rest = ToUtf8(open.substr(prefix.size() + 3));
  for (char& c : rest) {
    if (c == '\\') c = '/';
  }
  *linux = JoinLinux(drive, rest);
  return true;
}

class Walker {
 public:
  void AddRoot(const std::wstring& given) {
    const std::wstring shown = FullPath(given);
    const std::wstring open = ExtendedPath(shown);
    std::string linux;
    if (RootLinuxPath(open, &linux) && linux.size() >= kLinuxPathLimit) {
      // Wine would hand the whole path to Linux, which refuses it: go by the Linux path.
      AddLinuxRoot(shown, linux);
      return;
    }
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    if (::GetFileAttributesExW(open.c_str(), GetFileExInfoStandard, &attributes)) {
      if (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        WalkFolder({shown, open, linux}, FileIdentity());
      } else {
        AddRootFile(shown, open, linux);
      }
      return;
    }
    const DWORD error = ::GetLastError();
    // A Unix name that Win32 rejects: find it in its folder's listing and open it by a form
    // that works.
    if (error == ERROR_INVALID_NAME && AddByListing(shown)) return;
    AddError(shown, linux, OpenFailureReason(linux, error));
  }

  std::vector<WalkEntry> Take() { return std::move(entries_); }

 private:
  struct Frame {
    FolderPath path;
    std::vector<Child> children;
    size_t next = 0;
  };

  void AddLinuxRoot(const std::wstring& shown, const std::string& linux) {
    LinuxKind kind = LinuxKind::kOther;
    uint64_t inode = 0;
    DWORD error = 0;
    if (!StatLinuxPath(linux, &kind, &inode, &error)) {
      AddError(shown, linux, error);
    } else if (kind == LinuxKind::kFolder) {
      WalkFolder({shown, std::wstring(), linux}, FileIdentity());
    } else {
      VxUniqueFile handle = OpenLinuxPath(linux, false, &error);
      AddHandleFile(shown, std::wstring(), linux, handle, error);
    }
  }

  void AddRootFile(const std::wstring& shown, const std::wstring& open, const std::string& linux) {
    // Only attributes are asked for: a device or pipe behind the name is not read here, and the
    // reader refuses it by its type.
    VxUniqueFile handle(::CreateFileW(open.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
    AddHandleFile(shown, open, linux, handle, ::GetLastError());
  }

  // A file known by an open handle of it (or the reason it did not open), with the identity the
  // handle reports.
  void AddHandleFile(const std::wstring& shown, const std::wstring& open, const std::string& linux,
                     const VxUniqueFile& handle, DWORD openError) {
    if (!handle.IsValid()) {
      AddError(shown, linux, OpenFailureReason(linux, openError));
      return;
    }
    HandleFacts facts;
    if (::GetFileType(handle.Get()) != FILE_TYPE_DISK || !QueryHandleFacts(handle.Get(), &facts)) {
      facts = HandleFacts();
    }
    AddFile(shown, open, linux, facts.size, facts.identity);
  }

  bool AddByListing(const std::wstring& shown) {
    const size_t cut = shown.find_last_of(L'\\');
    if (cut == std::wstring::npos || cut + 1 == shown.size()) return false;
    FolderPath parent{shown.substr(0, cut), ExtendedPath(shown.substr(0, cut)), std::string()};
    LinuxPathOf(parent.open, &parent.linux);
    const std::wstring leaf = shown.substr(cut + 1);
    std::vector<Child> children;
    DWORD error = 0;
    if (!ListChildren(parent, &children, &error, nullptr)) return false;
    for (const Child& child : children) {
      if (child.listed.name != leaf) continue;
      AddChild(parent, child);
      return true;
    }
    return false;
  }

  // One entry of a folder being walked: a file, a folder to enter, or an entry with its reason.
  void AddChild(const FolderPath& folder, const Child& child) {
    const std::wstring shown = Join(folder.shown, child.listed.name);
    const std::string linux = JoinLinux(folder.linux, child.linuxName);
    std::wstring open;
    if (child.error) {
      AddError(shown, linux, child.error);
    } else if (IsFolder(child.listed) && IsLink(child.listed)) {
      // Folder links are not followed: what they lead to is walked where it really lives.
      AddError(shown, linux, kErrorFolderLink);
    } else if (!ChildOpenPath(folder, child, &open)) {
      AddError(shown, linux, kErrorNameNotOpenable);
    } else if (IsFolder(child.listed)) {
      Enter({shown, open, linux}, child.listed.identity);
    } else if (IsLink(child.listed)) {
      // A file link's listed identity is the link's own, not that of the file it opens: the
      // link is opened for its file's identity, so a second name of a file is known as such.
      DWORD error = 0;
      if (open.empty()) {
        VxUniqueFile handle = OpenLinuxPath(linux, false, &error);
        AddHandleFile(shown, open, linux, handle, error);
      } else {
        AddRootFile(shown, open, linux);
      }
    } else {
      AddFile(shown, open, linux, child.listed.size, child.listed.identity);
    }
  }

  void AddFile(const std::wstring& shown, const std::wstring& open, const std::string& linux, uint64_t size,
               const FileIdentity& identity) {
    WalkEntry entry;
    entry.path = shown;
    entry.linuxPath = linux;
    entry.openPath = open;
    entry.size = size;
    entry.identity = identity;
    if (identity.Known()) {
      auto first = firstName_.emplace(identity, entries_.size());
      if (!first.second) {
        const WalkEntry& earlier = entries_[first.first->second];
        // The same name reached twice is one line; another name of the same file is a line of
        // its own that points at the first.
        if (earlier.path == shown && earlier.linuxPath == linux) return;
        entry.sameAs = first.first->second;
      }
    }
    entries_.push_back(std::move(entry));
  }

  void AddError(const std::wstring& path, const std::string& linux, DWORD error) {
    WalkEntry entry;
    entry.path = path;
    entry.linuxPath = linux;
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
    if (!ListChildren(folder, &frame.children, &error, listed.Known() ? nullptr : &own)) {
      AddError(folder.shown, folder.linux, error);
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
      const Child child = top.children[top.next++];
      const FolderPath folder = top.path;
      AddChild(folder, child);  // may grow stack_: `top` is not used after this
    }
  }

  std::vector<WalkEntry> entries_;
  std::map<FileIdentity, size_t> firstName_;  // each file's first entry
  std::set<FileIdentity> visitedFolders_;     // every folder walked once: a link back to one adds nothing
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
