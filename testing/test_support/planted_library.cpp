/*
 * Sets up a program copy beside a planted library, in steps: copy both files, create a named
 * event, publish its name in this process's environment, then add a Wine load-order override for
 * the program. The first failing step records its reason and ends the work. Start the program
 * after construction, so that it inherits the variable, and before destruction, which withdraws
 * variable and override.
 */
#include "testing/test_support/planted_library.h"

#include "testing/test_support/program_folder.h"

namespace Vx {
namespace Testing {

namespace {

constexpr wchar_t kEventVariable[] = L"VX_PLANTED_EVENT";

// Gives the program whose overrides live under `key` a native-first load order for `library`;
// false when the registry refused it.
bool SetNativeFirst(const std::wstring& key, const wchar_t* library) {
  HKEY overrides = nullptr;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, (key + L"\\DllOverrides").c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                        nullptr, &overrides, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  // sizeof below counts the terminator, as REG_SZ data needs: 15 units, 30 bytes.
  const wchar_t order[] = L"native,builtin";
  const bool set = ::RegSetValueExW(overrides, library, 0, REG_SZ, reinterpret_cast<const BYTE*>(order),
                                    sizeof(order)) == ERROR_SUCCESS;
  ::RegCloseKey(overrides);
  return set;
}

}  // namespace

PlantedLibrary::PlantedLibrary(const wchar_t* folderStem, const std::wstring& programSource,
                               const std::wstring& programName, const wchar_t* library)
    : directory_(Vx::Testing::TempDirectory(), folderStem), programName_(programName) {
  if (!directory_.Ready()) {
    failure_ = "the scratch folder could not be made";
    return;
  }
  if (!directory_.CopyIn(programSource, programName.c_str())) {
    failure_ = "the program could not be copied";
    return;
  }
  if (!directory_.CopyIn(Vx::Testing::ProgramFolder() + L"planted_library.dll",
                         (std::wstring(library) + L".dll").c_str())) {
    failure_ = "the library could not be planted";
    return;
  }
  // Process ids repeat under Wine; the serial keeps two plantings of one run apart.
  static volatile LONG serial = 0;
  const std::wstring eventName = L"VxPlanted-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                 std::to_wstring(::InterlockedIncrement(&serial)) + L"-" +
                                 std::to_wstring(::GetTickCount());
  // Manual-reset, so the signal stays up however late it is looked at. It must exist before the
  // program runs, because the library only opens the event and never creates it.
  ran_.Reset(::CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()));
  if (!ran_.IsValid()) {
    failure_ = "the event could not be made";
    return;
  }
  if (!::SetEnvironmentVariableW(kEventVariable, eventName.c_str())) {
    failure_ = "the event's name could not be set in the environment";
    return;
  }
  // Stored before the registry is touched, so the destructor also removes a key whose value could
  // not be written.
  overrideKey_ = L"Software\\Wine\\AppDefaults\\" + programName;
  if (!SetNativeFirst(overrideKey_, library)) failure_ = "the native-first load order could not be set";
}

PlantedLibrary::~PlantedLibrary() {
  ::SetEnvironmentVariableW(kEventVariable, nullptr);
  // Deletes the whole key of this program name, with whatever else is stored under it. An empty
  // path means construction stopped before the registry step.
  if (!overrideKey_.empty()) ::RegDeleteTreeW(HKEY_CURRENT_USER, overrideKey_.c_str());
}

}  // namespace Testing
}  // namespace Vx
