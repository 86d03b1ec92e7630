// The engine client's own COM plumbing: the pointer owner's reference counting, the counted heap
// object, the stack object that counts nothing, and the parameter bag's copy semantics.
#include <gtest/gtest.h>

#include <windows.h>

#include <oleauto.h>

#include <vector>

#include "hub/tencent/com_object.h"
#include "hub/tencent/com_ptr.h"
#include "hub/tencent/com_values.h"
#include "hub/tencent/qm_engine_params.h"

namespace {

using Vx::VxComPtr;
using Vx::VxQmEngineParams;

// {A1D2E3F4-0000-4000-8000-000000000001}
constexpr IID kIidProbe = {0xA1D2E3F4, 0x0000, 0x4000, {0x80, 0x00, 0, 0, 0, 0, 0, 0x01}};

// The type carries no IID of its own, so every lookup in these tests names kIidProbe explicitly.
struct IProbe : public IUnknown {
  virtual int STDMETHODCALLTYPE Value() = 0;
};

// A hand-counted object, so the test can see every AddRef and Release.
class CountedProbe : public IProbe {
 public:
  // Success adds a reference that the caller must release; a refusal nulls the out value and
  // leaves the count alone. One pointer serves both IIDs because IProbe derives from IUnknown
  // alone.
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (::IsEqualIID(iid, IID_IUnknown) || ::IsEqualIID(iid, kIidProbe)) {
      *out = static_cast<IProbe*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // AddRef and Release only move the counter and never delete, so a probe can live on the stack
  // and its count can still be read once it has dropped to 0.
  STDMETHODIMP_(ULONG) AddRef() override { return ++count; }
  STDMETHODIMP_(ULONG) Release() override { return --count; }
  int STDMETHODCALLTYPE Value() override { return 42; }
  ULONG count = 0;
};

TEST(QmComPtr, CountsEveryReferenceItTakesAndGives) {
  CountedProbe probe;
  {
    VxComPtr<IProbe> added(&probe);
    EXPECT_EQ(1u, probe.count) << "construction from a raw pointer adds one";
    VxComPtr<IProbe> adopted;
    // This stands for the reference a caller already owns. Without it, the Release through raw
    // below would take away the one that added holds.
    probe.AddRef();
    adopted.Attach(&probe);
    EXPECT_EQ(2u, probe.count) << "Attach adopts the caller's reference without adding one";
    VxComPtr<IProbe> moved(std::move(adopted));
    EXPECT_FALSE(adopted);
    EXPECT_EQ(2u, probe.count) << "a move transfers";
    // From here raw owes one Release, and moved is empty, so its destructor must not release
    // again. The count goes 2, still 2 after Detach, then 1.
    IProbe* raw = moved.Detach();
    EXPECT_EQ(2u, probe.count) << "Detach gives up without releasing";
    raw->Release();
    EXPECT_EQ(1u, probe.count);

    VxComPtr<IUnknown> viewed;
    ASSERT_EQ(S_OK, added.As(IID_IUnknown, &viewed));
    EXPECT_EQ(2u, probe.count);
    // Only the side effect matters here, so the returned address is dropped. The field is left
    // empty, and the end of the scope releases nothing more for it.
    viewed.Put();
    EXPECT_EQ(1u, probe.count) << "Put releases what it held before handing out the field";
    VxComPtr<IUnknown> refused;
    EXPECT_EQ(E_NOINTERFACE, added.As(IID_IClassFactory, &refused));
    EXPECT_FALSE(refused);
    EXPECT_EQ(1u, probe.count);

    // Both pointers refer to the same probe, so the count is 2 before the move. The assignment
    // must drop target's own reference and take over added's, leaving 1; a forgotten release would
    // show as 2.
    VxComPtr<IProbe> target(&probe);
    target = std::move(added);
    EXPECT_EQ(1u, probe.count) << "move assignment releases the old reference";
  }
  EXPECT_EQ(0u, probe.count) << "destruction releases";
}

class ProbeObject : public Vx::VxComObjectRoot, public IProbe {
 public:
  ~ProbeObject() { ++destroyed; }
  // Returns the pointer uncounted, or null for an unknown IID. QueryInterface adds the reference
  // it hands out: in the test below, one explicit AddRef plus one query leaves 1 after a Release.
  void* FindInterface(REFIID iid) {
    if (::IsEqualIID(iid, IID_IUnknown) || ::IsEqualIID(iid, kIidProbe)) return static_cast<IProbe*>(this);
    return nullptr;
  }
  int STDMETHODCALLTYPE Value() override {
    Lock();
    Unlock();
    return 7;
  }
  // Static because it has to be read after the object that increments it is gone.
  static int destroyed;
};
int ProbeObject::destroyed = 0;

TEST(QmComObject, StartsAtZeroAnswersItsInterfacesAndDiesWithItsLastReference) {
  // The counter outlives a single test run, so a repeated run would otherwise start from the
  // previous total.
  ProbeObject::destroyed = 0;
  Vx::VxComObject<ProbeObject>* object = nullptr;
  ASSERT_EQ(S_OK, Vx::VxComObject<ProbeObject>::CreateInstance(&object));
  ASSERT_NE(nullptr, object);
  // Makes the test itself an owner. The count is 1 here, 2 after the query below, and 1 again once
  // the test gives its reference back.
  EXPECT_EQ(1u, object->AddRef()) << "a new object has count 0";
  VxComPtr<IProbe> probe;
  ASSERT_EQ(S_OK, object->QueryInterface(kIidProbe, probe.PutVoid()));
  EXPECT_EQ(7, probe->Value());
  // Starts out non-null so that the null check below proves the refused query wrote to it.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(E_NOINTERFACE, object->QueryInterface(IID_IDispatch, &other));
  EXPECT_EQ(nullptr, other);
  EXPECT_EQ(1u, object->Release());
  EXPECT_EQ(0, ProbeObject::destroyed);
  // This drops the last reference and destroys the object, so object must not be used beyond this
  // point.
  probe.Reset();
  EXPECT_EQ(1, ProbeObject::destroyed);
  EXPECT_EQ(E_POINTER, Vx::VxComObject<ProbeObject>::CreateInstance(nullptr));
}

TEST(QmComObjectStack, CountsNothingAndRefusesEveryInterface) {
  VxQmEngineParams params;
  for (int i = 0; i < 5; ++i) params.Release();
  EXPECT_EQ(0u, params.AddRef());
  ASSERT_EQ(S_OK, params.SetInt32(1, 2)) << "still alive after more releases than references";
  for (const IID* iid : {&IID_IUnknown, &IID_IDispatch, &kIidProbe}) {
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, params.QueryInterface(*iid, &out));
    EXPECT_EQ(nullptr, out);
  }
}

TEST(VxQmEngineParams, StoresAndHandsOutIndependentCopies) {
  VxQmEngineParams params;
  Vx::VxVariant missing;
  EXPECT_EQ(E_INVALIDARG, params.GetParam(201, missing.Get()));

  Vx::VxVariant original;
  ASSERT_TRUE(original.SetString(L"0123abcd"));
  ASSERT_EQ(S_OK, params.SetParam(201, original.Get()));
  original.SetInt32(0);  // frees the caller's string: the bag must hold its own

  Vx::VxVariant first, second;
  ASSERT_EQ(S_OK, params.GetParam(201, first.Get()));
  ASSERT_EQ(S_OK, params.GetParam(201, second.Get()));
  ASSERT_EQ(VT_BSTR, first.Type());
  EXPECT_STREQ(L"0123abcd", V_BSTR(first.Get()));
  EXPECT_NE(V_BSTR(first.Get()), V_BSTR(second.Get())) << "every Get hands out a copy of its own";

  Vx::VxVariant replacement;
  replacement.SetUInt32(9);
  ASSERT_EQ(S_OK, params.SetParam(201, replacement.Get()));
  Vx::VxVariant replaced;
  ASSERT_EQ(S_OK, params.GetParam(201, replaced.Get()));
  EXPECT_EQ(VT_UI4, replaced.Type());
  EXPECT_EQ(9u, V_UI4(replaced.Get()));

  EXPECT_EQ(E_POINTER, params.SetParam(3, nullptr));
  EXPECT_EQ(E_POINTER, params.GetParam(201, nullptr));
}

TEST(VxQmEngineParams, SetIfAbsentKeepsAnExistingValue) {
  VxQmEngineParams params;
  Vx::VxVariant value;
  value.SetInt32(1);
  ASSERT_EQ(S_OK, params.SetParamIfAbsent(5, value.Get()));
  value.SetInt32(2);
  EXPECT_EQ(S_OK, params.SetParamIfAbsent(5, value.Get()));
  Vx::VxVariant stored;
  ASSERT_EQ(S_OK, params.GetParam(5, stored.Get()));
  EXPECT_EQ(1, V_I4(stored.Get()));
}

TEST(VxQmEngineParams, GetTreatsTheOutValueAsUninitialised) {
  VxQmEngineParams params;
  ASSERT_EQ(S_OK, params.SetInt32(0, 10001));
  // What a peer passes for an out parameter may be garbage; clearing it first would free a stray
  // pointer.
  VARIANT garbage;
  V_VT(&garbage) = VT_BSTR;
  V_BSTR(&garbage) = reinterpret_cast<BSTR>(0x10);
  ASSERT_EQ(S_OK, params.GetParam(0, &garbage));
  EXPECT_EQ(VT_I4, V_VT(&garbage));
  EXPECT_EQ(10001, V_I4(&garbage));
  garbage.vt = VT_EMPTY;
  ASSERT_EQ(E_INVALIDARG, params.GetParam(77, &garbage));
  EXPECT_EQ(VT_EMPTY, V_VT(&garbage));
}

// Answers each entry with the next scripted result and records what it saw.
class ScriptedCallback : public ICommonParamCallback {
 public:
  // results must not be empty, since its size is used as a divisor in OnParam. Without a bag the
  // callback only records ids.
  explicit ScriptedCallback(std::vector<HRESULT> results, ICommonParam2* bag = nullptr)
      : results_(std::move(results)), bag_(bag) {}
  STDMETHODIMP OnParam(ULONG id, const VARIANT* value) override {
    seen.push_back(id);
    if (bag_) {  // a callback that uses the bag while it is being walked
      Vx::VxVariant copy;
      bag_->GetParam(id, copy.Get());
      bag_->SetParam(id + 1000, value);
    }
    // The current call is already in seen, hence the minus one. With {S_OK, E_ABORT} the calls get
    // S_OK, E_ABORT, S_OK and so on.
    const HRESULT result = results_[(seen.size() - 1) % results_.size()];
    return result;
  }
  std::vector<ULONG> seen;

