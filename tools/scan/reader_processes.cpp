/*
 * Starts child processes that take work from a shared digest queue, and holds both ends of that
 * arrangement. On the scan's side, Start duplicates the queue mapping, the wake handle and a
 * handle to its own process as inheritable, then passes their values and a slot number on each
 * child's command line. On the child's side, RunDigestReader parses them back, attaches to the
 * queue and serves its slot until the queue is done. A job object and a watch thread in the child
 * each tie the child's life to the scan's. Finish waits for the children and leaves the object
 * ready for another Start.
 */
#include "tools/scan/reader_processes.h"

#include <cwchar>
#include <memory>

#include "foundation/ref_counted.h"
#include "foundation/thread.h"

namespace Vx {
namespace Scan {
namespace {

// An inheritable copy of `source` for the readers about to start; closed once they have started.
VxUniqueHandle InheritableCopy(HANDLE source, DWORD access) {
  HANDLE copy = nullptr;
  // Zero access keeps the source's own rights; any other value replaces them, as with the
  // SYNCHRONIZE-only process handle.
  if (!::DuplicateHandle(::GetCurrentProcess(), source, ::GetCurrentProcess(), &copy, access, TRUE,
                         access ? 0 : DUPLICATE_SAME_ACCESS)) {
    return VxUniqueHandle();
  }
  return VxUniqueHandle(copy);
}

// The attribute list that gives a reader exactly the handles in `handles`.
class HandleList {
 public:
  // The attribute list stores a pointer to `handles`, not a copy, so the caller's array must
  // outlive this object.
  HandleList(HANDLE* handles, size_t count) {
    // The first call is expected to fail; it only reports the size needed.
    SIZE_T bytes = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &bytes);
    if (bytes == 0) return;
    storage_.reset(new char[bytes]);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &bytes)) return;
    // Set only after initialisation succeeds, so the destructor never deletes an uninitialised
    // list.
    list_ = list;
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                     count * sizeof(HANDLE), nullptr, nullptr)) {
      ::DeleteProcThreadAttributeList(list_);
      list_ = nullptr;
    }
  }
  ~HandleList() {
    if (list_) ::DeleteProcThreadAttributeList(list_);
  }
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST Get() const { return list_; }

 private:
  std::unique_ptr<char[]> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// Windows ends the job's processes when its last handle closes, which also happens if the scan
// crashes. A job that can't take this limit is returned closed.
VxUniqueHandle KillOnCloseJob() {
  VxUniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job.IsValid()) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
    job.Close();
  }
  return job;
}

bool ParseHandle(const std::wstring& text, HANDLE* out) {
  // The largest 64-bit value has 20 decimal digits.
  if (text.empty() || text.size() > 20) return false;
  wchar_t* end = nullptr;
  const unsigned long long value = std::wcstoull(text.c_str(), &end, 10);
  if (*end != L'\0' || value == 0 || value > static_cast<unsigned long long>(UINTPTR_MAX)) return false;
  *out = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
  return true;
}

// An inherited handle has the same value in the child, so its number is enough: 0xB8 travels as
// "184".
std::wstring HandleText(HANDLE handle) {
  return std::to_wstring(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(handle)));
}

// A reader ends as soon as the scan does, even in the middle of a file: what it was reading is
// nobody's any more.
unsigned WatchScan(void* scan) {
  ::WaitForSingleObject(static_cast<HANDLE>(scan), INFINITE);
  ::TerminateProcess(::GetCurrentProcess(), 3);
  return 0;
}

}  // namespace

// With no time allowed, readers still running are terminated at once.
ReaderProcesses::~ReaderProcesses() { Finish(0); }

