// The process-wide code-signing trust check: may this library be loaded into this process?
//
//   if (!Vx::VxTrustChecker::Instance()->Check(path, nullptr)) refuse();
//
// Every public operation runs under one re-entrant process-wide lock, so verifications in one
// process are serialised. Most callers want LoadTrustedLibrary (trusted_library.h), which checks and
// loads the very same file in one step.
#pragma once

#include <windows.h>

#include <cstddef>

#include "foundation/trust_code.h"

namespace Vx {

class VxTrustChecker {
 public:
  // The process-wide instance, created on first use (with a fresh working state when the previous
  // one was released).
  static VxTrustChecker* Instance();

  // May the file at `path` be loaded? `expectedSigner` null or empty applies the reference policy.
  bool Check(const wchar_t* path, const wchar_t* expectedSigner);

  // Like Check, and also gives the absolute path that was verified, so that the caller loads
  // exactly that file. `resolvedCapacity` counts characters with the terminator; a resolved path
  // that does not fit refuses.
  bool CheckAndResolve(const wchar_t* path, const wchar_t* expectedSigner, wchar_t* resolvedPath,
                       size_t resolvedCapacity);

  // Like Check, for a file the caller holds open at the absolute `fullPath`: the file behind `file`
  // is verified through that handle (never answered from the cache), so the verdict belongs to
  // that very file whatever `fullPath` names by now.
  bool CheckHeldFile(const wchar_t* fullPath, HANDLE file, const wchar_t* expectedSigner);

  // The absolute path that a check of `path` would verify: an absolute path unchanged, else taken
  // against the reference directory (the current directory before a reference exists). False for
  // a path that is missing, empty, too long, or when there is no working state.
  bool ResolvePath(const wchar_t* path, wchar_t* resolvedPath, size_t resolvedCapacity);

  // Makes `module` the reference module (its path, directory and signer). The signer is read from
  // the file the module's image is mapped from; when the file at the module's path is not that
  // file, there is no reference and every check without an expected name refuses.
  void SetReferenceModule(HMODULE module);

  // Drops the working state (and the cache); the next Instance creates a fresh one.
  void ReleaseState();

  // Implementation lives in trust_checker.cpp.
  struct Impl;

 private:
  VxTrustChecker() = default;
};

}  // namespace Vx
