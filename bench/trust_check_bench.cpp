// Cost of a trust check: the first check of a signed file (real verification) against repeated
// checks of the same unchanged file (answered from the cache), each beside the baseline of one
// GetFileAttributesExW call, which is the cache's own guard. Then what a trusted load adds to the
// load itself: the load path taken from the held file with its folders held, the comparison of the
// mapped image with the held file, and the whole trusted load (held-file verification included)
// beside a plain load and unload of the same file. Prints ratios, since kernel calls are slow under
// Wine and absolute figures vary from machine to machine.
//
//   trust_check_bench.exe [signed file]     default: trust_fixtures\maker1.dll beside the program
#include <windows.h>

#include <cstdio>
#include <string>

#include "testing/test_support/clock.h"
#include "foundation/scoped_handle.h"
#include "foundation/trust_checker.h"
#include "foundation/trust_image.h"
#include "foundation/trust_load_path.h"
#include "foundation/trusted_library.h"
#include "testing/test_support/program_folder.h"
#include "vx_build_settings.h"

namespace {

double Now() { return Vx::Testing::NowSeconds(); }

std::wstring DefaultFixture() { return Vx::Testing::ProgramFolder() + L"trust_fixtures\\maker1.dll"; }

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

  constexpr int kLoads = 200;
  Vx::VxUniqueFile held(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  Vx::VxUniqueModule mapped(::LoadLibraryExW(file.c_str(), nullptr, Vx::kTrustedLoadSearchFlags));
  if (!held.IsValid() || !mapped.IsValid()) {
    std::fwprintf(stderr, L"cannot open or load %ls\n", file.c_str());
    return 1;
  }
  wchar_t loadPath[Vx::kTrustPathBuffer];
  double start = Now();
  for (int i = 0; i < kLoads; ++i) {
    if (!Vx::LoadPathOfHeldFile(held.Get(), file.c_str(), loadPath)) {
      std::fwprintf(stderr, L"load path refused for %ls\n", file.c_str());
      return 1;
    }
  }
  const double namingCost = (Now() - start) / kLoads;
  start = Now();
  for (int i = 0; i < kLoads; ++i) {
    Vx::VxFolderHold folders;
    if (!folders.Hold(loadPath) || !Vx::PathNamesHeldFile(loadPath, held.Get())) {
      std::fwprintf(stderr, L"folders refused for %ls\n", loadPath);
      return 1;
    }
  }
  const double pathCost = (Now() - start) / kLoads;
  start = Now();
  for (int i = 0; i < kLoads; ++i) {
    if (Vx::ImageIsFile(mapped.Get(), held.Get()) != Vx::VxImageMatch::kSame) {
      std::fwprintf(stderr, L"image not matched for %ls\n", file.c_str());
      return 1;
    }
  }
  const double imageCost = (Now() - start) / kLoads;
  mapped.Close();
  held.Close();

  // Each round loads the file into a process that does not hold it, so the loader maps it anew.
  start = Now();
  for (int i = 0; i < kLoads; ++i) {
    Vx::VxUniqueModule plain(::LoadLibraryExW(file.c_str(), nullptr, Vx::kTrustedLoadSearchFlags));
  }
  const double plainLoad = (Now() - start) / kLoads;
  Vx::VxTrustChecker::Instance();
  start = Now();
  for (int i = 0; i < kLoads; ++i) {
    Vx::VxUniqueModule trusted = Vx::LoadTrustedLibrary(file.c_str(), signer);
    if (!trusted.IsValid()) {
      std::fwprintf(stderr, L"trusted load refused %ls\n", file.c_str());
      return 1;
    }
  }
  const double trustedLoad = (Now() - start) / kLoads;
  Vx::VxTrustChecker::Instance()->ReleaseState();
  std::printf("load path of the held file: %7.1f us  = %7.2f x first check\n", namingCost * 1e6,
              namingCost / first);
  std::printf("folders held, path = file: %8.1f us  = %7.2f x first check\n", pathCost * 1e6,
              pathCost / first);
  std::printf("image = held file:         %8.1f us  = %7.2f x first check\n", imageCost * 1e6,
              imageCost / first);
  std::printf("plain load and unload:     %8.1f us\n", plainLoad * 1e6);
  std::printf("trusted load and unload:   %8.1f us  = %7.2f x plain, %5.2f x first check\n",
              trustedLoad * 1e6, trustedLoad / plainLoad, trustedLoad / first);
  return 0;
}
