// The event sink: its interface map, its type-information answers and the dispatch table that turns
// an engine's Invoke into a handler call, including calls that must change nothing.
#include <gtest/gtest.h>

#include <windows.h>

#include <oleauto.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/critical_section.h"
#include "foundation/event.h"
#include "hub/tencent/com_object.h"
#include "hub/tencent/com_ptr.h"
#include "hub/tencent/qm_scan_client.h"

namespace {

using Vx::VxQmScanClient;

struct Call {
  std::wstring handler;
  std::vector<uint32_t> numbers;
  const wchar_t* text1 = nullptr;  // the digest / event-100 text, as the handler received it
  const wchar_t* text2 = nullptr;  // the threat name
  bool flag = false;
};

class RecordingClient : public VxQmScanClient {
 public:
  void OnEvent100(uint32_t a, const wchar_t* b, uint32_t c, uint32_t d, bool e) override {
    calls.push_back({L"100", {a, c, d}, b, nullptr, e});
  }
  void OnEvent200(uint32_t a) override { calls.push_back({L"200", {a}}); }
  void OnScanResult(uint32_t sequence, const wchar_t* digestText, uint32_t flag, uint32_t type,
                    const wchar_t* threatName) override {
    calls.push_back({L"result", {sequence, flag, type}, digestText, threatName});
  }
  void OnScanFinished(uint32_t sequence, uint32_t b) override { calls.push_back({L"finished", {sequence, b}}); }
  std::vector<Call> calls;
};

class QmEventSink : public ::testing::Test {
 protected:
  void SetUp() override {
    Vx::VxComObject<VxQmScanClient::EventSink>* created = nullptr;
    ASSERT_EQ(S_OK, Vx::VxComObject<VxQmScanClient::EventSink>::CreateInstance(&created));
    sink_ = Vx::VxComPtr<VxQmScanClient::EventSink>(created);
    sink_->SetClient(&client_);
    text_ = ::SysAllocString(L"0123456789abcdef0123456789abcdef");
    name_ = ::SysAllocString(L"Trojan.Test");
  }
  void TearDown() override {
    ::SysFreeString(text_);
    ::SysFreeString(name_);
  }

  HRESULT Invoke(DISPID id, std::vector<VARIANT> args) {
    DISPPARAMS params{args.empty() ? nullptr : args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    return sink_->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
  }

  static VARIANT Number(VARTYPE type, uint32_t value) {
    VARIANT v;
    ::VariantInit(&v);
    V_VT(&v) = type;
    V_UI4(&v) = value;
    return v;
  }
  static VARIANT Text(BSTR text) {
    VARIANT v;
    ::VariantInit(&v);
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = text;
    return v;
  }
  static VARIANT Bool(bool value) {
    VARIANT v;
    ::VariantInit(&v);
    V_VT(&v) = VT_BOOL;
    V_BOOL(&v) = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
  }

  RecordingClient client_;
  Vx::VxComPtr<VxQmScanClient::EventSink> sink_;
  BSTR text_ = nullptr;
  BSTR name_ = nullptr;
};

TEST_F(QmEventSink, AnswersOnlyItsOwnInterfacesAndNoTypeInformation) {
  Vx::VxComPtr<IUnknown> unknown;
  EXPECT_EQ(S_OK, sink_->QueryInterface(IID_IUnknown, unknown.PutVoid()));
  Vx::VxComPtr<IDispatch> events;
  EXPECT_EQ(S_OK, sink_->QueryInterface(IID_IQmScanEngineEvent, events.PutVoid()));
  for (const IID* iid : {&IID_IDispatch, &IID_IClassFactory, &IID_IQmScanEngine}) {
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, sink_->QueryInterface(*iid, &out));
    EXPECT_EQ(nullptr, out);
  }
  UINT count = 5;
  EXPECT_EQ(S_OK, sink_->GetTypeInfoCount(&count));
  EXPECT_EQ(0u, count);
  ITypeInfo* info = reinterpret_cast<ITypeInfo*>(1);
  EXPECT_EQ(DISP_E_BADINDEX, sink_->GetTypeInfo(0, 0, &info));
  EXPECT_EQ(nullptr, info);
  LPOLESTR name = const_cast<LPOLESTR>(L"OnScanResult");
  DISPID id = 0;
  EXPECT_EQ(E_NOTIMPL, sink_->GetIDsOfNames(IID_NULL, &name, 1, 0, &id));
}

TEST_F(QmEventSink, CallsTheHandlerThatTheDispatchTableNames) {
  // Argument 0 is the last one the engine passes.
  ASSERT_EQ(S_OK, Invoke(201, {Number(VT_UI4, 7), Text(text_), Number(VT_I4, 1), Number(VT_I4, 3), Text(name_),
                               Number(VT_I4, 0)}));
  ASSERT_EQ(S_OK, Invoke(202, {Number(VT_UI4, 7), Number(VT_I4, 9)}));
  ASSERT_EQ(S_OK, Invoke(200, {Number(VT_I4, 11)}));
  ASSERT_EQ(S_OK, Invoke(100, {Number(VT_I4, 1), Text(text_), Number(VT_I4, 2), Number(VT_I4, 99),
                               Number(VT_I4, 4), Bool(true)}));
  ASSERT_EQ(4u, client_.calls.size());
  EXPECT_EQ(L"result", client_.calls[0].handler);
  EXPECT_EQ((std::vector<uint32_t>{7, 1, 3}), client_.calls[0].numbers);
  EXPECT_EQ(text_, client_.calls[0].text1);
  EXPECT_EQ(name_, client_.calls[0].text2);
  EXPECT_EQ(L"finished", client_.calls[1].handler);
  EXPECT_EQ((std::vector<uint32_t>{7, 9}), client_.calls[1].numbers);
  EXPECT_EQ(L"200", client_.calls[2].handler);
  EXPECT_EQ((std::vector<uint32_t>{11}), client_.calls[2].numbers);
  EXPECT_EQ(L"100", client_.calls[3].handler);
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 4}), client_.calls[3].numbers) << "argument 3 is not passed";
  EXPECT_EQ(text_, client_.calls[3].text1);
  EXPECT_TRUE(client_.calls[3].flag);
}

