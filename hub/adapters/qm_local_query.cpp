#include "hub/adapters/qm_local_query.h"

#include <windows.h>

#include <cwchar>
#include <memory>
#include <string>

#include "foundation/bounded_name.h"
#include "foundation/hex_text.h"
#include "foundation/scoped_handle.h"
#include "foundation/trust_checker.h"
#include "foundation/trust_image.h"
#include "foundation/trusted_library.h"
#include "hub/adapters/adapter_factory.h"
#include "hub/engine_files.h"
#include "vx_build_settings.h"

namespace Vx {

namespace {

constexpr size_t kDigestTextChars = 32;
constexpr size_t kPathChars = 520;

// The digest as the engine names it: 32 lower-case hexadecimal digits, terminated.
void FormatDigest(const uint8_t (&digest)[16], wchar_t (&text)[kDigestTextChars + 1]) {
  *WriteHex(digest, sizeof digest, text) = L'\0';
}

// qmVerdict for a result with flag 0; 0 leaves the verdict as it is.
uint32_t VerdictForType(uint32_t type) {
  switch (type) {
    case 0: return kVerdictClean;
    case 1: return kVerdictSuspicious;
    case 2: return kVerdictMalicious;
    case 3: return kVerdictGrey;
    default: return kVerdictNoAnswer;
  }
}

}  // namespace

VxQmLocalQuery::VxQmLocalQuery() {
  doneEvent_.Create(nullptr, false, false);
  cancelEvent_.Create(nullptr, true, false);
  pending_.reserve(kChunkSize);
}

VxQmLocalQuery::~VxQmLocalQuery() {
  // Before the members go: an event still arriving must not reach handlers of a half-destroyed
  // adapter. The client base then releases the engine and the server.
  DetachEvents();
}

bool VxQmLocalQuery::Init(VxCriticalSection* recordLock) {
  recordLock_ = recordLock;
  if (!doneEvent_.Handle() || !cancelEvent_.Handle()) return false;
  const std::wstring path = ModuleDirectory() + kQmEngineFileName;
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;

  VxTrustChecker* checker = VxTrustChecker::Instance();
  if (!checker) return false;
  // The file the checker verifies is the file the COM server cache loads: one absolute path, held
  // open with writes and deletes denied from before the check until the server is mapped.
  wchar_t resolved[kPathChars];
  if (!checker->ResolvePath(path.c_str(), resolved, kPathChars)) return false;
  VxUniqueFile hold(::CreateFileW(resolved, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!hold.IsValid()) return false;
  // Without a way to tell which file an image is mapped from, the load cannot be confirmed.
  if (!ImageIdentityAvailable()) return false;
  if (!checker->CheckHeldFile(resolved, hold.Get(), Settings::kQmSignerName)) return false;
  // Bound before any engine is asked for, so the mapped image is compared with the held file before
  // any more of its code runs.
  if (FAILED(BindServer(resolved))) return false;
  if (ImageIsFile(ServerModule(), hold.Get()) != VxImageMatch::kSame) {
    // Another file was mapped under the checked name and its start-up code has run: the server is
    // never called or unloaded again, and the process stops serving.
    AbandonServer();
    MarkTrustedLoadSubverted();
    return false;
  }
  return SUCCEEDED(VxQmScanClient::Initialize(resolved));
}

void VxQmLocalQuery::Uninit() {
  if (IQmScanEngine* engine = Engine()) engine->Halt();
  Shutdown();
  VxAutoLock lock(recordLock_);
  cancelEvent_.Set();
  recordLock_ = nullptr;
}

void VxQmLocalQuery::Cancel() {
  VxAutoLock lock(recordLock_);
  ++sequence_;
  cancelEvent_.Set();
}

bool VxQmLocalQuery::CancelRequested() {
  bool timedOut = false;
  return cancelEvent_.Wait(0, &timedOut);
}

bool VxQmLocalQuery::Query(ScanItem* items, uint32_t count) {
  {
    VxAutoLock lock(recordLock_);
    if (!items || count == 0) return false;
    for (uint32_t i = 0; i < count; ++i) {
      items[i].qmVerdict = kVerdictNoAnswer;
      std::wmemset(items[i].qmThreatName, L'\0', kThreatNameChars);
    }
  }
  // A cancel from before this lookup does not concern it; one from now on ends it with false,
  // whichever pass or chunk it falls in.
  cancelEvent_.Reset();
  bool completed = false;
  try {
    completed = ScanPass(items, count);
    if (completed) {
      bool anyAnswered = false;
      bool anyOpen = false;
      {
        VxAutoLock lock(recordLock_);
        for (uint32_t i = 0; i < count; ++i) {
          if (items[i].qmVerdict != kVerdictNoAnswer) {
            anyAnswered = true;
          } else {
            anyOpen = true;
          }
        }
      }
      // The second pass asks only for the items still at 0.
      if (anyAnswered && anyOpen) completed = ScanPass(items, count);
    }
  } catch (...) {
    completed = false;  // an error inside the lookup is its failure
  }
  // On every ending: the caller may free the batch as soon as this returns, so no event that is
  // still on its way may find it or a pending index into it.
  VxAutoLock lock(recordLock_);
  pending_.clear();
  items_ = nullptr;
  return completed;
}

bool VxQmLocalQuery::ScanPass(ScanItem* items, uint32_t count) {
  for (uint32_t first = 0; first < count; first += kChunkSize) {
    if (CancelRequested()) return false;
    const uint32_t size = count - first < kChunkSize ? count - first : kChunkSize;
    SendChunk(items, first, size);
  }
  return !CancelRequested();
}

void VxQmLocalQuery::SendChunk(ScanItem* items, uint32_t first, uint32_t size) {
  std::wstring text;
  text.reserve(size * (kDigestTextChars + 1));
  VxAutoLock lock(recordLock_);
  items_ = items;
  pending_.clear();
  for (uint32_t i = first; i < first + size; ++i) {
    if (items[i].qmVerdict != kVerdictNoAnswer) continue;
    wchar_t digest[kDigestTextChars + 1];
    FormatDigest(items[i].digest, digest);
    text.append(digest, kDigestTextChars);
    text.push_back(L'|');
    pending_.push_back(static_cast<int32_t>(i));
  }
  if (text.empty()) return;
  doneEvent_.Reset();
  text.pop_back();
  ++sequence_;
  const HRESULT submitted = SubmitRequest(sequence_, text.c_str());
  lock.Unlock();

  // A request the engine refused is finished at once: no answer or finish event will come for it,
  // and its items stay open for the second pass.
  if (SUCCEEDED(submitted)) {
    const HANDLE waits[2] = {cancelEvent_.Handle(), doneEvent_.Handle()};
    ::WaitForMultipleObjects(2, waits, FALSE, kRequestWaitMs);
  }

  VxAutoLock relock(recordLock_);
  pending_.clear();
}

HRESULT VxQmLocalQuery::SubmitRequest(uint32_t sequence, const wchar_t* text) {
  return Submit(sequence, text, kRequestOptions);
}

void VxQmLocalQuery::OnScanResult(uint32_t sequence, const wchar_t* digestText, uint32_t flag, uint32_t type,
                                  const wchar_t* threatName) {
  VxAutoLock lock(recordLock_);
  if (sequence != sequence_ || !digestText || !items_) return;
  for (int32_t& entry : pending_) {
    if (entry < 0) continue;
    ScanItem& item = items_[entry];
    wchar_t digest[kDigestTextChars + 1];
    FormatDigest(item.digest, digest);
    if (std::wcscmp(digest, digestText) != 0) continue;
    entry = -1;
    if (threatName) CopyBoundedName(threatName, item.qmThreatName);
    if (flag == 0) {
      const uint32_t verdict = VerdictForType(type);
      if (verdict != kVerdictNoAnswer) item.qmVerdict = verdict;
    }
    return;  // one event answers one item
  }
}

void VxQmLocalQuery::OnScanFinished(uint32_t sequence, uint32_t) {
  VxAutoLock lock(recordLock_);
  if (sequence == sequence_) doneEvent_.Set();
}

std::unique_ptr<IFileSecurityQuery> CreateQmLocalQuery() { return std::make_unique<VxQmLocalQuery>(); }

}  // namespace Vx
