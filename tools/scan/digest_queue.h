// The scan's list of files to read and their digests, in one block of memory that reader
// processes map as well as the scan's own reading threads use: each reader claims the next file
// with one interlocked increment, reads it and writes its digest into that file's result slot.
// Nothing per file goes through the kernel (under Wine, the wineserver), so the readers scale with
// processes, which reading inside one process does not.
//
//   DigestQueue queue;
//   queue.Build(entries);                       // the scan process: paths, identities, walk errors
//   ServeDigestQueue(&queue, slot, &buffer, wake);  // any reader: claims and reads until done
//   if (queue.Done(i)) FileDigest d = queue.Result(i);
//
// The block is a page-file mapping when one can be made (Shareable()), otherwise process memory.
// The layout below is the contract between the scan and its reader processes (the same program);
// a reader checks the header and every name's bounds against its view before it trusts them.
// Thread and process contract: the names and identities are written once before any reader
// starts; a result is written only by the reader that claimed it and published by its `state`.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/scoped_handle.h"
#include "tools/scan/file_digest.h"
#include "tools/scan/file_walker.h"

namespace Vx {
namespace Scan {

namespace DigestQueueLayout {

constexpr uint32_t kMagic = 0x51445856;  // "VXDQ"
constexpr uint32_t kVersion = 2;
// Reader slots: the scan's own threads and every reader process, each with one.
constexpr uint32_t kMaxSlots = 16;
constexpr LONG kIdle = -1;

#pragma pack(push, 1)
struct Header {
  uint32_t magic;
  uint32_t version;
  uint32_t entryCount;
  uint32_t namesChars;      // UTF-16 units in the name pool
  uint64_t blockBytes;      // the whole block: header, entries, results, names
  uint32_t entriesOffset;   // from the start of the block
  uint32_t resultsOffset;
  uint32_t namesOffset;
  volatile LONG next;       // the next index a reader claims (grows past entryCount at the end)
  volatile LONG stop;       // non-zero: readers claim nothing more
  volatile LONG waitingFor; // the index the scan waits for, or kIdle
  uint32_t linuxBytes;      // bytes in the Linux path pool
  uint32_t linuxOffset;     // the Linux path pool, after the name pool
  volatile LONG64 bytesDone;         // bytes hashed so far over all readers
  volatile LONG slots[kMaxSlots];    // the index each reader is on, or kIdle
};
struct Entry {
  uint32_t nameOffset;  // in UTF-16 units from the name pool's start
  uint32_t nameChars;
  uint64_t fileIndex;   // identity as listed (0: unknown)
  int64_t created;
  uint32_t walkError;   // non-zero: handed back unread
  uint32_t linuxPathOffset;  // in bytes from the Linux path pool's start
  uint32_t linuxPathBytes;   // 0: the file is opened by its name alone
  uint32_t reserved;
};
struct Result {
  volatile LONG state;  // 0 pending, 1 written
  uint32_t ok;
  uint8_t digest[16];
  uint64_t size;
  uint32_t error;
  uint32_t reserved;
};
#pragma pack(pop)

static_assert(sizeof(Header) == 128, "queue header size");
static_assert(offsetof(Header, entriesOffset) == 24, "entriesOffset");
static_assert(offsetof(Header, next) == 36, "next");
static_assert(offsetof(Header, waitingFor) == 44, "waitingFor");
static_assert(offsetof(Header, linuxBytes) == 48 && offsetof(Header, linuxOffset) == 52, "Linux path pool");
static_assert(offsetof(Header, bytesDone) == 56, "bytesDone: 8-aligned for the interlocked add");
static_assert(offsetof(Header, slots) == 64, "slots");
static_assert(sizeof(Entry) == 40, "entry size");
static_assert(offsetof(Entry, fileIndex) == 8 && offsetof(Entry, walkError) == 24 &&
                  offsetof(Entry, linuxPathOffset) == 28 && offsetof(Entry, linuxPathBytes) == 32,
              "entry fields");
static_assert(sizeof(Result) == 40, "result size");
static_assert(offsetof(Result, digest) == 8 && offsetof(Result, size) == 24 && offsetof(Result, error) == 32,
              "result fields");

}  // namespace DigestQueueLayout

class DigestQueue {
 public:
  DigestQueue() = default;
  DigestQueue(const DigestQueue&) = delete;
  DigestQueue& operator=(const DigestQueue&) = delete;

  // Lays out `entries` (their open paths, Linux paths, listed identities and walk errors). False
  // when the list cannot be held (more than 2^31 files or 2 GiB of names, or no memory).
  bool Build(const std::vector<WalkEntry>& entries);

  // A reader process's side: maps the scan's block by its handle and checks it. False when the
  // handle is not a block of this layout or a name or Linux path lies outside its pool.
  bool Attach(HANDLE mapping);

  // The page-file mapping behind the block (null when it lives in process memory).
  HANDLE Mapping() const { return mapping_.Get(); }
  bool Shareable() const { return mapping_.IsValid(); }

  size_t Size() const { return count_; }
  std::wstring OpenPath(size_t index) const;
  std::string LinuxPath(size_t index) const;
  // Everything the reading of entry `index` needs (DigestFile's argument).
  FileLocation Location(size_t index) const;
  FileIdentity Listed(size_t index) const;
  DWORD WalkError(size_t index) const { return entries_[index].walkError; }

  // Readers: the next unclaimed index, or Size() when none is left or the scan asked to stop.
  size_t Claim();
  void SetSlot(unsigned slot, LONG index);
  LONG Slot(unsigned slot) const;
  void AddBytes(uint64_t bytes);
  // Publishes `digest` for `index`; true when the scan was waiting for exactly this index.
  bool Complete(size_t index, const FileDigest& digest);

  // The scan's side.
  bool Done(size_t index) const;
  FileDigest Result(size_t index) const;
  void WaitFor(LONG index);  // kIdle: waiting for nothing
  void Stop();
  bool Stopping() const;
  uint64_t BytesDone() const;
  size_t Claimed() const;

 private:
  bool Place(void* block);

  VxUniqueHandle mapping_;
  VxUniqueView view_;
  std::vector<uint64_t> memory_;  // the block when no mapping could be made (8-aligned)
  DigestQueueLayout::Header* header_ = nullptr;
  const DigestQueueLayout::Entry* entries_ = nullptr;
  DigestQueueLayout::Result* results_ = nullptr;
  const wchar_t* names_ = nullptr;
  const char* linuxPaths_ = nullptr;
  size_t count_ = 0;
};

// Reads files from `queue` until none is left to claim, in reader slot `slot`, setting `wake`
// when it completes the index the scan waits for. Never throws: a file that cannot be read (or
// whose reading ran out of memory) gets its error as its result.
void ServeDigestQueue(DigestQueue* queue, unsigned slot, ReadBuffer* buffer, HANDLE wake);

}  // namespace Scan
}  // namespace Vx
