// One owning type per kind of Win32 resource, each one line of traits over VxScopedResource: a
// kernel handle (invalid value null: events, mutexes, processes, threads, mappings), a file handle
// (invalid value INVALID_HANDLE_VALUE), a loaded module and a mapped view. Owners of resources that
// only one part of the system uses put their traits beside that part: the BSTR owner with the COM
// values (hub/tencent/com_values.h), the WinINet handle owner with the transport
// (cloud/transport/web_handle.h).
//
// Typical use:
//   Vx::VxUniqueHandle mapping(::OpenFileMappingW(...));
//   if (!mapping.IsValid()) return false;
//
// Owners are movable, never copyable; closing keeps the thread's last-error value so that a caller
// can still read the error of the call that failed before the owner went out of scope.
// Not thread-safe: one owner belongs to one thread at a time.
#pragma once

#include <windows.h>

#include <utility>

namespace Vx {

template <typename Traits>
class VxScopedResource {
 public:
  using Type = typename Traits::Type;

  VxScopedResource() noexcept : value_(Traits::Invalid()) {}
  explicit VxScopedResource(Type value) noexcept : value_(value) {}
  VxScopedResource(VxScopedResource&& other) noexcept : value_(other.Take()) {}
  VxScopedResource& operator=(VxScopedResource&& other) noexcept {
    if (this != &other) Reset(other.Take());
    return *this;
  }
  VxScopedResource(const VxScopedResource&) = delete;
  VxScopedResource& operator=(const VxScopedResource&) = delete;
  ~VxScopedResource() { Close(); }

  bool IsValid() const noexcept { return value_ != Traits::Invalid(); }
  Type Get() const noexcept { return value_; }

  // Gives up ownership without closing.
  [[nodiscard]] Type Take() noexcept {
    Type value = value_;
    value_ = Traits::Invalid();
    return value;
  }

  // Closes what is held (if anything) and takes ownership of `value`.
  void Reset(Type value = Traits::Invalid()) noexcept {
    if (value_ == value) return;
    Close();
    value_ = value;
  }

  void Close() noexcept {
    if (!IsValid()) return;
    const DWORD last_error = ::GetLastError();
    Traits::Close(value_);
    value_ = Traits::Invalid();
    ::SetLastError(last_error);
  }

 private:
  Type value_;
};

struct VxKernelHandleTraits {
  using Type = HANDLE;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type h) noexcept { ::CloseHandle(h); }
};

struct VxFileHandleTraits {
  using Type = HANDLE;
  static Type Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void Close(Type h) noexcept { ::CloseHandle(h); }
};

struct VxModuleTraits {
  using Type = HMODULE;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type h) noexcept { ::FreeLibrary(h); }
};

struct VxMappedViewTraits {
  using Type = void*;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type p) noexcept { ::UnmapViewOfFile(p); }
};

using VxUniqueHandle = VxScopedResource<VxKernelHandleTraits>;  // events, mutexes, processes, threads, mappings
using VxUniqueFile = VxScopedResource<VxFileHandleTraits>;      // files
using VxUniqueModule = VxScopedResource<VxModuleTraits>;
using VxUniqueView = VxScopedResource<VxMappedViewTraits>;

}  // namespace Vx