// Returns how many readers started, which can be fewer than `count`: the first failure stops the
// loop, and earlier readers keep running.
unsigned ReaderProcesses::Start(const std::wstring& program, DigestQueue* queue, HANDLE wake,
                                unsigned firstSlot, unsigned count) {
  if (program.empty() || !queue->Shareable() || count == 0) return 0;
  if (!job_.IsValid()) job_ = KillOnCloseJob();
  VxUniqueHandle mapping = InheritableCopy(queue->Mapping(), 0);
  VxUniqueHandle wakeCopy = InheritableCopy(wake, 0);
  // GetCurrentProcess gives a pseudo-handle that would mean the child itself over there;
  // duplicating it makes a real handle to the scan.
  VxUniqueHandle self = InheritableCopy(::GetCurrentProcess(), SYNCHRONIZE);
  if (!mapping.IsValid() || !wakeCopy.IsValid() || !self.IsValid()) return 0;
  HANDLE inherited[] = {mapping.Get(), wakeCopy.Get(), self.Get()};
  HandleList handles(inherited, 3);

  unsigned started = 0;
  for (unsigned i = 0; i < count && firstSlot + i < DigestQueueLayout::kMaxSlots; ++i) {
    const unsigned slot = firstSlot + i;
    // After the switch, the order must match what RunDigestReader expects: mapping, wake, scan,
    // slot.
    std::wstring commandLine = L"\"" + program + L"\" " + kDigestReaderSwitch + L" " + HandleText(mapping.Get()) +
                               L" " + HandleText(wakeCopy.Get()) + L" " + HandleText(self.Get()) + L" " +
                               std::to_wstring(slot);
    // CreateProcessW may write to its command line, so it gets a mutable copy.
    std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back(L'\0');
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;  // no standard handles: a reader says nothing
    startup.lpAttributeList = handles.Get();
    // Suspended so that the reader joins the job before it runs any code.
    DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW;
    if (handles.Get()) flags |= EXTENDED_STARTUPINFO_PRESENT;
    PROCESS_INFORMATION info = {};
    if (!::CreateProcessW(program.c_str(), buffer.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                          &startup.StartupInfo, &info)) {
      break;
    }
    VxUniqueHandle thread(info.hThread);
    Reader reader;
    reader.process.Reset(info.hProcess);
    reader.slot = slot;
    // Without the job a reader still ends with the scan, through its watch of this process.
    if (job_.IsValid()) ::AssignProcessToJobObject(job_.Get(), reader.process.Get());
    if (::ResumeThread(thread.Get()) == static_cast<DWORD>(-1)) {
      ::TerminateProcess(reader.process.Get(), 3);
      break;
    }
    readers_.push_back(std::move(reader));
    ++started;
  }
  return started;
}

// The end is remembered once seen. A failed wait also counts as ended.
bool ReaderProcesses::HasEnded(size_t reader) const {
  const Reader& r = readers_[reader];
  if (!r.ended) r.ended = ::WaitForSingleObject(r.process.Get(), 0) != WAIT_TIMEOUT;
  return r.ended;
}

bool ReaderProcesses::AnyEnded() const {
  for (size_t i = 0; i < readers_.size(); ++i) {
    if (HasEnded(i)) return true;
  }
  return false;
}

// True when there are no readers, whereas AnyEnded is then false.
bool ReaderProcesses::AllEnded() const {
  for (size_t i = 0; i < readers_.size(); ++i) {
    if (!HasEnded(i)) return false;
  }
  return true;
}

void ReaderProcesses::Finish(DWORD milliseconds) {
  const DWORD start = ::GetTickCount();
  for (Reader& reader : readers_) {
    // All readers share one time budget: of 1000 ms, if the first takes 300, the second gets 700.
    // Unsigned subtraction stays right when the tick count wraps.
    const DWORD spent = ::GetTickCount() - start;
    const DWORD left = spent < milliseconds ? milliseconds - spent : 0;
    if (::WaitForSingleObject(reader.process.Get(), left) == WAIT_TIMEOUT) {
      // A reader holds only read-only opens; ending it loses nothing.
      ::TerminateProcess(reader.process.Get(), 3);
      ::WaitForSingleObject(reader.process.Get(), 5000);
    }
  }
  readers_.clear();
  job_.Close();
}

// Returns 2 on unusable arguments; otherwise it doesn't return, since the process exits here.
int RunDigestReader(const std::vector<std::wstring>& arguments) {
  HANDLE mapping = nullptr;
  HANDLE wake = nullptr;
  HANDLE scan = nullptr;
  if (arguments.size() != 4 || !ParseHandle(arguments[0], &mapping) || !ParseHandle(arguments[1], &wake) ||
      !ParseHandle(arguments[2], &scan)) {
    return 2;
  }
  wchar_t* end = nullptr;
  const unsigned long slot = std::wcstoul(arguments[3].c_str(), &end, 10);
  // An empty text would otherwise parse as slot 0.
  if (arguments[3].empty() || *end != L'\0' || slot >= DigestQueueLayout::kMaxSlots) return 2;
  // Owned from here: the handles were inherited for this reader alone.
  VxUniqueHandle mappingOwner(mapping);
  VxUniqueHandle wakeOwner(wake);
  VxUniqueHandle scanOwner(scan);
  DigestQueue queue;
  if (!queue.Attach(mappingOwner.Get())) return 2;
  // Without the watch the scan's job still ends this reader with the scan.
  VxRefPtr<VxThread> watch(new VxThread(&WatchScan, scanOwner.Get()));
  watch->Start();
  ReadBuffer buffer;
  ServeDigestQueue(&queue, static_cast<unsigned>(slot), &buffer, wakeOwner.Get());
  // The watch thread is still waiting on the scan; the process ends without joining it.
  ::ExitProcess(0);
}

std::wstring ProgramPath() {
  std::wstring path(32768, L'\0');
  const DWORD length = ::GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
  // A length equal to the buffer size means a truncated path. The empty result makes Start launch
  // nothing.
  if (length == 0 || length >= path.size()) return std::wstring();
  path.resize(length);
  return path;
}

}  // namespace Scan
}  // namespace Vx
