// Reader processes: copies of the scan program started in reader mode over the scan's digest
// queue. Opening and reading files scales with processes where it barely scales with threads of
// one process (under Wine most of all), so large scans read with several.
//
//   ReaderProcesses readers;
//   readers.Start(ProgramPath(), &queue, wake, firstSlot, 6);
//   ...                                      // readers claim files from the queue on their own
//   readers.Finish(5000);                    // after queue.Stop(): waits, then ends the rest
//
// A reader gets exactly three handles (the queue's mapping, the wake event and this process, to
// end with it) and no standard handles; all are in one job that ends them when its last handle
// closes, so no reader outlives the scan even when the scan itself is killed. The owner's thread
// only; the queue must outlive Finish.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "foundation/scoped_handle.h"
#include "tools/scan/digest_queue.h"

namespace Vx {
namespace Scan {

// The first argument that puts the scan program in reader mode; not an option a person types.
constexpr wchar_t kDigestReaderSwitch[] = L"--digest-reader";

class ReaderProcesses {
 public:
  ReaderProcesses() = default;
  ~ReaderProcesses();
  ReaderProcesses(const ReaderProcesses&) = delete;
  ReaderProcesses& operator=(const ReaderProcesses&) = delete;

  // Starts up to `count` readers of `program` over `queue` (which must be Shareable), in reader
  // slots firstSlot, firstSlot + 1, ...; returns how many started.
  unsigned Start(const std::wstring& program, DigestQueue* queue, HANDLE wake, unsigned firstSlot,
                 unsigned count);

  size_t Count() const { return readers_.size(); }
  unsigned SlotOf(size_t reader) const { return readers_[reader].slot; }
  bool HasEnded(size_t reader) const;
  bool AnyEnded() const;
  bool AllEnded() const;

  // Waits up to `milliseconds` for every reader to end, then ends the rest.
  void Finish(DWORD milliseconds);

 private:
  struct Reader {
    VxUniqueHandle process;
    unsigned slot = 0;
    mutable bool ended = false;  // once seen ended, not asked again
  };
  VxUniqueHandle job_;
  std::vector<Reader> readers_;
};

// The reader mode's body: `arguments` are what follows kDigestReaderSwitch (the three handle
// values and the slot). Returns the process's exit status: 0 when the queue was served, 2 when
// the arguments or the queue were not usable.
int RunDigestReader(const std::vector<std::wstring>& arguments);

// The scan program's own path (empty when it cannot be read).
std::wstring ProgramPath();

}  // namespace Scan
}  // namespace Vx
