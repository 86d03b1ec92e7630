// Functions bound from a library at run time: typed by their declaration, looked up by their name,
// and null rather than something else when they cannot be had.
#include <gtest/gtest.h>

#include <windows.h>

#include "foundation/get_function.h"

// Exported by this program, so that a lookup that fell back to the program's own exports would
// find it.
extern "C" __declspec(dllexport) DWORD VxGetFunctionProgramExport() { return 7; }

namespace {

using ProgramExportFn = decltype(&VxGetFunctionProgramExport);

TEST(GetFunction, BindsByDeclaredTypeAndNameOrGivesNull) {
  const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  ASSERT_NE(kernel, nullptr);
  const auto processId = VX_GET_FUNCTION(kernel, GetCurrentProcessId);
  ASSERT_NE(processId, nullptr);
  EXPECT_EQ(processId(), ::GetCurrentProcessId());

  const HMODULE program = ::GetModuleHandleW(nullptr);
  const auto own = Vx::VxGetFunction<ProgramExportFn>(program, "VxGetFunctionProgramExport");
  ASSERT_NE(own, nullptr) << "the program's export is there to be found";
  EXPECT_EQ(own(), 7u);

  EXPECT_EQ(Vx::VxGetFunction<ProgramExportFn>(kernel, "VxGetFunctionProgramExport"), nullptr)
      << "a name the module does not export";
  EXPECT_EQ(Vx::VxGetFunction<ProgramExportFn>(nullptr, "VxGetFunctionProgramExport"), nullptr)
      << "no module is not the program itself";
}

}  // namespace
