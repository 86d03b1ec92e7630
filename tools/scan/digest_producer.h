// Hashes the walk's files ahead of the batches that need them: reading threads of its own take
// the files in list order, each with one read buffer it keeps for every file, while the caller's
// thread waits for the host's answer to the batch before. The caller takes each file's digest by
// its index in the list.
//
//   Vx::Scan::DigestProducer producer(std::move(entries), 2);
//   producer.Start();
//   FileDigest digest = producer.Take(i, 200, [&] { showProgress(producer.BytesDone()); });
//
// Take and BytesDone may be called from one consumer thread while the readers run; the destructor
// asks the readers to stop after the file each is on and joins them. Entries that carry a walk
// error come back with that error, unread.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/critical_section.h"
#include "foundation/event.h"
#include "foundation/ref_counted.h"
#include "foundation/thread.h"
#include "tools/scan/file_digest.h"
#include "tools/scan/file_walker.h"

namespace Vx {
namespace Scan {

class DigestProducer {
 public:
  // Keeps of `entries` only what reading needs.
  DigestProducer(std::vector<WalkEntry> entries, unsigned readers);
  ~DigestProducer();
  DigestProducer(const DigestProducer&) = delete;
  DigestProducer& operator=(const DigestProducer&) = delete;

  // False when no reading thread could be started (Take then hashes on the caller's thread).
  bool Start();

  // The digest of entry `index`, waiting for it as long as it takes; `idle` (may be empty) is
  // called about every `sliceMs` while waiting.
  FileDigest Take(size_t index, DWORD sliceMs, const std::function<void()>& idle);

  // Bytes hashed so far over all files.
  uint64_t BytesDone() const { return bytesDone_.load(std::memory_order_relaxed); }

 private:
  struct Target {
    FileLocation location;
    DWORD error = 0;
  };

  static unsigned ReaderMain(void* self);
  void ReadAll();
  FileDigest Compute(size_t index, ReadBuffer* buffer);

  std::vector<Target> targets_;
  std::vector<FileDigest> digests_;  // guarded by lock_ until done_[i]
  static constexpr size_t kNobody = static_cast<size_t>(-1);
  std::vector<char> done_;           // guarded by lock_
  size_t waitingFor_ = kNobody;      // guarded by lock_: the index Take waits for
  VxCriticalSection lock_;
  VxEvent progress_;                 // auto-reset: set when the file Take waits for is done
  std::atomic<size_t> next_{0};      // the next index a reader claims
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> bytesDone_{0};
  unsigned readerCount_;
  std::unique_ptr<ReadBuffer> ownBuffer_;  // Take's own when no reader started
  std::vector<VxRefPtr<VxThread>> readers_;
};

}  // namespace Scan
}  // namespace Vx
