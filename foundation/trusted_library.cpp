#include "foundation/trusted_library.h"

#include <cwchar>
#include <string>
#include <vector>

#include "foundation/trust_checker.h"
#include "foundation/trust_image.h"
#include "foundation/trust_imports.h"

namespace Vx {
namespace {

volatile LONG g_subverted = 0;
VxTrustedLoadNamedHook volatile g_namedHook = nullptr;

VxUniqueModule Refuse(DWORD error) {
  ::SetLastError(error);
  return VxUniqueModule();
}

bool Fail(DWORD error) {
  ::SetLastError(error);
  return false;
}

bool IsPlainFile(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool StartsWithNoCase(const std::wstring& text, const wchar_t* prefix) {
  const size_t length = std::wcslen(prefix);
  return text.size() >= length &&
         ::CompareStringOrdinal(text.c_str(), static_cast<int>(length), prefix,
                                static_cast<int>(length), TRUE) == CSTR_EQUAL;
}

// Names the loader resolves through its API set schema, never by searching folders.
bool IsApiSetName(const std::wstring& name) {
  return StartsWithNoCase(name, L"api-ms-") || StartsWithNoCase(name, L"ext-ms-");
}

std::wstring SystemFolder() {
  wchar_t folder[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::wstring();
  std::wstring result(folder, length);
  if (result.back() != L'\\') result += L'\\';
  return result;
}

std::wstring FolderOf(const wchar_t* path) {
  const wchar_t* cut = std::wcsrchr(path, L'\\');
  return cut ? std::wstring(path, static_cast<size_t>(cut - path) + 1) : std::wstring();
}

HMODULE LoadedUnder(const wchar_t* path) {
  HMODULE module = nullptr;
  if (!path || !path[0]) return nullptr;
  return ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, path, &module) ? module
                                                                                          : nullptr;
}

// One library a trusted library links, settled before the library is loaded.
struct SettledImport {
  std::wstring name;
  VxUniqueModule module;
};

VxUniqueModule LoadTrustedAt(const wchar_t* path, const wchar_t* expectedSigner, int depth);

// Settles every library that `held` links (see trusted_library.h); false, with the last error set,
// when one of them is refused.
bool SettleImports(const VxHeldLibrary& held, const wchar_t* expectedSigner, int depth,
                   std::vector<SettledImport>* settled) {
  std::vector<std::wstring> names;
  if (!ReadImportedLibraryNames(held.File(), &names)) {
    ::SetLastError(ERROR_BAD_EXE_FORMAT);
    return false;
  }
  const std::wstring system = SystemFolder();
  const std::wstring beside = FolderOf(held.LoadPath());
  if (system.empty() || beside.empty()) {
    ::SetLastError(ERROR_BAD_PATHNAME);
    return false;
  }
  for (const std::wstring& name : names) {
    if (IsApiSetName(name)) continue;
    SettledImport import{name, VxUniqueModule()};
    const std::wstring systemPath = system + name;
    if (IsPlainFile(systemPath)) {
      import.module.Reset(::LoadLibraryExW(systemPath.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
      if (!import.module.IsValid()) return false;
    } else {
      if (depth >= kMaxTrustedImportDepth) {
        ::SetLastError(ERROR_BAD_EXE_FORMAT);
        return false;
      }
      import.module = LoadTrustedAt((beside + name).c_str(), expectedSigner, depth + 1);
      if (!import.module.IsValid()) return false;
    }
    // The library binds each name to the module already loaded under it: that must be this one,
    // or the library would link a file that was not checked here.
    HMODULE byName = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, name.c_str(), &byName) ||
        byName != import.module.Get()) {
      ::SetLastError(ERROR_ALREADY_EXISTS);
      return false;
    }
    settled->push_back(std::move(import));
  }
  return true;
}

VxUniqueModule LoadTrustedAt(const wchar_t* path, const wchar_t* expectedSigner, int depth) {
  VxHeldLibrary held;
  if (!held.Hold(path, expectedSigner)) return VxUniqueModule();
  std::vector<SettledImport> settled;
  if (!SettleImports(held, expectedSigner, depth, &settled)) return VxUniqueModule();
  VxUniqueModule module = held.Load();
  if (!module.IsValid()) return module;
  bool bound = true;
  for (SettledImport& import : settled) {
    HMODULE now = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, import.name.c_str(), &now) ||
        now != import.module.Get()) {
      bound = false;
    }
    // Kept for the life of the process (see trusted_library.h).
    static_cast<void>(import.module.Take());
  }
  if (!bound) {
    // The library's start-up code has run against a file nobody checked: as for an image that is
    // not the checked file, it stays mapped and the process stops serving.
    MarkTrustedLoadSubverted();
    static_cast<void>(module.Take());
    return Refuse(kErrorImageNotTheCheckedFile);
  }
  return module;
}

}  // namespace

