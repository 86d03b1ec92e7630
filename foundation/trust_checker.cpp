#include "foundation/trust_checker.h"

#include <ole2.h>

#include <cwchar>
#include <string>
#include <vector>

#include "foundation/critical_section.h"
#include "foundation/non_copyable.h"
#include "foundation/trust_api.h"
#include "foundation/scoped_handle.h"
#include "foundation/trust_cache.h"
#include "foundation/trust_image.h"
#include "foundation/trust_path.h"
#include "foundation/signature_directory.h"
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
  // The reference's signer cannot be told: the last initialisation could not tie the module's
  // image to a file it verified (its path unreadable or too long, or the file at that path no
  // longer the one mapped), or the file carries a signature that did not verify. No policy row can
  // be chosen, so every check that needs one refuses.
  bool referenceSignerUnknown = false;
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

  // `held` (or INVALID_HANDLE_VALUE) is the file open at `path` that is verified through its handle;
  // such a verification never takes its answer from the cache.
  LONG VerifyFile(const wchar_t* path, wchar_t* signer, size_t capacity, HANDLE held);
  bool InitReference(HMODULE module);
  bool Decide(const wchar_t* fullPath, const wchar_t* expectedSigner, HANDLE held);
};

namespace {

// The process lock, the instance's OLE initialisation and the working state. One static object,
// so that at process exit the state goes and OLE is uninitialised before the lock (a member, so
// destroyed after this body) is deleted.
class VxTrustProcess : private VxNonCopyable {
 public:
  VxTrustProcess() = default;
  ~VxTrustProcess() {
    {
      VxAutoLock guard(&lock_);
      delete state_;
      state_ = nullptr;
    }
    // OLE counts initialisations per thread: only the thread that initialised may balance it.
    if (oleStarted_ && (oleResult_ == S_OK || oleResult_ == S_FALSE) &&
        oleThread_ == ::GetCurrentThreadId()) {
      ::OleUninitialize();
    }
  }

  VxCriticalSection* ProcessLock() { return &lock_; }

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
  VxCriticalSection lock_;
  bool oleStarted_ = false;
  HRESULT oleResult_ = E_FAIL;
  DWORD oleThread_ = 0;
  VxTrustChecker::Impl* state_ = nullptr;  // owned
};

VxTrustProcess g_process;

}  // namespace

