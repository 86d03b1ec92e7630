/*
 * Lays out one contiguous block of header, entries, results, UTF-16 names and Linux path bytes,
 * then runs a claim-and-answer protocol over it without locks. Build fills a new block and Attach
 * checks a mapped one; both end in Place, which sets the pointers the other methods use. Readers
 * loop through Claim, SetSlot and Complete in ServeDigestQueue, while the consumer calls WaitFor,
 * then Done, then Result. Once readers run, the shared counters and flags are touched only through
 * interlocked calls.
 */
#include "tools/scan/digest_queue.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace Vx {
namespace Scan {

using namespace DigestQueueLayout;

namespace {

// Claims run past the end once per reader, so the count keeps room below LONG's limit.
constexpr uint64_t kMaxEntries = 0x7FFFFF00u;
// Offsets are 32-bit and a 32-bit process maps less than this anyway.
constexpr uint64_t kMaxBlockBytes = 0x7FFF0000u;

// The 64-bit sum cannot wrap before the callers compare it with the limits. Two entries with 30
// name units and 10 Linux path bytes take 128 + 80 + 80 + 60 + 10 = 358 bytes.
uint64_t BlockBytes(uint64_t count, uint64_t namesChars, uint64_t linuxBytes) {
  return sizeof(Header) + count * sizeof(Entry) + count * sizeof(DigestQueueLayout::Result) +
         namesChars * sizeof(wchar_t) + linuxBytes;
}

}  // namespace

// An empty list succeeds with a block that is only the header. On failure Place is not reached, so
// a fresh queue keeps a Size() of 0.
bool DigestQueue::Build(const std::vector<WalkEntry>& entries) {
  uint64_t namesChars = 0;
  uint64_t linuxBytes = 0;
  for (const WalkEntry& entry : entries) {
    namesChars += entry.openPath.size();
    linuxBytes += entry.linuxPath.size();
  }
  const uint64_t count = entries.size();
  const uint64_t bytes = BlockBytes(count, namesChars, linuxBytes);
  // Must come before the narrowing casts below: past this check the mapping size and every offset
  // and length fit in 32 bits.
  if (count > kMaxEntries || bytes > kMaxBlockBytes) return false;

  void* block = nullptr;
  mapping_.Reset(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      static_cast<DWORD>(bytes), nullptr));
  if (mapping_.IsValid()) {
    view_.Reset(::MapViewOfFile(mapping_.Get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
    if (view_.IsValid()) {
      block = view_.Get();
    } else {
      // Without this, Shareable() and Mapping() would offer a mapping that is not the block in
      // use.
      mapping_.Close();
    }
  }
  if (!block) {
    try {
      // Rounds up to whole 8-byte words, so 358 bytes take 45 words; the element type gives the
      // alignment that the 64-bit bytesDone needs.
      memory_.assign(static_cast<size_t>((bytes + 7) / 8), 0);
    } catch (...) {
      return false;
    }
    block = memory_.data();
  }

  Header* header = static_cast<Header*>(block);
  std::memset(header, 0, sizeof(Header));
  header->magic = kMagic;
  header->version = kVersion;
  header->entryCount = static_cast<uint32_t>(count);
  header->namesChars = static_cast<uint32_t>(namesChars);
  header->blockBytes = bytes;
  header->entriesOffset = sizeof(Header);
  header->resultsOffset = static_cast<uint32_t>(sizeof(Header) + count * sizeof(Entry));
  header->namesOffset = static_cast<uint32_t>(header->resultsOffset + count * sizeof(DigestQueueLayout::Result));
  header->linuxBytes = static_cast<uint32_t>(linuxBytes);
  header->linuxOffset = static_cast<uint32_t>(header->namesOffset + namesChars * sizeof(wchar_t));
  header->waitingFor = kIdle;
  // Zero is a real file index, so a slot left zeroed would look like a reader busy with the first
  // file.
  for (volatile LONG& slot : header->slots) slot = kIdle;

  unsigned char* base = static_cast<unsigned char*>(block);
  Entry* placed = reinterpret_cast<Entry*>(base + header->entriesOffset);
  wchar_t* names = reinterpret_cast<wchar_t*>(base + header->namesOffset);
  char* linuxPaths = reinterpret_cast<char*>(base + header->linuxOffset);
  uint32_t offset = 0;
  uint32_t linuxOffset = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const WalkEntry& entry = entries[i];
    Entry& out = placed[i];
    out.nameOffset = offset;
    out.nameChars = static_cast<uint32_t>(entry.openPath.size());
    out.fileIndex = entry.identity.index;
    out.created = entry.identity.created;
    out.walkError = entry.error;
    out.linuxPathOffset = linuxOffset;
    out.linuxPathBytes = static_cast<uint32_t>(entry.linuxPath.size());
    out.reserved = 0;
    std::copy(entry.openPath.begin(), entry.openPath.end(), names + offset);
    offset += out.nameChars;
    std::copy(entry.linuxPath.begin(), entry.linuxPath.end(), linuxPaths + linuxOffset);
    linuxOffset += out.linuxPathBytes;
  }
  // The results start zeroed (pending): the mapping and the vector are both zero-filled.
  return Place(block);
}

bool DigestQueue::Attach(HANDLE mapping) {
  view_.Reset(::MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
  if (!view_.IsValid()) return false;
  MEMORY_BASIC_INFORMATION region = {};
  if (::VirtualQuery(view_.Get(), &region, sizeof(region)) != sizeof(region)) return false;
  // RegionSize counts whole pages: with 4096-byte pages a 358-byte block shows as 4096. Hence the
  // block may be smaller than the view, while blockBytes must match the computed size exactly.
  const uint64_t viewBytes = region.RegionSize;
  if (viewBytes < sizeof(Header)) return false;
  const Header* header = static_cast<const Header*>(view_.Get());
  if (header->magic != kMagic || header->version != kVersion) return false;
  const uint64_t count = header->entryCount;
  const uint64_t bytes = BlockBytes(count, header->namesChars, header->linuxBytes);
  if (count > kMaxEntries || header->blockBytes != bytes || bytes > viewBytes) return false;
  if (header->entriesOffset != sizeof(Header) ||
      header->resultsOffset != sizeof(Header) + count * sizeof(Entry) ||
      header->namesOffset != header->resultsOffset + count * sizeof(DigestQueueLayout::Result) ||
      header->linuxOffset != header->namesOffset + static_cast<uint64_t>(header->namesChars) * sizeof(wchar_t)) {
    return false;
  }
  const Entry* entries =
      reinterpret_cast<const Entry*>(static_cast<const unsigned char*>(view_.Get()) + header->entriesOffset);
  // OpenPath and LinuxPath index the pools without checks of their own and rely on this loop. The
  // sums are widened first: in 32 bits, offset 0xFFFFFFFF plus length 2 would wrap to 1 and pass.
  for (uint64_t i = 0; i < count; ++i) {
    if (static_cast<uint64_t>(entries[i].nameOffset) + entries[i].nameChars > header->namesChars) return false;
    if (static_cast<uint64_t>(entries[i].linuxPathOffset) + entries[i].linuxPathBytes > header->linuxBytes) {
      return false;
    }
  }
  return Place(view_.Get());
}

// The block holds offsets rather than pointers because each process may map it at a different
// address. The offsets are used as they are, so Attach calls this only after its checks.
bool DigestQueue::Place(void* block) {
  unsigned char* base = static_cast<unsigned char*>(block);
  header_ = static_cast<Header*>(block);
  entries_ = reinterpret_cast<const Entry*>(base + header_->entriesOffset);
  results_ = reinterpret_cast<DigestQueueLayout::Result*>(base + header_->resultsOffset);
  names_ = reinterpret_cast<const wchar_t*>(base + header_->namesOffset);
  linuxPaths_ = reinterpret_cast<const char*>(base + header_->linuxOffset);
  count_ = header_->entryCount;
  return true;
}

std::wstring DigestQueue::OpenPath(size_t index) const {
  const Entry& entry = entries_[index];
  // The pool stores names back to back without terminators; the length alone ends each one.
  return std::wstring(names_ + entry.nameOffset, entry.nameChars);
}

std::string DigestQueue::LinuxPath(size_t index) const {
  const Entry& entry = entries_[index];
  return std::string(linuxPaths_ + entry.linuxPathOffset, entry.linuxPathBytes);
}

FileLocation DigestQueue::Location(size_t index) const {
  return FileLocation{OpenPath(index), LinuxPath(index), Listed(index)};
}

FileIdentity DigestQueue::Listed(size_t index) const {
  FileIdentity identity;
  identity.index = entries_[index].fileIndex;
  identity.created = entries_[index].created;
  return identity;
}

// The increment hands each index to one reader only. With 3 files and two readers, the claims 0, 1
// and 2 are real, and the later 3 and 4 both come back as Size(). Stop takes effect here, so a
// file already claimed is still finished.
size_t DigestQueue::Claim() {
  if (Stopping()) return count_;
  const LONG claimed = ::InterlockedIncrement(&header_->next) - 1;
  if (claimed < 0 || static_cast<size_t>(claimed) >= count_) return count_;
  return static_cast<size_t>(claimed);
}

void DigestQueue::SetSlot(unsigned slot, LONG index) {
  if (slot < kMaxSlots) ::InterlockedExchange(&header_->slots[slot], index);
}

LONG DigestQueue::Slot(unsigned slot) const {
  // Exchanging kIdle for kIdle changes nothing, which makes this an atomic read. The other getters
  // use the same idiom, so even they need a writable view.
  return slot < kMaxSlots ? ::InterlockedCompareExchange(&header_->slots[slot], kIdle, kIdle) : kIdle;
}

void DigestQueue::AddBytes(uint64_t bytes) {
  ::InterlockedExchangeAdd64(&header_->bytesDone, static_cast<LONG64>(bytes));
}

// The plain fields must be written before `state`, or a consumer could see Done and copy a
// half-written digest.
bool DigestQueue::Complete(size_t index, const FileDigest& digest) {
  DigestQueueLayout::Result& out = results_[index];
  out.ok = digest.ok ? 1 : 0;
  std::copy(digest.digest, digest.digest + 16, out.digest);
  out.size = digest.size;
  out.error = digest.error;
  // The exchange publishes the fields above; the read of waitingFor after it pairs with WaitFor's
  // exchange before the scan's check of Done, so one of the two always sees the other.
  ::InterlockedExchange(&out.state, 1);
  return ::InterlockedCompareExchange(&header_->waitingFor, kIdle, kIdle) == static_cast<LONG>(index);
}

bool DigestQueue::Done(size_t index) const {
  return ::InterlockedCompareExchange(&results_[index].state, 0, 0) != 0;
}

// Does not look at `state` itself: call it only after Done has returned true for this index.
FileDigest DigestQueue::Result(size_t index) const {
  const DigestQueueLayout::Result& in = results_[index];
  FileDigest digest;
  digest.ok = in.ok != 0;
  std::copy(in.digest, in.digest + 16, digest.digest);
  digest.size = in.size;
  digest.error = in.error;
  return digest;
}

void DigestQueue::WaitFor(LONG index) { ::InterlockedExchange(&header_->waitingFor, index); }

void DigestQueue::Stop() { ::InterlockedExchange(&header_->stop, 1); }

bool DigestQueue::Stopping() const { return ::InterlockedCompareExchange(&header_->stop, 0, 0) != 0; }

uint64_t DigestQueue::BytesDone() const {
  // A plain 64-bit read in a 32-bit process could combine halves of two different totals.
  return static_cast<uint64_t>(::InterlockedCompareExchange64(&header_->bytesDone, 0, 0));
}

// Clamped because `next` runs past the end: 3 files with `next` at 5 give 3.
size_t DigestQueue::Claimed() const {
  const LONG next = ::InterlockedCompareExchange(&header_->next, 0, 0);
  return std::min(static_cast<size_t>(next < 0 ? 0 : next), count_);
}

void ServeDigestQueue(DigestQueue* queue, unsigned slot, ReadBuffer* buffer, HANDLE wake) {
  for (;;) {
    const size_t index = queue->Claim();
    if (index >= queue->Size()) return;
    // Set before the reading starts, so that if this reader's process ends midway, the slots of
    // the living readers show that none of them holds the file.
    queue->SetSlot(slot, static_cast<LONG>(index));
    FileDigest digest;
    if (const DWORD walkError = queue->WalkError(index)) {
      digest.error = walkError;
    } else {
      try {
        uint64_t counted = 0;
        digest = DigestFile(queue->Location(index), buffer, [&](uint64_t done) {
          // `done` is a running total for the file, so only the growth is added: reports of 100
          // and then 250 add 100 and 150.
          queue->AddBytes(done - counted);
          counted = done;
        });
      } catch (...) {
        // A claimed file always gets an answer, or the scan would wait for it for ever.
        digest = FileDigest();
        digest.error = ERROR_NOT_ENOUGH_MEMORY;
      }
    }
    // Signalled only for the file the scan waits for: an event per file would cost a round trip
    // to the kernel (the Wine server) for every file read.
    if (queue->Complete(index, digest) && wake) ::SetEvent(wake);
    // Cleared only after Complete; the other way round, an unanswered file would briefly appear to
    // have no reader.
    queue->SetSlot(slot, kIdle);
  }
}

}  // namespace Scan
}  // namespace Vx
