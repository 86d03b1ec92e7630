// Stand-in for the 360 cloud component HyCQSDK.dll: the factory export and the lookup object's
// slots as the engine hub calls them, answering as the test's script says (qh_stand_in_script.h) and
// recording what it was given (qh_stand_in_probe.h). Like the vendor's component it loads its
// companion cloudcom2.dll itself, from its own folder by name, at the moment the script gives.
// Never shipped.
#include <windows.h>

#include <oleauto.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/critical_section.h"
#include "foundation/scoped_handle.h"
#include "hub/adapters/qh_component.h"
#include "testing/hycqsdk/qh_stand_in_script.h"

namespace {

// The record offsets the component writes, spelled out here rather than taken from the hub's
// structure, so a layout mistake on either side shows up in the tests.
constexpr size_t kOffsetSize = 0, kOffsetText4 = 4, kOffsetDigest = 24, kOffsetType = 40,
                 kOffsetName = 44, kOffsetText48 = 48, kRecordSize = 56;
// Limits the copies kept for the probes; records past it are still answered.
constexpr uint32_t kMaxKeptRecords = 4096;
// Limits the stored data of one option; its size argument is kept as given.
constexpr uint32_t kMaxOptionBytes = 4096;
constexpr DWORD kBlockLimitMs = 60000;

// `size` is the caller's argument, in characters for the data file option, while `data` holds raw
// bytes.
struct Option {
  uint32_t id;
  uint32_t size;
  std::vector<uint8_t> data;
};

// The lock guards the counters, lists and companion. It must be re-entrant, because Initialize and
// CreateObject hold it while LoadCompanionAt takes it again. The event is waited on without the
// lock, so that Cancel can get through.
struct State {
  Vx::VxCriticalSection lock;
  Vx::VxUniqueHandle cancelEvent{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};  // manual reset
  uint32_t create = 0, init = 0, option = 0, lookup = 0, cancel = 0, uninit = 0, release = 0,
           live = 0, badRecord = 0, badId = 0;
  std::vector<Option> options;
  std::vector<std::vector<uint8_t>> inputs;
  // Values only: the strings belong to whoever received the record and are not freed here.
  std::vector<BSTR> strings;
  Vx::VxUniqueModule companion;  // cloudcom2.dll once loaded
};

// Made on first use; lives until the module unloads.
State& TheState() {
  static State state;
  return state;
}

// Hands a new string over to the record. An absent one leaves the field untouched; an empty one
// still allocates, so the field becomes non-null. Offsets 44 and 48 leave four bytes for the name
// pointer, which fits a 32-bit build.
void PutString(uint8_t* record, size_t offset, bool present, const std::wstring& text) {
  if (!present) return;
  BSTR value = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  std::memcpy(record + offset, &value, sizeof(value));
  Vx::VxAutoLock guard(&TheState().lock);
  TheState().strings.push_back(value);
}

// Loads cloudcom2.dll from this module's folder when the script names `moment`; true when it is
// loaded (or not due yet).
bool LoadCompanionAt(Vx::Testing::Qh::Script::Companion moment) {
  const Vx::Testing::Qh::Script script = Vx::Testing::Qh::ReadScriptFromEnvironment();
  if (script.companion != moment) return true;
  Vx::VxAutoLock guard(&TheState().lock);
  // Loaded once and then kept, even if a later script names another moment.
  if (TheState().companion.IsValid()) return true;
  HMODULE self = nullptr;
  wchar_t path[MAX_PATH];
  // The function's own address finds this DLL rather than the test's executable, and the unchanged
  // reference count means there is no handle to free.
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<const wchar_t*>(&LoadCompanionAt), &self)) {
    return false;
  }
  const DWORD length = ::GetModuleFileNameW(self, path, MAX_PATH);
  // A length of MAX_PATH means the path was cut off, so no folder can be taken from it.
  if (length == 0 || length >= MAX_PATH) return false;
  std::wstring companion(path, length);
  // Keeps the folder with its backslash: C:\t\HyCQSDK.dll becomes C:\t\cloudcom2.dll.
  companion = companion.substr(0, companion.rfind(L'\\') + 1) + L"cloudcom2.dll";
  TheState().companion.Reset(::LoadLibraryW(companion.c_str()));
  return TheState().companion.IsValid();
}

