#include "foundation/trust_load_path.h"

#include <cwchar>
#include <string>

namespace Vx {
namespace {

constexpr wchar_t kLongPrefix[] = L"\\\\?\\";
constexpr wchar_t kLongUncPrefix[] = L"\\\\?\\UNC\\";
constexpr size_t kLongPrefixLength = 4;
constexpr size_t kLongUncPrefixLength = 8;

// Where the folders of a full path begin: after "C:\" or after "\\server\share\"; 0 when the path
// has neither form.
size_t RootLength(const wchar_t* path) {
  if (path[0] && path[1] == L':' && path[2] == L'\\') return 3;
  if (path[0] != L'\\' || path[1] != L'\\') return 0;
  const wchar_t* server = path + 2;
  const wchar_t* afterServer = std::wcschr(server, L'\\');
  if (!afterServer || afterServer == server) return 0;
  const wchar_t* afterShare = std::wcschr(afterServer + 1, L'\\');
  if (!afterShare || afterShare == afterServer + 1) return 0;
  return static_cast<size_t>(afterShare - path) + 1;
}

}  // namespace

bool HasExtension(const wchar_t* path) {
  if (!path) return false;
  const wchar_t* name = std::wcsrchr(path, L'\\');
  name = name ? name + 1 : path;
  const wchar_t* dot = std::wcsrchr(name, L'.');
  return dot && dot != name && dot[1] != L'\0';
}

bool PathNamesHeldFile(const wchar_t* path, HANDLE held) {
  VxUniqueFile named(::CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE |
                                   FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr));
  BY_HANDLE_FILE_INFORMATION a;
  BY_HANDLE_FILE_INFORMATION b;
  return named.IsValid() && ::GetFileInformationByHandle(named.Get(), &a) &&
         ::GetFileInformationByHandle(held, &b) && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

bool LoadPathOfHeldFile(HANDLE held, const wchar_t* openedPath, wchar_t* loadPath) {
  loadPath[0] = L'\0';
  // Room for the longest path accepted plus the "\\?\UNC\" form the system reports it in.
  wchar_t named[kTrustPathBuffer + kLongUncPrefixLength];
  const DWORD capacity = static_cast<DWORD>(sizeof(named) / sizeof(named[0]));
  const DWORD length =
      ::GetFinalPathNameByHandleW(held, named, capacity, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);

  std::wstring plain;
  if (length == 0 || length >= capacity) {
    if (length != 0 || !openedPath) return false;
    plain = openedPath;
  } else if (std::wcsncmp(named, kLongUncPrefix, kLongUncPrefixLength) == 0) {
    plain = L"\\\\" + std::wstring(named + kLongUncPrefixLength, length - kLongUncPrefixLength);
  } else if (std::wcsncmp(named, kLongPrefix, kLongPrefixLength) == 0 && length > 6 &&
             named[5] == L':' && named[6] == L'\\') {
    plain.assign(named + kLongPrefixLength, length - kLongPrefixLength);
  } else {
    return false;  // a volume without a drive letter or share: no plain name to load it by
  }
  if (plain.size() > kTrustMaxPath || RootLength(plain.c_str()) == 0) return false;
  // The loader strips a trailing dot or space from a plain name; a real name ending so would load
  // another file.
  const wchar_t last = plain.back();
  if (last == L'.' || last == L' ' || !HasExtension(plain.c_str())) return false;
  std::wmemcpy(loadPath, plain.c_str(), plain.size() + 1);
  return true;
}

bool VxFolderHold::Hold(const wchar_t* fullPath) {
  folders_.clear();
  const size_t root = fullPath ? RootLength(fullPath) : 0;
  if (root == 0) return false;
  const std::wstring path(fullPath);
  for (size_t cut = path.find(L'\\', root); cut != std::wstring::npos;
       cut = path.find(L'\\', cut + 1)) {
    const std::wstring folder = path.substr(0, cut);
    // Listing access takes part in the sharing rules, so a rename (which needs delete access to
    // the folder) is refused while the folder is held. The link itself is opened, never its target.
    VxUniqueFile handle(::CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES |
                                          SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr));
    if (!handle.IsValid()) return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(handle.Get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return false;
    }
    // Wine opens a link's target even so and shows the link only in the attributes read by name.
    const DWORD named = ::GetFileAttributesW(folder.c_str());
    if (named == INVALID_FILE_ATTRIBUTES || (named & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return false;
    folders_.push_back(std::move(handle));
  }
  return true;
}

}  // namespace Vx
