#include "tools/scan/file_identity.h"

#include <winternl.h>

namespace Vx {
namespace Scan {
namespace {

// FileNetworkOpenInformation: times, size and attributes in one query.
constexpr FILE_INFORMATION_CLASS kNetworkOpenInformation = static_cast<FILE_INFORMATION_CLASS>(34);

struct NetworkOpenInformation {
  LARGE_INTEGER creationTime;
  LARGE_INTEGER lastAccessTime;
  LARGE_INTEGER lastWriteTime;
  LARGE_INTEGER changeTime;
  LARGE_INTEGER allocationSize;
  LARGE_INTEGER endOfFile;
  ULONG fileAttributes;
};

bool Query(HANDLE handle, void* out, ULONG length, FILE_INFORMATION_CLASS kind) {
  IO_STATUS_BLOCK status;
  const NTSTATUS result = ::NtQueryInformationFile(handle, &status, out, length, kind);
  if (result >= 0) return true;
  ::SetLastError(::RtlNtStatusToDosError(result));
  return false;
}

}  // namespace

bool QueryFileState(HANDLE handle, HandleFacts* facts) {
  NetworkOpenInformation open;
  if (!Query(handle, &open, sizeof(open), kNetworkOpenInformation)) return false;
  facts->identity.created = open.creationTime.QuadPart;
  facts->size = static_cast<uint64_t>(open.endOfFile.QuadPart);
  facts->lastWrite = open.lastWriteTime.QuadPart;
  facts->changed = open.changeTime.QuadPart;
  facts->attributes = open.fileAttributes;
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