 private:
  std::vector<HRESULT> results_;
  // Held as a plain pointer without a reference, so the bag has to outlive the callback.
  ICommonParam2* bag_;
};

TEST(VxQmEngineParams, EnumerateReportsTheLastResultOrStopsOnANegativeOne) {
  struct Case {
    const char* name;
    int entries;
    std::vector<HRESULT> results;
    HRESULT expected;
    size_t expectedCalls;
  };
  const Case cases[] = {
      {"empty bag", 0, {5}, S_OK, 0},
      {"last callback result", 3, {5}, 5, 3},
      {"negative stops the walk", 3, {E_FAIL}, S_FALSE, 1},
      {"negative in the middle", 3, {S_OK, E_ABORT}, S_FALSE, 2},
  };
  for (const Case& c : cases) {
    VxQmEngineParams params;
    for (int i = 0; i < c.entries; ++i) ASSERT_EQ(S_OK, params.SetUInt32(static_cast<ULONG>(i), 0));
    ScriptedCallback callback(c.results);
    EXPECT_EQ(c.expected, params.EnumParams(&callback)) << c.name;
    EXPECT_EQ(c.expectedCalls, callback.seen.size()) << c.name;
  }
  VxQmEngineParams params;
  EXPECT_EQ(E_POINTER, params.EnumParams(nullptr));
}

TEST(VxQmEngineParams, ACallbackMayUseTheBagItIsWalking) {
  VxQmEngineParams params;
  for (ULONG id : {0u, 1u, 2u, 201u}) ASSERT_EQ(S_OK, params.SetUInt32(id, id));
  ScriptedCallback callback({S_OK}, &params);
  EXPECT_EQ(S_OK, params.EnumParams(&callback));
  EXPECT_EQ(4u, callback.seen.size()) << "the walk covers the entries present when it began";
  Vx::VxVariant added;
  EXPECT_EQ(S_OK, params.GetParam(1201, added.Get()));
}

}  // namespace
