#include "foundation/trust_checker.h"

#include <ole2.h>

#include <cwchar>
#include <string>
#include <vector>

#include "foundation/non_copyable.h"
#include "foundation/trust_api.h"
#include "foundation/trust_cache.h"
#include "foundation/trust_path.h"
#include "foundation/trust_policy.h"
#include "foundation/trust_verify.h"
#include "vx_build_settings.h"

namespace Vx {
namespace {

constexpr size_t kSignerChars = 512;
constexpr size_t kSignerCapacity = kSignerChars - 1;
constexpr DWORD kModulePathChars = 520;

bool IsSignedCode(LONG code) { return code == kTrustValid || code == kTrustExpired; }

bool NewerSystem() {
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof(version);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const BOOL ok = ::GetVersionExW(&version);
#pragma GCC diagnostic pop
  return ok && version.dwMajorVersion >= 6;
}

}  // namespace

// The working state: reference module, bound trust functions, trusted names and the cache.
struct VxTrustChecker::Impl {
  wchar_t referencePath[kTrustPathBuffer] = {};
  wchar_t referenceDirectory[kTrustPathBuffer] = {};
  wchar_t referenceSigner[kSignerChars] = {};
  bool referenceSigned = false;
  bool referenceSet = false;
  bool referenceInProgress = false;
  bool newerSystem = false;
  VxTrustApi api;
  std::vector<std::wstring> trustedSigners;
  VxTrustCache cache;

  Impl() : newerSystem(NewerSystem()) {
    for (size_t i = 0; i < Settings::kTrustedSignerNamesCount; ++i) {
      trustedSigners.emplace_back(Settings::kTrustedSignerNames[i]);
    }
  }

  LONG VerifyFile(const wchar_t* path, wchar_t* signer, size_t capacity);
  bool InitReference(HMODULE module);
  bool Decide(const wchar_t* fullPath, const wchar_t* expectedSigner);
};

namespace {

// The process lock, the instance's OLE initialisation and the working state. One static object,
// so that at process exit the state goes and OLE is uninitialised before the lock is deleted.
class VxTrustProcess : private VxNonCopyable {
 public:
  VxTrustProcess() { ::InitializeCriticalSection(&lock_); }
  ~VxTrustProcess() {
    Enter();
    delete state_;
    state_ = nullptr;
    Leave();
    // OLE counts initialisations per thread: only the thread that initialised may balance it.
    if (oleStarted_ && (oleResult_ == S_OK || oleResult_ == S_FALSE) &&
        oleThread_ == ::GetCurrentThreadId()) {
      ::OleUninitialize();
    }
    ::DeleteCriticalSection(&lock_);
  }

  void Enter() { ::EnterCriticalSection(&lock_); }
  void Leave() { ::LeaveCriticalSection(&lock_); }

  // Under the lock.
  void StartOleOnce() {
    if (oleStarted_) return;
    oleStarted_ = true;
    oleResult_ = ::OleInitialize(nullptr);
    oleThread_ = ::GetCurrentThreadId();
  }
  VxTrustChecker::Impl* state() const { return state_; }
  void SetState(VxTrustChecker::Impl* state) {
    delete state_;
    state_ = state;
  }

