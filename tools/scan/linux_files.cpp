#include "tools/scan/linux_files.h"

#include <winternl.h>

#include <cstring>

#include "foundation/get_function.h"
#include "tools/scan/win_text.h"

namespace Vx {
namespace Scan {
namespace {

// The i386 Linux system call numbers and flags used here (the kernel's own ABI, stable).
constexpr long kSysClose = 6;
constexpr long kSysFcntl64 = 221;
constexpr long kSysGetdents64 = 220;
constexpr long kSysOpenat = 295;
constexpr long kSysFstatat64 = 300;
constexpr long kAtFdCwd = -100;
constexpr long kReadOnly = 0;
constexpr long kNonBlock = 0x800;
constexpr long kNoCtty = 0x100;
constexpr long kLargeFile = 0x8000;
constexpr long kDirectory = 0x10000;
constexpr long kCloseOnExec = 0x80000;
constexpr long kPathOnly = 0x200000;
constexpr long kSetFlags = 4;  // F_SETFL

// errno values met when opening and listing.
constexpr long kNoEntry = 2, kNoDevice = 6, kNoAccess = 13, kNotPermitted = 1, kNotFolder = 20,
               kIsFolder = 21, kTooManyOpen = 24, kNameTooLong = 36, kLoop = 40, kNoDeviceNode = 19,
               kOutOfMemory = 12;

// i386 struct stat64 as the kernel writes it (4-byte alignment of 64-bit fields, 96 bytes).
constexpr size_t kStatBytes = 96;
constexpr size_t kStatModeOffset = 16;
constexpr size_t kStatInodeOffset = 88;
constexpr size_t kStatSizeOffset = 44;
constexpr uint32_t kModeTypeMask = 0170000, kModeFile = 0100000, kModeFolder = 0040000, kModeLink = 0120000;

// One Linux system call; the result is the value or -errno.
long Call(long number, long a = 0, long b = 0, long c = 0, long d = 0) {
  long result;
  asm volatile("int $0x80" : "=a"(result) : "a"(number), "b"(a), "c"(b), "d"(c), "S"(d) : "memory");
  return result;
}

// Owner of one Linux file descriptor of this process.
class LinuxFd {
 public:
  explicit LinuxFd(long fd = -1) : fd_(fd) {}
  LinuxFd(LinuxFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  LinuxFd& operator=(LinuxFd&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  LinuxFd(const LinuxFd&) = delete;
  LinuxFd& operator=(const LinuxFd&) = delete;
  ~LinuxFd() { Close(); }
  bool IsValid() const { return fd_ >= 0; }
  long Get() const { return fd_; }

 private:
  void Close() {
    if (fd_ >= 0) Call(kSysClose, fd_);
    fd_ = -1;
  }
  long fd_;
};

DWORD ErrnoToError(long error) {
  switch (error) {
    case kNoEntry: return ERROR_FILE_NOT_FOUND;
    case kNotFolder: return ERROR_PATH_NOT_FOUND;
    case kNoAccess:
    case kNotPermitted: return ERROR_ACCESS_DENIED;
    case kLoop: return kErrorLinkLoop;
    case kNameTooLong: return ERROR_FILENAME_EXCED_RANGE;
    case kNoDevice:
    case kNoDeviceNode: return kErrorNotRegularFile;  // a socket, or a device with no driver
    case kIsFolder: return ERROR_DIRECTORY;
    case kTooManyOpen: return ERROR_TOO_MANY_OPEN_FILES;
    case kOutOfMemory: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_CANT_ACCESS_FILE;
  }
}

// Opens the folder that holds the part of `path` before `*rest`, part by part so that no single
// call gets more than the kernel's limit; `*rest` is left at the last part of the path, relative
// to the folder returned (kAtFdCwd stands for none: the path is short and absolute).
bool OpenParentFolder(const std::string& path, LinuxFd* folder, std::string* rest, DWORD* error) {
  *rest = path;
  long base = kAtFdCwd;
  while (rest->size() >= kLinuxPathLimit) {
    // The longest part of the path, ending at a separator, that one call takes.
    size_t cut = rest->rfind('/', kLinuxPathLimit - 2);
    if (cut == std::string::npos || cut == 0) {
      *error = ERROR_FILENAME_EXCED_RANGE;
      return false;
    }
    const std::string part = rest->substr(0, cut);
    const long fd = Call(kSysOpenat, base, reinterpret_cast<long>(part.c_str()),
                         kPathOnly | kDirectory | kCloseOnExec);
    if (fd < 0) {
      *error = ErrnoToError(-fd);
      return false;
    }
    *folder = LinuxFd(fd);
    base = fd;
    *rest = rest->substr(cut + 1);
  }
  return true;
}

using FdToHandleFn = LONG(CDECL*)(int fd, unsigned int access, unsigned int attributes, HANDLE* handle);
using HostVersionFn = void(CDECL*)(const char** sysname, const char** release);

FdToHandleFn FdToHandle() {
  static const FdToHandleFn function =
      VxGetFunction<FdToHandleFn>(::GetModuleHandleW(L"ntdll.dll"), "wine_server_fd_to_handle");
  return function;
}

using UnixNameFn = char*(CDECL*)(LPCWSTR);

UnixNameFn UnixName() {
  static const UnixNameFn function =
      VxGetFunction<UnixNameFn>(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
  return function;
}

bool OnLinux() {
  const HostVersionFn hostVersion =
      VxGetFunction<HostVersionFn>(::GetModuleHandleW(L"ntdll.dll"), "wine_get_host_version");
  if (!hostVersion) return false;
  const char* system = nullptr;
  const char* release = nullptr;
  hostVersion(&system, &release);
  return system && std::strcmp(system, "Linux") == 0;
}

}  // namespace

bool LinuxFilesAvailable() {
  static const bool available = OnLinux() && FdToHandle() && UnixName();
  return available;
}

bool LinuxPathOf(const std::wstring& windowsPath, std::string* linuxPath) {
  if (!LinuxFilesAvailable()) return false;
  char* name = UnixName()(windowsPath.c_str());
  if (!name) return false;
  *linuxPath = name;
  ::HeapFree(::GetProcessHeap(), 0, name);
  while (linuxPath->size() > 1 && linuxPath->back() == '/') linuxPath->pop_back();
  return !linuxPath->empty() && (*linuxPath)[0] == '/';
}

bool ListLinuxFolder(const std::string& path, std::vector<LinuxEntry>* entries, DWORD* error) {
  LinuxFd parent;
  std::string rest;
  if (!OpenParentFolder(path, &parent, &rest, error)) return false;
  const long fd = Call(kSysOpenat, parent.IsValid() ? parent.Get() : kAtFdCwd, reinterpret_cast<long>(rest.c_str()),
                       kReadOnly | kDirectory | kLargeFile | kCloseOnExec);
  if (fd < 0) {
    *error = ErrnoToError(-fd);
    return false;
  }
  LinuxFd folder(fd);
  // Records: u64 inode, s64 offset, u16 record length, u8 type, the name and its NUL.
  std::vector<uint64_t> buffer(8192);
  for (;;) {
    const long bytes = Call(kSysGetdents64, folder.Get(), reinterpret_cast<long>(buffer.data()),
                            static_cast<long>(buffer.size() * sizeof(uint64_t)));
    if (bytes < 0) {
      *error = ErrnoToError(-bytes);
      return false;
    }
    if (bytes == 0) return true;
    const char* at = reinterpret_cast<const char*>(buffer.data());
    const char* end = at + bytes;
    while (at + 19 < end) {
      uint64_t inode;
      uint16_t length;
      std::memcpy(&inode, at, sizeof(inode));
      std::memcpy(&length, at + 16, sizeof(length));
      if (length < 20 || at + length > end) break;
      const unsigned char type = static_cast<unsigned char>(at[18]);
      const char* name = at + 19;
      const size_t nameLength = strnlen(name, length - 19);
      LinuxEntry entry;
      entry.name.assign(name, nameLength);
      entry.inode = inode;
      entry.link = type == 10;  // DT_LNK
      if (entry.name != "." && entry.name != "..") entries->push_back(std::move(entry));
      at += length;
    }
  }
}

bool StatLinuxPath(const std::string& path, LinuxKind* kind, uint64_t* inode, DWORD* error, uint64_t* size) {
  LinuxFd parent;
  std::string rest;
  if (!OpenParentFolder(path, &parent, &rest, error)) return false;
  unsigned char stat[kStatBytes] = {};
  const long result = Call(kSysFstatat64, parent.IsValid() ? parent.Get() : kAtFdCwd,
                           reinterpret_cast<long>(rest.c_str()), reinterpret_cast<long>(stat), 0);
  if (result < 0) {
    // A name that is there but leads nowhere is a link to nothing.
    if (-result == kNoEntry) {
      unsigned char own[kStatBytes] = {};
      const long lresult = Call(kSysFstatat64, parent.IsValid() ? parent.Get() : kAtFdCwd,
                                reinterpret_cast<long>(rest.c_str()), reinterpret_cast<long>(own),
                                0x100 /* AT_SYMLINK_NOFOLLOW */);
      uint32_t mode = 0;
      std::memcpy(&mode, own + kStatModeOffset, sizeof(mode));
      if (lresult == 0 && (mode & kModeTypeMask) == kModeLink) {
        *error = kErrorDanglingLink;
        return false;
      }
    }
    *error = ErrnoToError(-result);
    return false;
  }
  uint32_t mode = 0;
  std::memcpy(&mode, stat + kStatModeOffset, sizeof(mode));
  std::memcpy(inode, stat + kStatInodeOffset, sizeof(*inode));
  if (size) std::memcpy(size, stat + kStatSizeOffset, sizeof(*size));
  const uint32_t type = mode & kModeTypeMask;
  *kind = type == kModeFile ? LinuxKind::kFile : type == kModeFolder ? LinuxKind::kFolder : LinuxKind::kOther;
  return true;
}

VxUniqueFile OpenLinuxPath(const std::string& path, bool folder, DWORD* error) {
  LinuxFd parent;
  std::string rest;
  if (!OpenParentFolder(path, &parent, &rest, error)) return VxUniqueFile();
  const long flags = folder ? kReadOnly | kDirectory | kLargeFile | kCloseOnExec
                            : kReadOnly | kNonBlock | kNoCtty | kLargeFile | kCloseOnExec;
  const long fd = Call(kSysOpenat, parent.IsValid() ? parent.Get() : kAtFdCwd, reinterpret_cast<long>(rest.c_str()), flags);
  if (fd < 0) {
    *error = ErrnoToError(-fd);
    return VxUniqueFile();
  }
  LinuxFd file(fd);
  // Opened without waiting; read as any file is (a pipe is refused by its type before a read).
  if (!folder) Call(kSysFcntl64, file.Get(), kSetFlags, kLargeFile);
  HANDLE handle = nullptr;
  const unsigned int access = folder ? FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE
                                     : GENERIC_READ | SYNCHRONIZE;
  // The server keeps a copy of the descriptor; ours is closed by its owner.
  const LONG status = FdToHandle()(static_cast<int>(file.Get()), access, 0, &handle);
  if (status < 0 || !handle) {
    *error = ::RtlNtStatusToDosError(status);
    return VxUniqueFile();
  }
  return VxUniqueFile(handle);
}

DWORD OpenFailureReason(const std::string& linuxPath, DWORD error) {
  if (linuxPath.empty() || !LinuxFilesAvailable()) return error;
  LinuxKind kind = LinuxKind::kFile;
  uint64_t inode = 0;
  DWORD statError = 0;
  if (!StatLinuxPath(linuxPath, &kind, &inode, &statError)) {
    return statError == kErrorDanglingLink || statError == kErrorLinkLoop ? statError : error;
  }
  return kind == LinuxKind::kOther ? kErrorNotRegularFile : error;
}

bool IsUtf8(const std::string& bytes) {
  if (bytes.empty()) return true;
  return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr,
                               0) > 0;
}

}  // namespace Scan
}  // namespace Vx
