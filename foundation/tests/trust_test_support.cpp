/*
 * Puts recording wrappers around two of the checker's WinTrust entry points, so that tests can
 * count, watch and override signature checks. Install registers Intercept, which keeps the real
 * table in TrustSeam::real and swaps the wrappers in; these forward to the real functions and note
 * what passed in the file-level maps and counters. The maps are keyed by lower-cased path, so a
 * test may spell a path in another letter case. Uninstall clears the record as well as the
 * interceptor, so results must be read before it.
 */
#include "foundation/tests/trust_test_support.h"

#include <cwctype>
#include <cstdlib>

#include "testing/test_support/program_folder.h"

namespace Vx {
namespace Testing {
namespace {

std::map<std::wstring, int> g_verifyCalls;
std::map<std::wstring, LONG> g_realResults;
std::map<std::wstring, LONG> g_scripted;
std::map<std::wstring, void (*)(const wchar_t*)> g_probes;
int g_totalVerifyCalls = 0;
int g_hashCalls = 0;
bool g_dropCertNameToStr = false;

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

LONG WINAPI RecordingWinVerifyTrust(HWND window, GUID* action, LPVOID raw) {
  auto* data = static_cast<WINTRUST_DATA*>(raw);
  const bool verifying = data && data->dwStateAction == WTD_STATEACTION_VERIFY;
  std::wstring path;
  // Catalog checks leave `path` empty: they count in the total but have no entry by path.
  if (verifying && data->dwUnionChoice == WTD_CHOICE_FILE && data->pFile &&
      data->pFile->pcwszFilePath) {
    path = Lower(data->pFile->pcwszFilePath);
    ++g_verifyCalls[path];
    auto probe = g_probes.find(path);
    // The probe runs before the real check, so whatever it does to the file happens ahead of that
    // verdict.
    if (probe != g_probes.end()) probe->second(data->pFile->pcwszFilePath);
  }
  if (verifying) ++g_totalVerifyCalls;
  const LONG result = TrustSeam::real.WinVerifyTrust(window, action, raw);
  // Close calls also arrive with an empty path, so a scripted result never replaces theirs. The
  // real result is stored first and stays readable beside the scripted one.
  if (!path.empty()) {
    g_realResults[path] = result;
    auto scripted = g_scripted.find(path);
    if (scripted != g_scripted.end()) return scripted->second;
  }
  return result;
}

BOOL WINAPI CountingCalcHash(HANDLE file, DWORD* size, BYTE* hash, DWORD flags) {
  ++g_hashCalls;
  return TrustSeam::real.CalcHashFromFileHandle(file, size, hash, flags);
}

void Intercept(Vx::VxTrustEntryPoints* entries) {
  // The copy must come before the swap; otherwise the wrappers would forward to themselves without
  // end.
  TrustSeam::real = *entries;
  entries->WinVerifyTrust = &RecordingWinVerifyTrust;
  entries->CalcHashFromFileHandle = &CountingCalcHash;
  if (g_dropCertNameToStr) entries->CertNameToStrW = nullptr;
}

}  // namespace

Vx::VxTrustEntryPoints TrustSeam::real;

std::wstring FixtureDirectory() { return ProgramFolder() + L"trust_fixtures\\"; }
std::wstring FixturePath(const wchar_t* name) { return FixtureDirectory() + name; }

bool HostIsSigned() {
  const char* kind = std::getenv("VX_TRUST_HOST");
  return kind && std::string(kind) == "signed";
}

void TrustSeam::Install() { Vx::SetTrustApiInterceptor(&Intercept); }

void TrustSeam::Uninstall() {
  Vx::SetTrustApiInterceptor(nullptr);
  g_verifyCalls.clear();
  g_realResults.clear();
  g_scripted.clear();
  g_probes.clear();
  g_totalVerifyCalls = 0;
  g_hashCalls = 0;
  g_dropCertNameToStr = false;
}

int TrustSeam::VerifyCallsFor(const std::wstring& path) {
  auto found = g_verifyCalls.find(Lower(path));
  return found == g_verifyCalls.end() ? 0 : found->second;
}
int TrustSeam::VerifyCalls() { return g_totalVerifyCalls; }
int TrustSeam::HashCalls() { return g_hashCalls; }

LONG TrustSeam::RealResultFor(const std::wstring& path) {
  // -1 stands for a path that no verifying call has named.
  auto found = g_realResults.find(Lower(path));
  return found == g_realResults.end() ? -1 : found->second;
}

void TrustSeam::Script(const std::wstring& path, LONG result) { g_scripted[Lower(path)] = result; }
// Intercept reads this flag while binding, so it has to be set before the checker binds.
void TrustSeam::DropCertNameToStr(bool drop) { g_dropCertNameToStr = drop; }
void TrustSeam::OnVerify(const std::wstring& path, void (*probe)(const wchar_t*)) {
  g_probes[Lower(path)] = probe;
}

}  // namespace Testing
}  // namespace Vx
