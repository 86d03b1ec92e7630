#include "qm_standin_fixture.h"

#include <vector>

#include "qm_standin_script.h"

namespace QmStandIn {

namespace {

template <typename Fn>
Fn Resolve(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// FindFirstFileW reports failure with INVALID_HANDLE_VALUE rather than null, and its handle must
// be closed with FindClose, not CloseHandle.
struct FindHandleTraits {
  using Type = HANDLE;
  static Type Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void Close(Type h) noexcept { ::FindClose(h); }
};
using UniqueFind = Vx::VxScopedResource<FindHandleTraits>;

// The directory must end with a backslash, since the pattern and child paths are appended
// directly. Contents go first because RemoveDirectoryW removes only empty directories. A directory
// that does not exist is no error.
void RemoveTree(const std::wstring& directory) {
  WIN32_FIND_DATAW found;
  UniqueFind search(::FindFirstFileW((directory + L"*").c_str(), &found));
  if (search.IsValid()) {
    do {
      const std::wstring name = found.cFileName;
      // Following "." or ".." would recurse into the same directory or climb out of the tree.
      if (name == L"." || name == L"..") continue;
      const std::wstring path = directory + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path + L"\\");
      } else {
        ::DeleteFileW(path.c_str());
      }
    } while (::FindNextFileW(search.Get(), &found));
  }
  ::RemoveDirectoryW(directory.c_str());
}

}  // namespace

std::wstring ProgramDirectory() {
  wchar_t path[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring directory(path, length);
  // The + 1 keeps the trailing backslash, which callers rely on when they append names.
  return directory.substr(0, directory.find_last_of(L"\\/") + 1);
}

std::wstring BuiltCopyPath(Copy copy) {
  const std::wstring base = ProgramDirectory() + L"qm_standin\\";
  switch (copy) {
    case Copy::kSignedQm:
      return base + L"signed_qm\\QmScan.dll";
    case Copy::kSignedOther:
      return base + L"signed_other\\QmScan.dll";
    default:
      return base + L"QmScan.dll";
  }
}

QmEngineDirectory::QmEngineDirectory(Copy copy) {
  // Process id and counter together keep directories apart, both between test processes running at
  // once and within one process.
  static volatile LONG counter = 0;
  path_ = ProgramDirectory() + L"qm_fixture_" + std::to_wstring(::GetCurrentProcessId()) + L"_" +
          std::to_wstring(::InterlockedIncrement(&counter)) + L"\\";
  // Process ids are reused, so a directory left by an earlier run may carry the same name and
  // would make CreateDirectoryW fail.
  RemoveTree(path_);
  if (!::CreateDirectoryW(path_.c_str(), nullptr)) return;
  switch (copy) {
    case Copy::kMissing:
      ready_ = true;
      break;
    case Copy::kDirectory:
      ready_ = ::CreateDirectoryW(EnginePath().c_str(), nullptr) != FALSE;
      break;
    default:
      ready_ = ::CopyFileW(BuiltCopyPath(copy).c_str(), EnginePath().c_str(), FALSE) != FALSE;
      break;
  }
}

// Windows does not delete a DLL that is still loaded, so probes and other users of the copy must
// be gone before this runs.
QmEngineDirectory::~QmEngineDirectory() { RemoveTree(path_); }

bool QmEngineDirectory::Add(const std::wstring& sourcePath, const wchar_t* fileName) {
  return ::CopyFileW(sourcePath.c_str(), (path_ + fileName).c_str(), FALSE) != FALSE;
}

QmScriptScope::QmScriptScope(const std::wstring& script) {
  ::SetEnvironmentVariableW(kScriptVariable, script.c_str());
}

// Removes the variable rather than restoring an earlier value, so no script is set after an inner
// scope ends.
QmScriptScope::~QmScriptScope() { ::SetEnvironmentVariableW(kScriptVariable, nullptr); }

QmStandInProbe::QmStandInProbe(const std::wstring& dllPath) : module_(::LoadLibraryW(dllPath.c_str())) {
  if (!module_.IsValid()) return;
  readLog_ = Resolve<QmStandInReadLogFn>(module_.Get(), "QmStandInReadLog");
  clearLog_ = Resolve<QmStandInClearLogFn>(module_.Get(), "QmStandInClearLog");
  liveObjects_ = Resolve<QmStandInLiveObjectsFn>(module_.Get(), "QmStandInLiveObjects");
}

std::wstring QmStandInProbe::Log() const {
  if (!readLog_) return L"";
  const uint32_t length = readLog_(nullptr, 0);
  std::vector<wchar_t> buffer(length + 1);
  readLog_(buffer.data(), length + 1);
  return std::wstring(buffer.data());
}

void QmStandInProbe::ClearLog() const {
  if (clearLog_) clearLog_();
}

long QmStandInProbe::LiveObjects() const { return liveObjects_ ? liveObjects_() : -1; }

bool IsModuleLoaded(const std::wstring& dllPath) { return ::GetModuleHandleW(dllPath.c_str()) != nullptr; }

}  // namespace QmStandIn
