// Test support for the trust checker's tests: where the signed fixtures are, which kind of host
// this run is, and a recorder that sits on the bound WinTrust entry points.
//
//   TrustSeam::Install();                      // before the checker binds (after ReleaseState)
//   ... checks ...
//   EXPECT_EQ(TrustSeam::VerifyCallsFor(path), 1);
//
// Single-threaded: the tests drive the checker from the test thread only.
#pragma once

#include <windows.h>
#include <wintrust.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/trust_api.h"

namespace Vx {
namespace Testing {

std::wstring FixturePath(const wchar_t* name);  // bin\trust_fixtures\<name>
std::wstring FixtureDirectory();   // with the trailing backslash

// True when this run is the copy of the test program signed under the first trusted name.
bool HostIsSigned();

// Records and scripts the calls that the checker makes through its bound entry points.
struct TrustSeam {
  static void Install();    // takes effect at the checker's next binding
  static void Uninstall();  // also forgets everything recorded and scripted

  // Verifying WinVerifyTrust calls (state action VERIFY) on an embedded signature, by file path.
  static int VerifyCallsFor(const std::wstring& path);
  static int VerifyCalls();
  static int HashCalls();
  // The real result of the last verifying call for `path` (before any scripted replacement).
  static LONG RealResultFor(const std::wstring& path);

  // From now on a verifying call for `path` answers `result` (the real call still runs, so the
  // state that the signer is read from is genuine).
  static void Script(const std::wstring& path, LONG result);
  // Removes one entry point at binding, as a system without it would.
  static void DropCertNameToStr(bool drop);
  // Runs during each verifying call for `path`, while the checker has the file in hand.
  static void OnVerify(const std::wstring& path, void (*probe)(const wchar_t* path));

  static Vx::VxTrustEntryPoints real;
};

}  // namespace Testing
}  // namespace Vx