bool TrustedLoadSubverted() { return ::InterlockedCompareExchange(&g_subverted, 0, 0) != 0; }

void MarkTrustedLoadSubverted() { ::InterlockedExchange(&g_subverted, 1); }

void SetTrustedLoadNamedHookForTesting(VxTrustedLoadNamedHook hook) { g_namedHook = hook; }

bool VxHeldLibrary::Hold(const wchar_t* path, const wchar_t* expectedSigner) {
  Release();
  if (HoldAndCheck(path, expectedSigner)) return true;
  const DWORD error = ::GetLastError();
  Release();
  ::SetLastError(error);
  return false;
}

bool VxHeldLibrary::HoldAndCheck(const wchar_t* path, const wchar_t* expectedSigner) {
  VxTrustChecker* checker = VxTrustChecker::Instance();
  wchar_t resolved[kTrustPathBuffer];
  if (!checker->ResolvePath(path, resolved, kTrustPathBuffer)) return Fail(ERROR_BAD_PATHNAME);
  // Without a way to tell which file an image is mapped from, no load can be confirmed.
  if (!ImageIdentityAvailable()) return Fail(ERROR_NOT_SUPPORTED);
  if (!HasExtension(resolved)) return Fail(ERROR_BAD_PATHNAME);

  // Held with writes and deletes denied from before the verification until the image has been
  // compared with it, so the file that passed is the file that loads.
  VxUniqueFile hold(::CreateFileW(resolved, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!hold.IsValid()) return false;

  wchar_t loadPath[kTrustPathBuffer];
  if (!LoadPathOfHeldFile(hold.Get(), resolved, loadPath)) return Fail(ERROR_BAD_PATHNAME);
  if (VxTrustedLoadNamedHook hook = g_namedHook) hook(loadPath);
  if (!folders_.Hold(loadPath)) return Fail(ERROR_BAD_PATHNAME);
  // A folder renamed between naming the file and holding its folders gives another name now, or
  // the name leads to another file.
  wchar_t heldPath[kTrustPathBuffer];
  if (!LoadPathOfHeldFile(hold.Get(), resolved, heldPath) || std::wcscmp(heldPath, loadPath) != 0 ||
      !PathNamesHeldFile(loadPath, hold.Get())) {
    return Fail(ERROR_BAD_PATHNAME);
  }

  if (!checker->CheckHeldFile(resolved, hold.Get(), expectedSigner)) {
    return Fail(static_cast<DWORD>(TRUST_E_SUBJECT_NOT_TRUSTED));
  }
  file_ = std::move(hold);
  std::wmemcpy(loadPath_, loadPath, kTrustPathBuffer);
  return true;
}

void VxHeldLibrary::Release() {
  folders_.Release();
  file_.Close();
  loadPath_[0] = L'\0';
}

VxUniqueModule VxHeldLibrary::Load() {
  if (!IsHeld()) return Refuse(ERROR_INVALID_HANDLE);
  VxUniqueModule module(::LoadLibraryExW(loadPath_, nullptr, kTrustedLoadSearchFlags));
  if (!module.IsValid()) return VxUniqueModule();
  if (ImageIsFile(module.Get(), file_.Get()) != VxImageMatch::kSame) {
    // Another file was mapped and its start-up code has run. Unloading it would run its detach
    // code as well; it stays mapped, unreferenced by anyone, until the process ends.
    MarkTrustedLoadSubverted();
    static_cast<void>(module.Take());
    return Refuse(kErrorImageNotTheCheckedFile);
  }
  return module;
}

VxLoadedAs VxHeldLibrary::CompareLoadedModule(const wchar_t* namedPath) const {
  if (!IsHeld()) return VxLoadedAs::kDifferent;
  bool any = false;
  for (const wchar_t* name : {static_cast<const wchar_t*>(loadPath_), namedPath}) {
    HMODULE module = LoadedUnder(name);
    if (!module) continue;
    any = true;
    if (ImageIsFile(module, file_.Get()) != VxImageMatch::kSame) return VxLoadedAs::kDifferent;
  }
  return any ? VxLoadedAs::kSame : VxLoadedAs::kNotLoaded;
}

VxUniqueModule LoadTrustedLibrary(const wchar_t* path, const wchar_t* expectedSigner) {
  try {
    return LoadTrustedAt(path, expectedSigner, 0);
  } catch (...) {
    return Refuse(ERROR_NOT_ENOUGH_MEMORY);
  }
}

}  // namespace Vx
