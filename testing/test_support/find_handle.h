// Owner of a directory search started by FindFirstFileW/FindFirstFileExW (closed by FindClose),
// for the tests and benchmarks that walk folders. One owner per search; not thread-safe.
//
//   Vx::Testing::VxUniqueFind search(::FindFirstFileW((folder + L"*").c_str(), &found));
//   if (search.IsValid()) do { ... } while (::FindNextFileW(search.Get(), &found));
#pragma once

#include <windows.h>

#include "foundation/scoped_handle.h"

namespace Vx {
namespace Testing {

struct VxFindHandleTraits {
  using Type = HANDLE;
  static Type Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void Close(Type h) noexcept { ::FindClose(h); }
};
using VxUniqueFind = VxScopedResource<VxFindHandleTraits>;

}  // namespace Testing
}  // namespace Vx
