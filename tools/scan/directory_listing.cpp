/*
 * Opens a folder once and drains its records in batches of up to 64 KiB, appending each to the
 * caller's vector as a ListedEntry. The outer loop fetches batches until the system reports no
 * more files; the inner one follows the record offsets within a batch. Entries already appended
 * stay in the vector when a later batch fails.
 */
#include "tools/scan/directory_listing.h"

#include "foundation/scoped_handle.h"

namespace Vx {
namespace Scan {
namespace {

constexpr DWORD kListingBytes = 64 * 1024;

}  // namespace

bool ListDirectory(const std::wstring& openPath, std::vector<ListedEntry>* entries, DWORD* error,
                   FileIdentity* identity) {
  // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS.
  VxUniqueFile folder(::CreateFileW(openPath.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder.IsValid()) {
    *error = ::GetLastError();
    return false;
  }
  // A failed query leaves the caller's identity untouched and does not fail the listing.
  if (identity) {
    HandleFacts facts;
    if (QueryHandleFacts(folder.Get(), &facts)) *identity = facts.identity;
  }
  // The records hold 64-bit fields: keep the buffer 8-byte aligned.
  std::vector<uint64_t> buffer(kListingBytes / sizeof(uint64_t));
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!::GetFileInformationByHandleEx(folder.Get(), kind, buffer.data(), kListingBytes)) {
      const DWORD last = ::GetLastError();
      if (last == ERROR_NO_MORE_FILES) return true;
      *error = last;
      return false;
    }
    // Only the first call may use the restart class, or the first batch would come back for ever.
    kind = FileIdBothDirectoryInfo;
    const char* at = reinterpret_cast<const char*>(buffer.data());
    for (;;) {
      const FILE_ID_BOTH_DIR_INFO* record = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
      // FileNameLength counts bytes and the name has no terminator: 10 bytes give 5 characters.
      std::wstring name(record->FileName, record->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        ListedEntry entry;
        entry.name = std::move(name);
        entry.shortName.assign(record->ShortName, record->ShortNameLength / sizeof(wchar_t));
        entry.attributes = record->FileAttributes;
        entry.size = static_cast<uint64_t>(record->EndOfFile.QuadPart);
        entry.identity.index = static_cast<uint64_t>(record->FileId.QuadPart);
        entry.identity.created = record->CreationTime.QuadPart;
        entries->push_back(std::move(entry));
      }
      if (record->NextEntryOffset == 0) break;
      at += record->NextEntryOffset;
    }
  }
}

}  // namespace Scan
}  // namespace Vx
