#include "foundation/thread.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "foundation/event.h"

namespace {

// Counts destructions so a test can tell exactly when the object went away.
class CountedThread : public Vx::VxThread {
 public:
  CountedThread(Function f, void* arg, LONG* destroyed) : VxThread(f, arg), destroyed_(destroyed) {}
  ~CountedThread() override { ::InterlockedIncrement(destroyed_); }

 private:
  LONG* destroyed_;
};

struct Gate {
  Vx::VxEvent entered;
  Vx::VxEvent release;
  Gate() {
    entered.Create(L"", true, false);
    release.Create(L"", true, false);
  }
};

unsigned BlockUntilReleased(void* arg) {
  auto* gate = static_cast<Gate*>(arg);
  gate->entered.Set();
  gate->release.Wait();
  return 0;
}

unsigned Throws(void*) { throw std::runtime_error("thrown inside the thread"); }

unsigned Returns(void* arg) {
  ::InterlockedIncrement(static_cast<LONG*>(arg));
  return 7;
}

TEST(VxThread, NewObjectHasCountZeroAndOneAddRefReleaseDestroysIt) {
  LONG destroyed = 0;
  auto* thread = new CountedThread(&Returns, nullptr, &destroyed);
  EXPECT_EQ(thread->RefCountForTesting(), 0);
  thread->AddRef();
  EXPECT_EQ(thread->Release(), 0);
  EXPECT_EQ(destroyed, 1);
}

TEST(VxThread, StartWithoutFunctionFailsAndKeepsTheCount) {
  Vx::VxRefPtr<Vx::VxThread> thread(new Vx::VxThread(nullptr, nullptr));
  EXPECT_FALSE(thread->Start());
  EXPECT_EQ(thread->RefCountForTesting(), 1);
  EXPECT_FALSE(thread->IsRunning());
  EXPECT_TRUE(thread->Wait(0));
}

TEST(VxThread, CountsRiseWhileRunningAndFallBackAfterTheBodyEnds) {
  Gate gate;
  Vx::VxRefPtr<Vx::VxThread> thread(new Vx::VxThread(&BlockUntilReleased, &gate));
  ASSERT_TRUE(thread->Start());
  ASSERT_TRUE(gate.entered.Wait());
  EXPECT_EQ(thread->RefCountForTesting(), 2);  // the owner's and the body's
  EXPECT_TRUE(thread->IsRunning());
  EXPECT_FALSE(thread->Wait(0));               // running: time-out
  gate.release.Set();
  thread->Join();
  EXPECT_FALSE(thread->IsRunning());
  EXPECT_EQ(thread->RefCountForTesting(), 1);
  EXPECT_TRUE(thread->Wait(0));                // ended and joined
}

TEST(VxThread, NeverStartedThreadWaitsTrueAtOnce) {
  LONG calls = 0;
  Vx::VxRefPtr<Vx::VxThread> thread(new Vx::VxThread(&Returns, &calls));
  EXPECT_TRUE(thread->Wait(0));
  EXPECT_FALSE(thread->IsRunning());
  EXPECT_EQ(calls, 0);
}

TEST(VxThread, FunctionThatThrowsStillEndsNormally) {
  Vx::VxRefPtr<Vx::VxThread> thread(new Vx::VxThread(&Throws, nullptr));
  ASSERT_TRUE(thread->Start());
  thread->Join();
  EXPECT_TRUE(thread->Wait(0));
  EXPECT_FALSE(thread->IsRunning());
  EXPECT_EQ(thread->RefCountForTesting(), 1);
}

TEST(VxThread, LastOwnerReleasedWhileRunningKeepsObjectUntilFunctionReturns) {
  Gate gate;
  LONG destroyed = 0;
  auto* raw = new CountedThread(&BlockUntilReleased, &gate, &destroyed);
  raw->AddRef();
  ASSERT_TRUE(raw->Start());
  ASSERT_TRUE(gate.entered.Wait());
  EXPECT_EQ(raw->Release(), 1);  // the body still holds its own reference
  EXPECT_EQ(destroyed, 0);
  gate.release.Set();
  for (int i = 0; i < 500 && destroyed == 0; ++i) ::Sleep(10);
  EXPECT_EQ(destroyed, 1);
}

TEST(VxThread, JoinAfterTheBodyEndedWaitsForTheFinishedThread) {
  LONG calls = 0;
  Vx::VxRefPtr<Vx::VxThread> thread(new Vx::VxThread(&Returns, &calls));
  ASSERT_TRUE(thread->Start());
  while (thread->IsRunning()) ::Sleep(1);
  thread->Join();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(thread->Wait(0));
}

TEST(VxThread, ManyThreadsEachRunTheirFunctionOnce) {
  LONG calls = 0;
  constexpr int kThreads = 32;
  Vx::VxRefPtr<Vx::VxThread> threads[kThreads];
  for (auto& t : threads) {
    t = Vx::VxRefPtr<Vx::VxThread>(new Vx::VxThread(&Returns, &calls));
    ASSERT_TRUE(t->Start());
  }
  for (auto& t : threads) t->Join();
  EXPECT_EQ(calls, kThreads);
}

}  // namespace
