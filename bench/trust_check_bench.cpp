// Cost of a trust check: the first check of a signed file (real verification) against repeated
// checks of the same unchanged file (answered from the cache), each beside the baseline of one
// GetFileAttributesExW call, which is the cache's own guard. Prints ratios, since kernel calls are
// slow under Wine and absolute figures vary from machine to machine.
//
//   trust_check_bench.exe [signed file]     default: trust_fixtures\maker1.dll beside the program
#include <windows.h>

#include <cstdio>
#include <string>

#include "bench/bench_clock.h"
#include "foundation/trust_checker.h"
#include "vx_build_settings.h"

namespace {

double Now() { return VxBench::NowSeconds(); }

std::wstring DefaultFixture() {
  wchar_t path[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring exe(path, length);
  return exe.substr(0, exe.find_last_of(L'\\') + 1) + L"trust_fixtures\\maker1.dll";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring file = argc > 1 ? argv[1] : DefaultFixture();
  const wchar_t* signer = Vx::Settings::kTrustedSignerNames[0];
  constexpr int kRounds = 5;
  constexpr int kCachedChecks = 2000;

  double baseline = 0;
  {
    WIN32_FILE_ATTRIBUTE_DATA data;
    const double start = Now();
    for (int i = 0; i < kCachedChecks; ++i) ::GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data);
    baseline = (Now() - start) / kCachedChecks;
  }

  double firstTotal = 0, cachedTotal = 0;
  for (int round = 0; round < kRounds; ++round) {
    Vx::VxTrustChecker* checker = Vx::VxTrustChecker::Instance();
    checker->Check(file.c_str(), signer);  // binds the libraries and sets the reference
    checker->ReleaseState();
    checker = Vx::VxTrustChecker::Instance();
    checker->SetReferenceModule(nullptr);
    double start = Now();
    if (!checker->Check(file.c_str(), signer)) {
      std::fwprintf(stderr, L"check refused %ls\n", file.c_str());
      return 1;
    }
    firstTotal += Now() - start;
    start = Now();
    for (int i = 0; i < kCachedChecks; ++i) checker->Check(file.c_str(), signer);
    cachedTotal += (Now() - start) / kCachedChecks;
    checker->ReleaseState();
  }
  const double first = firstTotal / kRounds;
  const double cached = cachedTotal / kRounds;
  std::printf("attribute read (baseline): %8.1f us\n", baseline * 1e6);
  std::printf("first check (verified):    %8.1f us  = %7.1f x baseline\n", first * 1e6, first / baseline);
  std::printf("repeated check (cached):   %8.1f us  = %7.1f x baseline\n", cached * 1e6, cached / baseline);
  std::printf("first / cached:            %8.1f\n", first / cached);
  return 0;
}