TEST_F(QmEventSink, TextArgumentsOfAnotherTypeArriveAsNull) {
  // A peer's integer in a text argument is a stray pointer, and an empty digest argument need not
  // carry a null payload: the handler gets null for both.
  ASSERT_EQ(S_OK, Invoke(201, {Number(VT_UI4, 7), Number(VT_EMPTY, 0x10), Number(VT_I4, 0), Number(VT_I4, 0),
                               Number(VT_I4, 0x20), Number(VT_I4, 0)}));
  ASSERT_EQ(S_OK, Invoke(201, {Number(VT_UI4, 8), Text(text_), Number(VT_I4, 0), Number(VT_I4, 2),
                               Number(VT_EMPTY, 0x30), Number(VT_I4, 0)}));
  ASSERT_EQ(2u, client_.calls.size());
  EXPECT_EQ(nullptr, client_.calls[0].text1);
  EXPECT_EQ(nullptr, client_.calls[0].text2);
  EXPECT_EQ(text_, client_.calls[1].text1);
  EXPECT_EQ(nullptr, client_.calls[1].text2);
}

TEST_F(QmEventSink, CallsOutsideTheTableChangeNothingAndSucceed) {
  const VARIANT full[6] = {Number(VT_UI4, 7), Text(text_), Number(VT_I4, 0), Number(VT_I4, 0), Text(name_),
                           Bool(true)};
  struct Case {
    const char* name;
    DISPID id;
    std::vector<VARIANT> args;
  };
  const Case cases[] = {
      {"unknown id 150", 150, {full, full + 6}},
      {"result with five arguments", 201, {full, full + 5}},
      {"result whose digest is a number", 201,
       {full[0], Number(VT_I4, 0x10), full[2], full[3], full[4], full[5]}},
      {"finished with one argument", 202, {full, full + 1}},
      {"200 without arguments", 200, {}},
      {"100 with five arguments", 100, {full, full + 5}},
      {"100 whose text is empty", 100, {full[0], Number(VT_EMPTY, 0), full[2], full[3], full[4], full[5]}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(S_OK, Invoke(c.id, c.args)) << c.name;
    EXPECT_TRUE(client_.calls.empty()) << c.name;
    client_.calls.clear();
  }
  EXPECT_EQ(S_OK, sink_->Invoke(201, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr));
  DISPPARAMS noArray{nullptr, nullptr, 6, 0};
  EXPECT_EQ(S_OK, sink_->Invoke(201, IID_NULL, 0, DISPATCH_METHOD, &noArray, nullptr, nullptr, nullptr));
  EXPECT_TRUE(client_.calls.empty());
}

// A client whose finish handler takes a lock of the client's own, as the engine hub's handlers take
// the context lock, and reports when a call from the engine's thread has entered it.
class LockingClient : public VxQmScanClient {
 public:
  static constexpr uint32_t kFromEngineThread = 1;
  static constexpr uint32_t kDuringSubmit = 2;

  LockingClient() {
    entered.Create(nullptr, true, false);
    release.Create(nullptr, true, true);
  }
  void OnScanFinished(uint32_t sequence, uint32_t) override {
    if (sequence == kFromEngineThread) {
      entered.Set();
      release.Wait();
    }
    Vx::VxAutoLock guard(&lock);
    finishedCalls.push_back(sequence);
  }

  Vx::VxCriticalSection lock;  // stands for the context lock
  Vx::VxEvent entered;         // a call from the engine's thread is in the handler
  Vx::VxEvent release;         // lets that call go on; set unless a test holds it back
  std::vector<uint32_t> finishedCalls;
};

// The thread that holds the client's lock while it calls into the engine may receive an event
// synchronously from that call, while an event from the engine's own thread waits for the same lock
// inside its handler. Both must be delivered.
TEST(QmEventSinkThreads, AnEventDuringACallMadeUnderTheHandlersLockIsDelivered) {
  // Shared with the threads; left behind on purpose when they are stuck, so they never touch freed
  // memory.
  struct Scene {
    LockingClient client;
    Vx::VxComPtr<VxQmScanClient::EventSink> sink;
    Vx::VxEvent lockHeld, workerDone, engineDone;
  };
  auto scene = std::make_unique<Scene>();
  Vx::VxComObject<VxQmScanClient::EventSink>* created = nullptr;
  ASSERT_EQ(S_OK, Vx::VxComObject<VxQmScanClient::EventSink>::CreateInstance(&created));
  scene->sink = Vx::VxComPtr<VxQmScanClient::EventSink>(created);
  scene->sink->SetClient(&scene->client);
  for (Vx::VxEvent* event : {&scene->lockHeld, &scene->workerDone, &scene->engineDone}) {
    ASSERT_TRUE(event->Create(nullptr, true, false));
  }
  Scene* s = scene.get();
  auto finished = [s](uint32_t sequence) {
    VARIANT args[2];
    for (VARIANT& arg : args) ::VariantInit(&arg);
    V_VT(&args[0]) = VT_UI4;
    V_UI4(&args[0]) = sequence;
    V_VT(&args[1]) = VT_I4;
    DISPPARAMS params{args, nullptr, 2, 0};
    return s->sink->Invoke(202, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
  };

  std::thread worker([s, finished] {
    Vx::VxAutoLock guard(&s->client.lock);  // as while the engine's submit method runs
    s->lockHeld.Set();
    bool timedOut = false;
    if (s->client.entered.Wait(10000, &timedOut)) finished(LockingClient::kDuringSubmit);
    guard.Unlock();
    s->workerDone.Set();
  });
  ASSERT_TRUE(scene->lockHeld.Wait());
  std::thread engine([s, finished] {
    finished(LockingClient::kFromEngineThread);
    s->engineDone.Set();
  });

  bool timedOut = false;
  const bool workerReturned = scene->workerDone.Wait(10000, &timedOut);
  const bool engineReturned = workerReturned && scene->engineDone.Wait(10000, &timedOut);
  if (!workerReturned || !engineReturned) {
    worker.detach();
    engine.detach();
    static_cast<void>(scene.release());
    FAIL() << "the two event calls deadlocked on the sink and the handler's lock";
  }
  worker.join();
  engine.join();
  Vx::VxAutoLock guard(&scene->client.lock);
  EXPECT_EQ((std::vector<uint32_t>{LockingClient::kDuringSubmit, LockingClient::kFromEngineThread}),
            scene->client.finishedCalls);
}

// Detaching the sink is what lets a client be destroyed: it returns only once a handler that was
// already running has left, and no handler starts afterwards.
TEST(QmEventSinkThreads, DetachingWaitsForARunningHandler) {
  LockingClient client;
  client.release.Reset();
  Vx::VxComObject<VxQmScanClient::EventSink>* created = nullptr;
  ASSERT_EQ(S_OK, Vx::VxComObject<VxQmScanClient::EventSink>::CreateInstance(&created));
  Vx::VxComPtr<VxQmScanClient::EventSink> sink(created);
  sink->SetClient(&client);
  auto finished = [&sink](uint32_t sequence) {
    VARIANT args[2];
    for (VARIANT& arg : args) ::VariantInit(&arg);
    V_VT(&args[0]) = VT_UI4;
    V_UI4(&args[0]) = sequence;
    V_VT(&args[1]) = VT_I4;
    DISPPARAMS params{args, nullptr, 2, 0};
    sink->Invoke(202, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
  };

  std::thread engine([&] { finished(LockingClient::kFromEngineThread); });
  ASSERT_TRUE(client.entered.Wait());
  std::atomic<bool> detached{false};
  std::thread detacher([&] {
    sink->SetClient(nullptr);
    detached = true;
  });
  ::Sleep(200);
  EXPECT_FALSE(detached) << "detached while a handler was still running";
  client.release.Set();
  detacher.join();
  engine.join();
  EXPECT_TRUE(detached);
  finished(LockingClient::kDuringSubmit);
  Vx::VxAutoLock guard(&client.lock);
  EXPECT_EQ((std::vector<uint32_t>{LockingClient::kFromEngineThread}), client.finishedCalls);
}

TEST_F(QmEventSink, ADetachedSinkCallsNoHandler) {
  sink_->SetClient(nullptr);
  EXPECT_EQ(S_OK, Invoke(202, {Number(VT_UI4, 7), Number(VT_I4, 0)}));
  EXPECT_TRUE(client_.calls.empty());
}

}  // namespace
