#include "tools/scan/file_identity.h"

#include <winternl.h>

#include <cstddef>

namespace Vx {
namespace Scan {
namespace {

// The file-level query classes of the native layer that are answered from the open file itself.
// Under Wine both come from an fstat of the handle's file descriptor, which the process caches
// after the first read, so they cost no request to the Wine server; the one class that gives times
// and size together (FileNetworkOpenInformation) looks the file's Unix name up in the server first,
// one request per query.
constexpr FILE_INFORMATION_CLASS kBasicInformation = static_cast<FILE_INFORMATION_CLASS>(4);
constexpr FILE_INFORMATION_CLASS kStandardInformation = static_cast<FILE_INFORMATION_CLASS>(5);

struct BasicInformation {
  LARGE_INTEGER creationTime;
  LARGE_INTEGER lastAccessTime;
  LARGE_INTEGER lastWriteTime;
  LARGE_INTEGER changeTime;
  ULONG fileAttributes;
};
static_assert(sizeof(BasicInformation) == 40, "FILE_BASIC_INFORMATION layout");
static_assert(offsetof(BasicInformation, changeTime) == 24, "FILE_BASIC_INFORMATION layout");
static_assert(offsetof(BasicInformation, fileAttributes) == 32, "FILE_BASIC_INFORMATION layout");

struct StandardInformation {
  LARGE_INTEGER allocationSize;
  LARGE_INTEGER endOfFile;
  ULONG numberOfLinks;
  BOOLEAN deletePending;
  BOOLEAN directory;
};
static_assert(sizeof(StandardInformation) == 24, "FILE_STANDARD_INFORMATION layout");
static_assert(offsetof(StandardInformation, endOfFile) == 8, "FILE_STANDARD_INFORMATION layout");
static_assert(offsetof(StandardInformation, directory) == 21, "FILE_STANDARD_INFORMATION layout");

bool Query(HANDLE handle, void* out, ULONG length, FILE_INFORMATION_CLASS kind) {
  IO_STATUS_BLOCK status;
  const NTSTATUS result = ::NtQueryInformationFile(handle, &status, out, length, kind);
  if (result >= 0) return true;
  ::SetLastError(::RtlNtStatusToDosError(result));
  return false;
}

}  // namespace

bool QueryFileState(HANDLE handle, HandleFacts* facts) {
  BasicInformation basic;
  StandardInformation standard;
  if (!Query(handle, &basic, sizeof(basic), kBasicInformation)) return false;
  if (!Query(handle, &standard, sizeof(standard), kStandardInformation)) return false;
  facts->identity.created = basic.creationTime.QuadPart;
  facts->size = static_cast<uint64_t>(standard.endOfFile.QuadPart);
  facts->lastWrite = basic.lastWriteTime.QuadPart;
  facts->changed = basic.changeTime.QuadPart;
  facts->attributes = basic.fileAttributes;
  if (standard.directory) facts->attributes |= FILE_ATTRIBUTE_DIRECTORY;
  return true;
}

bool QueryHandleFacts(HANDLE handle, HandleFacts* facts) {
  // The file-level queries of the native layer: GetFileInformationByHandle adds a volume query
  // that costs about a millisecond per file under Wine.
  FILE_INTERNAL_INFORMATION internal;
  if (!Query(handle, &internal, sizeof(internal), FileInternalInformation)) return false;
  if (!QueryFileState(handle, facts)) return false;
  facts->identity.index = static_cast<uint64_t>(internal.IndexNumber.QuadPart);
  return true;
}

}  // namespace Scan
}  // namespace Vx
