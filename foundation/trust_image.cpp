#include "foundation/trust_image.h"

#include "foundation/get_function.h"
#include "foundation/scoped_handle.h"

namespace Vx {
namespace {

// ntdll's comparison of two views: STATUS_SUCCESS when both map the same file.
using AreMappedFilesTheSameFn = LONG(NTAPI*)(PVOID imageAddress, PVOID fileAddress);
constexpr LONG kStatusSuccess = 0;
constexpr LONG kStatusNotSameDevice = static_cast<LONG>(0xC00000D4);

AreMappedFilesTheSameFn Comparison() {
  // ntdll is in every process from its first instruction: looked up, never loaded.
  return VxGetFunction<AreMappedFilesTheSameFn>(::GetModuleHandleW(L"ntdll.dll"),
                                                "NtAreMappedFilesTheSame");
}

}  // namespace

bool ImageIdentityAvailable() { return Comparison() != nullptr; }

VxImageMatch ImageIsFile(HMODULE module, HANDLE file) {
  const AreMappedFilesTheSameFn same = Comparison();
  if (!same || !module || !file || file == INVALID_HANDLE_VALUE) return VxImageMatch::kUnknown;
  // A read-only data view of the held file, one page long: enough for the platform to name the
  // file behind it.
  VxUniqueHandle mapping(::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping.IsValid()) return VxImageMatch::kUnknown;
  VxUniqueView view(::MapViewOfFile(mapping.Get(), FILE_MAP_READ, 0, 0, 1));
  if (!view.IsValid()) return VxImageMatch::kUnknown;
  const LONG status = same(reinterpret_cast<PVOID>(module), view.Get());
  if (status == kStatusSuccess) return VxImageMatch::kSame;
  if (status == kStatusNotSameDevice) return VxImageMatch::kDifferent;
  return VxImageMatch::kUnknown;
}

}  // namespace Vx
