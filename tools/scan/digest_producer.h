// Hashes the walk's files ahead of the batches that need them: reading threads of its own and,
// for large scans, reader processes (copies of the scan program, reader_processes.h) take the
// files from one shared queue, each reader with one read buffer it keeps for every file, while
// the caller's thread waits for the host's answer to the batch before. The caller takes each
// file's digest by its index in the list.
//
//   Vx::Scan::DigestProducer producer(std::move(entries), 2, {ProgramPath(), 6});
//   producer.Start();
//   FileDigest digest = producer.Take(i, 200, [&] { showProgress(producer.BytesDone()); });
//
// Take and BytesDone may be called from one consumer thread while the readers run; the destructor
// asks the readers to stop after the file each is on, joins the threads and ends the processes.
// Entries that carry a walk error come back with that error, unread. A file whose reader process
// ended before answering is read again by Take itself, so every file gets an answer.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/event.h"
#include "foundation/ref_counted.h"
#include "foundation/thread.h"
#include "tools/scan/digest_queue.h"
#include "tools/scan/file_digest.h"
#include "tools/scan/file_walker.h"
#include "tools/scan/reader_processes.h"

namespace Vx {
namespace Scan {

// Reader processes to start beside the threads: `program` is the scan program (reader mode).
struct ReaderProcessPlan {
  std::wstring program;
  unsigned processes = 0;
};

class DigestProducer {
 public:
  // Keeps of `entries` only what reading needs.
  DigestProducer(std::vector<WalkEntry> entries, unsigned readers, ReaderProcessPlan processes = {});
  ~DigestProducer();
  DigestProducer(const DigestProducer&) = delete;
  DigestProducer& operator=(const DigestProducer&) = delete;

  // False when no reader could be started (Take then hashes on the caller's thread).
  bool Start();

  // Reader processes that started (0 when the plan asked for none or none could start).
  size_t ProcessCount() const { return processes_.Count(); }

  // The digest of entry `index`, waiting for it as long as it takes; `idle` (may be empty) is
  // called about every `sliceMs` while waiting.
  FileDigest Take(size_t index, DWORD sliceMs, const std::function<void()>& idle);

  // Bytes hashed so far over all files.
  uint64_t BytesDone() const;

 private:
  struct Target {
    FileLocation location;
    DWORD error = 0;
  };

  static unsigned ReaderMain(void* self);
  void ReadAll(unsigned slot);
  FileDigest ReadHere(size_t index);
  bool Orphaned(size_t index) const;

  DigestQueue queue_;
  std::vector<Target> unqueued_;     // the list when the queue could not hold it (read by Take)
  VxEvent progress_;                 // auto-reset: set when the file Take waits for is done
  std::atomic<unsigned> nextSlot_{0};
  std::atomic<uint64_t> bytesHere_{0};  // bytes hashed by Take itself
  unsigned readerCount_;
  ReaderProcessPlan plan_;
  std::unique_ptr<ReadBuffer> ownBuffer_;  // Take's own, for the files it reads itself
  std::vector<VxRefPtr<VxThread>> readers_;
  ReaderProcesses processes_;
  bool processesEnded_ = false;      // Take's: every reader process has been seen ended
};

}  // namespace Scan
}  // namespace Vx