LONG VxTrustChecker::Impl::VerifyFile(const wchar_t* path, wchar_t* signer, size_t capacity,
                                      HANDLE held) {
  // A cached answer is vouched for only by the size and times found at a path, which whoever can
  // write the file can set: a file about to be loaded is verified itself.
  if (held == INVALID_HANDLE_VALUE) {
    const LONG cached = cache.Lookup(path, signer, capacity);
    if (cached == kTrustNoSignature || cached == kTrustValid || cached == kTrustExpired) return cached;
  }

  if (!api.Loaded()) api.Bind();

  // The reference is judged also when the trust functions are missing: a signed program that
  // cannot verify itself must not pass for one that was never signed.
  if (!referenceSet && !referenceInProgress) {
    wchar_t executable[kModulePathChars];
    const DWORD length = ::GetModuleFileNameW(nullptr, executable, kModulePathChars);
    if (length == 0 || length >= kModulePathChars || std::wcscmp(path, executable) != 0) {
      InitReference(nullptr);
    }
  }

  if (!api.entries.Complete()) {
    if (signer && capacity) signer[0] = L'\0';
    return kTrustNotVerified;
  }

  LONG code = VerifyEmbedded(api.entries, newerSystem, path, held, signer, capacity);
  if (code == kTrustNoSignature) {
    code = VerifyCatalog(api.entries, newerSystem, path, held, signer, capacity);
  }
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
  referenceSignerUnknown = true;
  if (!module) module = ::GetModuleHandleW(nullptr);
  wchar_t path[kModulePathChars];
  const DWORD length = ::GetModuleFileNameW(module, path, kModulePathChars);
  if (length == 0 || length >= kModulePathChars) return false;
  std::wmemcpy(referencePath, path, length + 1);
  ReferenceDirectoryOf(referencePath, referenceDirectory);

  // The module is judged by the file its image is mapped from, not by whatever now sits at its
  // path (a running program's file can be renamed away and another put in its place). The file is
  // held with writes denied and verified through that handle.
  VxUniqueFile image(::CreateFileW(referencePath, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!image.IsValid() || ImageIsFile(module, image.Get()) != VxImageMatch::kSame) return false;
  referenceSignerUnknown = false;

  // Cleared on every way out, an exception included: a flag left set would keep every later
  // verification from judging the reference, and the unsigned row of the policy would apply.
  struct InProgressScope {
    bool& flag;
    explicit InProgressScope(bool& inProgress) : flag(inProgress) { flag = true; }
    ~InProgressScope() { flag = false; }
  } inProgress(referenceInProgress);
  const LONG code = VerifyFile(referencePath, referenceSigner, kSignerCapacity, image.Get());
  referenceSigned = IsSignedCode(code);
  // Only a module that carries no signature at all takes the unsigned row. One that carries a
  // signature which does not verify (broken, distrusted, revoked, under an unknown root, or with
  // the trust functions missing) is a signed module whose signer is unknown: whoever can make its
  // verification fail must not gain the unsigned row's acceptance of unsigned libraries. A failed
  // verification of a catalog entry counts as a signature too.
  if (!referenceSigned) {
    referenceSigner[0] = L'\0';
    const bool noCodeOfASignature = code == kTrustNoSignature || code == kTrustNotVerified;
    referenceSignerUnknown =
        !noCodeOfASignature || FindSignatureDirectory(image.Get()) != VxSignatureDirectory::kAbsent;
  }
  referenceSet = true;
  return referenceSigned;
}

bool VxTrustChecker::Impl::Decide(const wchar_t* fullPath, const wchar_t* expectedSigner,
                                  HANDLE held) {
  wchar_t signer[kSignerChars] = {};
  const LONG code = VerifyFile(fullPath, signer, kSignerCapacity, held);
  const bool fileSigned = IsSignedCode(code);
  if (expectedSigner && expectedSigner[0]) {
    return fileSigned && std::wcscmp(signer, expectedSigner) == 0;
  }
  // Without a reference tied to its own image, or with one whose signature does not verify, there
  // is no row to judge by: refusing is the only answer that cannot let an unsigned library into a
  // signed program.
  const VxReferenceState reference{referenceSigned, referenceSigner, referenceSignerUnknown};
  return AcceptByReferencePolicy(reference, fileSigned, signer, trustedSigners);
}

VxTrustChecker* VxTrustChecker::Instance() {
  static VxTrustChecker instance;
  VxAutoLock guard(g_process.ProcessLock());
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
  VxAutoLock guard(g_process.ProcessLock());
  Impl* state = g_process.state();
  if (!state) return false;
  return ResolveTrustPath(path, state->referenceDirectory, resolvedPath, resolvedCapacity);
}

bool VxTrustChecker::CheckAndResolve(const wchar_t* path, const wchar_t* expectedSigner,
                                     wchar_t* resolvedPath, size_t resolvedCapacity) {
  try {
    VxAutoLock guard(g_process.ProcessLock());
    Impl* state = g_process.state();
    if (!state) return false;
    wchar_t full[kTrustPathBuffer];
    if (!ResolveTrustPath(path, state->referenceDirectory, full, kTrustPathBuffer)) return false;
    const bool accepted = state->Decide(full, expectedSigner, INVALID_HANDLE_VALUE);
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

bool VxTrustChecker::CheckHeldFile(const wchar_t* fullPath, HANDLE file,
                                   const wchar_t* expectedSigner) {
  try {
    if (!fullPath || !IsAbsoluteTrustPath(fullPath) || wcsnlen(fullPath, kTrustPathBuffer) > kTrustMaxPath ||
        !file || file == INVALID_HANDLE_VALUE) {
      return false;
    }
    VxAutoLock guard(g_process.ProcessLock());
    Impl* state = g_process.state();
    if (!state) return false;
    return state->Decide(fullPath, expectedSigner, file);
  } catch (...) {
    return false;
  }
}

void VxTrustChecker::SetReferenceModule(HMODULE module) {
  try {
    VxAutoLock guard(g_process.ProcessLock());
    if (Impl* state = g_process.state()) state->InitReference(module);
  } catch (...) {
  }
}

void VxTrustChecker::ReleaseState() {
  VxAutoLock guard(g_process.ProcessLock());
  g_process.SetState(nullptr);
}

}  // namespace Vx
