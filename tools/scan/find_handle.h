// Owner of a directory search started by FindFirstFileW/FindFirstFileExW (closed by FindClose).
// One owner per search; not thread-safe.
#pragma once

#include <windows.h>

#include "foundation/scoped_handle.h"

namespace Vx {
namespace Scan {

struct VxFindHandleTraits {
  using Type = HANDLE;
  static Type Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void Close(Type h) noexcept { ::FindClose(h); }
};
using VxUniqueFind = VxScopedResource<VxFindHandleTraits>;

}  // namespace Scan
}  // namespace Vx