// The object holds only its reference count; what it records goes to the shared State, so the
// probes can still read it after the object is gone.
class StandInEngine final : public Vx::IQhCloudEngine {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ::InterlockedIncrement(&references_); }
  // Every call counts as a release, but only the last one lowers `live`. The decision uses the
  // local `left`, since the members may not be touched once another thread could have deleted the
  // object.
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = ::InterlockedDecrement(&references_);
    {
      Vx::VxAutoLock guard(&TheState().lock);
      ++TheState().release;
      if (left == 0) --TheState().live;
    }
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  // The call is counted before anything can fail, so a scripted failure still shows in "init".
  int32_t STDMETHODCALLTYPE Initialize() override {
    Vx::VxAutoLock guard(&TheState().lock);
    ++TheState().init;
    if (!LoadCompanionAt(Vx::Testing::Qh::Script::Companion::kAtInit)) return 0;
    return Vx::Testing::Qh::ReadScriptFromEnvironment().initFails ? 0 : 1;
  }

  int32_t STDMETHODCALLTYPE SetOption(uint32_t id, const void* data, uint32_t size) override {
    Option option{id, size, {}};
    // Widened to 64 bits so that doubling a character count cannot wrap: 0x80000000 characters
    // become 0x100000000 bytes, which the limit below then cuts to 4096.
    const uint64_t bytes = id == Vx::kQhOptionDataFile ? uint64_t(size) * sizeof(wchar_t) : size;
    if (data) {
      const uint8_t* begin = static_cast<const uint8_t*>(data);
      option.data.assign(begin, begin + (bytes < kMaxOptionBytes ? bytes : kMaxOptionBytes));
    }
    Vx::VxAutoLock guard(&TheState().lock);
    ++TheState().option;
    TheState().options.push_back(std::move(option));
    return 1;
  }

  // One script is read at the start and used throughout, so a change during a wait affects only
  // later lookups. Inputs are recorded first, then the call hangs, blocks or delays, and only then
  // are answers written; a cancelled lookup therefore leaves the records untouched and hands out
  // no strings.
  int32_t STDMETHODCALLTYPE Lookup(Vx::QhQueryRecord** records, uint32_t count) override {
    const Vx::Testing::Qh::Script script = Vx::Testing::Qh::ReadScriptFromEnvironment();
    if (!LoadCompanionAt(Vx::Testing::Qh::Script::Companion::kAtLookup)) return 0;
    State& state = TheState();
    bool hang = script.lookup == Vx::Testing::Qh::Script::Lookup::kHang;
    {
      // Besides guarding the records, this block clears the event, which stays set after a Cancel
      // and would otherwise end this lookup's wait at once.
      Vx::VxAutoLock guard(&TheState().lock);
      ::ResetEvent(state.cancelEvent.Get());
      ++state.lookup;
      state.inputs.clear();
      for (uint32_t i = 0; i < count && i < kMaxKeptRecords; ++i) {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(records[i]);
        // Copied before any answer is written, so the probe shows the record as it came in.
        state.inputs.emplace_back(bytes, bytes + kRecordSize);
        uint32_t size;
        std::memcpy(&size, bytes + kOffsetSize, sizeof(size));
        if (size != kRecordSize) ++state.badRecord;
        hang = hang || script.HangsOn(bytes + kOffsetDigest);
      }
    }
    // Reached with the lock released; holding it here would also stall Cancel and every probe.
    if (hang) {
      // A vendor engine stuck for good: no cancel reaches it and no time bounds it.
      for (;;) ::Sleep(INFINITE);
    }
    // Returns 0 whether the cancel arrived or the limit ran out.
    if (script.lookup == Vx::Testing::Qh::Script::Lookup::kBlock) {
      ::WaitForSingleObject(state.cancelEvent.Get(), kBlockLimitMs);
      return 0;
    }
    // With delay=200, a cancel within 200 ms returns 0; a timeout goes on to the answers.
    if (script.delayMs != 0 &&
        ::WaitForSingleObject(state.cancelEvent.Get(), script.delayMs) == WAIT_OBJECT_0) {
      return 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t* bytes = reinterpret_cast<uint8_t*>(records[i]);
      const Vx::Testing::Qh::Answer& answer = script.AnswerFor(bytes + kOffsetDigest);
      std::memcpy(bytes + kOffsetType, &answer.type, sizeof(answer.type));
      PutString(bytes, kOffsetName, answer.hasName, answer.name);
      PutString(bytes, kOffsetText4, answer.hasText4, answer.text4);
      PutString(bytes, kOffsetText48, answer.hasText48, answer.text48);
    }
    // A scripted failure comes after the answers, so the caller has strings to free although the
    // result is 0.
    return script.lookup == Vx::Testing::Qh::Script::Lookup::kFail ? 0 : 1;
  }

  // The event stays set until the next lookup clears it, so a cancel that comes just before the
  // wait begins still ends it.
  int32_t STDMETHODCALLTYPE Cancel() override {
    {
      Vx::VxAutoLock guard(&TheState().lock);
      ++TheState().cancel;
    }
    ::SetEvent(TheState().cancelEvent.Get());
    return 1;
  }

  int32_t STDMETHODCALLTYPE Uninitialize() override {
    Vx::VxAutoLock guard(&TheState().lock);
    ++TheState().uninit;
    return 1;
  }

 private:
  ~StandInEngine() = default;
  // Starts at one for the pointer that the factory hands to its caller.
  LONG references_ = 1;
};

}  // namespace

