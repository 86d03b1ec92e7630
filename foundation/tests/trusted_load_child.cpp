// Loads one library through the trusted loader under the first trusted signer name, in a process of
// its own (what a trusted load settles stays loaded for the life of its process):
//   trusted_load_child.exe PATH MARK
//   exit 0: served, and its TrustFixtureMark answers MARK (hex); 1: refused; 2: served, but its
//   mark is another (it runs with a library that was not checked); 3: bad arguments
#include <windows.h>

#include <cwchar>

#include "foundation/get_function.h"
#include "foundation/scoped_handle.h"
#include "foundation/trusted_library.h"
#include "vx_build_settings.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 3;
  const long expected = std::wcstol(argv[2], nullptr, 16);
  Vx::VxUniqueModule module = Vx::LoadTrustedLibrary(argv[1], Vx::Settings::kTrustedSignerNames[0]);
  if (!module.IsValid()) return 1;
  using MarkFn = int (*)();
  const auto mark = Vx::VxGetFunction<MarkFn>(module.Get(), "TrustFixtureMark");
  return mark && mark() == expected ? 0 : 2;
}