 private:
  CRITICAL_SECTION lock_;
  bool oleStarted_ = false;
  HRESULT oleResult_ = E_FAIL;
  DWORD oleThread_ = 0;
  VxTrustChecker::Impl* state_ = nullptr;  // owned
};

VxTrustProcess g_process;

class VxProcessLockGuard : private VxNonCopyable {
 public:
  VxProcessLockGuard() { g_process.Enter(); }
  ~VxProcessLockGuard() { g_process.Leave(); }
};

}  // namespace

LONG VxTrustChecker::Impl::VerifyFile(const wchar_t* path, wchar_t* signer, size_t capacity) {
  const LONG cached = cache.Lookup(path, signer, capacity);
  if (cached == kTrustNoSignature || cached == kTrustValid || cached == kTrustExpired) return cached;

  if (!api.Loaded()) api.Bind();
  if (!api.entries.Complete()) {
    if (signer && capacity) signer[0] = L'\0';
    return kTrustNotVerified;
  }

  if (!referenceSet && !referenceInProgress) {
    wchar_t executable[kModulePathChars];
    const DWORD length = ::GetModuleFileNameW(nullptr, executable, kModulePathChars);
    if (length == 0 || length >= kModulePathChars || std::wcscmp(path, executable) != 0) {
      InitReference(nullptr);
    }
  }

  LONG code = VerifyEmbedded(api.entries, newerSystem, path, signer, capacity);
  if (code == kTrustNoSignature) code = VerifyCatalog(api.entries, newerSystem, path, signer, capacity);
  cache.Put(code, path, signer, capacity);
  return code;
}

bool VxTrustChecker::Impl::InitReference(HMODULE module) {
  // A failed initialisation leaves no reference at all, so the next verification starts over
  // from the executable instead of judging by half-cleared fields.
  referencePath[0] = L'\0';
  referenceDirectory[0] = L'\0';
  referenceSigner[0] = L'\0';
  referenceSigned = false;
  referenceSet = false;
  if (!module) module = ::GetModuleHandleW(nullptr);
  wchar_t path[kModulePathChars];
  const DWORD length = ::GetModuleFileNameW(module, path, kModulePathChars);
  if (length == 0 || length >= kModulePathChars) return false;
  std::wmemcpy(referencePath, path, length + 1);
  ReferenceDirectoryOf(referencePath, referenceDirectory);

  // Cleared on every way out, an exception included: a flag left set would keep every later
  // verification from judging the reference, and the unsigned row of the policy would apply.
  struct InProgressScope {
    bool& flag;
    explicit InProgressScope(bool& inProgress) : flag(inProgress) { flag = true; }
    ~InProgressScope() { flag = false; }
  } inProgress(referenceInProgress);
  referenceSigned = IsSignedCode(VerifyFile(referencePath, referenceSigner, kSignerCapacity));
  referenceSet = true;
  return referenceSigned;
}

bool VxTrustChecker::Impl::Decide(const wchar_t* fullPath, const wchar_t* expectedSigner) {
  wchar_t signer[kSignerChars] = {};
  const LONG code = VerifyFile(fullPath, signer, kSignerCapacity);
  const bool fileSigned = IsSignedCode(code);
  if (expectedSigner && expectedSigner[0]) {
    return fileSigned && std::wcscmp(signer, expectedSigner) == 0;
  }
  const VxReferenceState reference{referenceSigned, referenceSigner};
  return AcceptByReferencePolicy(reference, fileSigned, signer, trustedSigners);
}

VxTrustChecker* VxTrustChecker::Instance() {
  static VxTrustChecker instance;
  VxProcessLockGuard guard;
  g_process.StartOleOnce();
  if (!g_process.state()) {
    // Without memory for a working state every check refuses (Check needs a state).
    try {
      g_process.SetState(new Impl());
    } catch (...) {
    }
  }
  return &instance;
}

bool VxTrustChecker::ResolvePath(const wchar_t* path, wchar_t* resolvedPath,
                                 size_t resolvedCapacity) {
  VxProcessLockGuard guard;
  Impl* state = g_process.state();
  if (!state) return false;
  return ResolveTrustPath(path, state->referenceDirectory, resolvedPath, resolvedCapacity);
}

bool VxTrustChecker::CheckAndResolve(const wchar_t* path, const wchar_t* expectedSigner,
                                     wchar_t* resolvedPath, size_t resolvedCapacity) {
  try {
    VxProcessLockGuard guard;
    Impl* state = g_process.state();
    if (!state) return false;
    wchar_t full[kTrustPathBuffer];
    if (!ResolveTrustPath(path, state->referenceDirectory, full, kTrustPathBuffer)) return false;
    const bool accepted = state->Decide(full, expectedSigner);
    if (resolvedPath && resolvedCapacity) {
      const size_t length = std::wcslen(full);
      if (length + 1 > resolvedCapacity) {
        resolvedPath[0] = L'\0';
        return false;
      }
      std::wmemcpy(resolvedPath, full, length + 1);
    }
    return accepted;
  } catch (...) {
    return false;
  }
}

bool VxTrustChecker::Check(const wchar_t* path, const wchar_t* expectedSigner) {
  return CheckAndResolve(path, expectedSigner, nullptr, 0);
}

void VxTrustChecker::SetReferenceModule(HMODULE module) {
  try {
    VxProcessLockGuard guard;
    if (Impl* state = g_process.state()) state->InitReference(module);
  } catch (...) {
  }
}

void VxTrustChecker::ReleaseState() {
  VxProcessLockGuard guard;
  g_process.SetState(nullptr);
}

}  // namespace Vx
