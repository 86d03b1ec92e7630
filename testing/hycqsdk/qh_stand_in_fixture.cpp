#include "testing/hycqsdk/qh_stand_in_fixture.h"

#include <objidl.h>

#include "foundation/get_function.h"

namespace Vx {
namespace Testing {
namespace Qh {

std::wstring BuiltCopyPath(Copy copy, const wchar_t* fileName) {
  // Signed copies sit in a subfolder per signer and unsigned ones directly in the base:
  // kSignedOther with cloudcom2.dll gives qh_stand_in\signed_other\cloudcom2.dll under the program
  // folder.
  const std::wstring base = ProgramFolder() + L"qh_stand_in\\";
  switch (copy) {
    case Copy::kSignedQh: return base + L"signed_qh\\" + fileName;
    case Copy::kSignedOther: return base + L"signed_other\\" + fileName;
    case Copy::kUnsigned: return base + fileName;
    case Copy::kMissing: break;
  }
  return std::wstring();
}

QhComponentDirectory::QhComponentDirectory(const DirectoryLayout& layout)
    : directory_(Vx::Testing::TempDirectory(), L"vx-qh-") {
  // Each early return leaves ready_ false, and it is set only after the last step, so Ready()
  // covers the scratch directory, both copies and the data entry together.
  if (!directory_.Ready()) return;
  if (layout.sdk != Copy::kMissing && !Add(BuiltCopyPath(layout.sdk, L"HyCQSDK.dll"), L"HyCQSDK.dll"))
    return;
  if (layout.companion != Copy::kMissing &&
      !Add(BuiltCopyPath(layout.companion, L"cloudcom2.dll"), L"cloudcom2.dll"))
    return;
  const std::wstring dataPath = Path() + L"libspyerp.dat";
  if (layout.dataFile == DataFile::kFile) {
    Vx::VxUniqueFile file(::CreateFileW(dataPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid()) return;
  } else if (layout.dataFile == DataFile::kDirectory) {
    if (!::CreateDirectoryW(dataPath.c_str(), nullptr)) return;
  }
  ready_ = true;
}

QhScriptScope::QhScriptScope(const std::wstring& script) : EnvironmentScope(L"VX_QH_STAND_IN_SCRIPT", script) {}

QhStandInProbe::QhStandInProbe() {
  HMODULE module = nullptr;
  // Flag 0 looks up a module that is already loaded and raises its reference count. The probe
  // never loads the DLL itself, and the DLL stays mapped while module_ holds that count.
  if (!::GetModuleHandleExW(0, L"HyCQSDK.dll", &module)) return;
  module_.Reset(module);
  count_ = Vx::VxGetFunction<QhStandInCountFn>(module, "QhStandInCount");
  Option = Vx::VxGetFunction<QhStandInOptionFn>(module, "QhStandInOption");
  InputRecord = Vx::VxGetFunction<QhStandInInputRecordFn>(module, "QhStandInInputRecord");
  String = Vx::VxGetFunction<QhStandInStringFn>(module, "QhStandInString");
  Reset = Vx::VxGetFunction<QhStandInResetFn>(module, "QhStandInReset");
  // Binding is all or nothing: one missing export gives up the module reference, so check Loaded()
  // before calling through the pointers.
  if (!count_ || !Option || !InputRecord || !String || !Reset) module_.Close();
}

uint32_t QhStandInProbe::Count(const wchar_t* counter) const {
  return count_ ? count_(counter) : 0;
}

bool StandInLoaded() { return ::GetModuleHandleW(L"HyCQSDK.dll") != nullptr; }

namespace {

// Passes every call through unchanged and notes each block handed to Free. Lives for the whole
// process: it is never revoked, because the allocator may still hold blocks it saw.
class FreeSpy final : public IMallocSpy {
 public:
  FreeSpy() { ::InitializeCriticalSection(&lock_); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMallocSpy)) {
      *out = static_cast<IMallocSpy*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed counts are enough because the single instance is never destroyed.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  SIZE_T STDMETHODCALLTYPE PreAlloc(SIZE_T size) override { return size; }
  void* STDMETHODCALLTYPE PostAlloc(void* actual) override {
    // Install reads this straight after SysAllocString to learn where the string's block begins.
    lastAlloc_ = actual;
    return actual;
  }
  // COM calls this before the block is really freed. Counts go by address, so a block reused at
  // the same address adds to the same entry until Clear.
  void* STDMETHODCALLTYPE PreFree(void* request, BOOL) override {
    ::EnterCriticalSection(&lock_);
    ++frees_[request];
    ::LeaveCriticalSection(&lock_);
    return request;
  }
  void STDMETHODCALLTYPE PostFree(BOOL) override {}
  SIZE_T STDMETHODCALLTYPE PreRealloc(void* request, SIZE_T size, void** newRequest,
                                      BOOL) override {
    *newRequest = request;
    return size;
  }
  void* STDMETHODCALLTYPE PostRealloc(void* actual, BOOL) override { return actual; }
  void* STDMETHODCALLTYPE PreGetSize(void* request, BOOL) override { return request; }
  SIZE_T STDMETHODCALLTYPE PostGetSize(SIZE_T actual, BOOL) override { return actual; }
  void* STDMETHODCALLTYPE PreDidAlloc(void* request, BOOL) override { return request; }
  int STDMETHODCALLTYPE PostDidAlloc(void*, BOOL, int actual) override { return actual; }
  void STDMETHODCALLTYPE PreHeapMinimize() override {}
  void STDMETHODCALLTYPE PostHeapMinimize() override {}

  void Clear() {
    ::EnterCriticalSection(&lock_);
    frees_.clear();
    ::LeaveCriticalSection(&lock_);
  }
  int FreesOf(const void* block) {
    ::EnterCriticalSection(&lock_);
    const auto found = frees_.find(const_cast<void*>(block));
    const int n = found == frees_.end() ? 0 : found->second;
    ::LeaveCriticalSection(&lock_);
    return n;
  }
  void* LastAlloc() const { return lastAlloc_; }

 private:
  CRITICAL_SECTION lock_;
  std::map<void*, int> frees_;
  void* volatile lastAlloc_ = nullptr;
};

FreeSpy* TheSpy() {
  static FreeSpy* spy = new FreeSpy;  // deliberately never destroyed
  return spy;
}

// Stays at -1 until Install has proved the distance, so it also serves as the installed flag.
ptrdiff_t g_headerBytes = -1;  // distance from an allocation to the string it holds

}  // namespace

bool QhStringFreeSpy::Install() {
  if (g_headerBytes >= 0) return true;
  typedef void(WINAPI * SetOaNoCacheFn)();
  auto noCache = Vx::VxGetFunction<SetOaNoCacheFn>(::GetModuleHandleW(L"oleaut32.dll"), "SetOaNoCache");
  if (!noCache) return false;
  // Must come before the probe string: a cached string would not reach the allocator on
  // SysFreeString, and the check below would count 0 frees.
  noCache();
  if (FAILED(::CoRegisterMallocSpy(TheSpy()))) return false;
  // Learn where a string starts inside its allocation.
  BSTR probe = ::SysAllocString(L"probe");
  if (!probe || !TheSpy()->LastAlloc()) return false;
  // A BSTR points past its length prefix, not at the start of its block. If the block began at
  // 0x1000 and the string at 0x1008, the header would be 8, and FreesOf would subtract 8 to find
  // the block again.
  const ptrdiff_t header =
      reinterpret_cast<char*>(probe) - static_cast<char*>(TheSpy()->LastAlloc());
  TheSpy()->Clear();
  ::SysFreeString(probe);
  // The map was emptied just before the free, so exactly 1 shows that both the spy and the
  // measured header work. The freed pointer is used only as a number.
  const bool reachedAllocator = TheSpy()->FreesOf(reinterpret_cast<char*>(probe) - header) == 1;
  TheSpy()->Clear();
  if (reachedAllocator) g_headerBytes = header;
  return reachedAllocator;
}

void QhStringFreeSpy::Clear() { TheSpy()->Clear(); }

int QhStringFreeSpy::FreesOf(BSTR text) {
  // -1 means the count cannot be told, which keeps it apart from 0, a block not freed since the
  // last Clear.
  if (!text || g_headerBytes < 0) return -1;
  return TheSpy()->FreesOf(reinterpret_cast<char*>(text) - g_headerBytes);
}

}  // namespace Qh
}  // namespace Testing
}  // namespace Vx