extern "C" {

__declspec(dllexport) int32_t __cdecl CreateObject(const GUID* classId, const GUID* interfaceId,
                                                   void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  const Vx::Testing::Qh::Script script = Vx::Testing::Qh::ReadScriptFromEnvironment();
  Vx::VxAutoLock guard(&TheState().lock);
  ++TheState().create;
  // A null identifier counts as a wrong one.
  if (!classId || !interfaceId || !IsEqualGUID(*classId, Vx::kQhCloudEngineClassId) ||
      !IsEqualGUID(*interfaceId, Vx::kQhCloudEngineInterfaceId)) {
    ++TheState().badId;
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  if (script.create == Vx::Testing::Qh::Script::Create::kFail) return E_FAIL;
  // Comes before the null case, so create=null still loads the companion, while create=fail has
  // already returned without it.
  if (!LoadCompanionAt(Vx::Testing::Qh::Script::Companion::kAtCreate)) return E_FAIL;
  if (script.create == Vx::Testing::Qh::Script::Create::kNull) return 0;
  // No exception may cross the C interface, so a failed allocation becomes a result code.
  try {
    *object = static_cast<Vx::IQhCloudEngine*>(new StandInEngine);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  ++TheState().live;
  return 0;
}

// Names are case-sensitive, and an unknown one returns 0, just like a counter that was never
// raised.
__declspec(dllexport) uint32_t __cdecl QhStandInCount(const wchar_t* counter) {
  if (!counter) return 0;
  Vx::VxAutoLock guard(&TheState().lock);
  const State& s = TheState();
  const std::wstring name(counter);
  if (name == L"create") return s.create;
  if (name == L"init") return s.init;
  if (name == L"option") return s.option;
  if (name == L"lookup") return s.lookup;
  if (name == L"cancel") return s.cancel;
  if (name == L"uninit") return s.uninit;
  if (name == L"release") return s.release;
  if (name == L"live") return s.live;
  if (name == L"strings") return static_cast<uint32_t>(s.strings.size());
  if (name == L"badRecord") return s.badRecord;
  if (name == L"badId") return s.badId;
  return 0;
}

// Each output is optional. The size is reported as given even when fewer bytes are copied: size
// 5000 with capacity 100 returns 5000 and 100 bytes.
__declspec(dllexport) int32_t __cdecl QhStandInOption(uint32_t index, uint32_t* id, uint32_t* size,
                                                      uint8_t* data, uint32_t capacity) {
  Vx::VxAutoLock guard(&TheState().lock);
  const State& s = TheState();
  if (index >= s.options.size()) return 0;
  const Option& option = s.options[index];
  if (id) *id = option.id;
  if (size) *size = option.size;
  if (data) {
    const size_t n = option.data.size() < capacity ? option.data.size() : capacity;
    if (n) std::memcpy(data, option.data.data(), n);
  }
  return 1;
}

__declspec(dllexport) int32_t __cdecl QhStandInInputRecord(uint32_t index, uint8_t* out56) {
  Vx::VxAutoLock guard(&TheState().lock);
  const State& s = TheState();
  if (!out56 || index >= s.inputs.size()) return 0;
  std::memcpy(out56, s.inputs[index].data(), kRecordSize);
  return 1;
}

__declspec(dllexport) BSTR __cdecl QhStandInString(uint32_t index) {
  Vx::VxAutoLock guard(&TheState().lock);
  const State& s = TheState();
  return index < s.strings.size() ? s.strings[index] : nullptr;
}

// `live` is left alone, because objects that still exist will lower it later; from zero it would
// wrap to 4294967295. The companion stays loaded too, and the strings are forgotten without being
// freed.
__declspec(dllexport) void __cdecl QhStandInReset() {
  Vx::VxAutoLock guard(&TheState().lock);
  State& s = TheState();
  s.create = s.init = s.option = s.lookup = s.cancel = s.uninit = s.release = s.badRecord =
      s.badId = 0;
  s.options.clear();
  s.inputs.clear();
  s.strings.clear();
}

}  // extern "C"

// Sets nothing up: the state is made on first use, and the companion is loaded from ordinary calls
// because LoadLibraryW must not run inside DllMain.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
