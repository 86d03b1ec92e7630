/*
 * Drives VxThread through its life with thread bodies whose progress the tests control, and checks
 * the reference count, Start, Wait, Join and IsRunning at each stage. Gate holds a body between
 * two events, so a test can look at a thread that is certainly running. LingeringExit does the
 * same for the stretch after the body has returned, using a fiber-local storage callback. The
 * gates and counters live on the test's stack and reach the body as raw pointers, so they must
 * outlive the thread that uses them.
 */
#include "foundation/thread.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "foundation/event.h"

namespace {

// Counts destructions so a test can tell exactly when the object went away.
class CountedThread : public Vx::VxThread {
 public:
  CountedThread(Function f, void* arg, LONG* destroyed) : VxThread(f, arg), destroyed_(destroyed) {}
  // Interlocked because the last reference may be dropped on the thread itself while the test
  // polls the counter.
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

// Sets entered before blocking, so a test that has waited for entered knows the body is running
// and cannot end until release is set.
unsigned BlockUntilReleased(void* arg) {
  auto* gate = static_cast<Gate*>(arg);
  gate->entered.Set();
  gate->release.Wait();
  return 0;
}

unsigned Throws(void*) { throw std::runtime_error("thrown inside the thread"); }

// Needs a real counter once the thread starts; a null argument is fine only for an object that is
// never started.
unsigned Returns(void* arg) {
  ::InterlockedIncrement(static_cast<LONG*>(arg));
  return 7;
}

TEST(VxThread, NewObjectHasCountZeroAndOneAddRefReleaseDestroysIt) {
  LONG destroyed = 0;
  auto* thread = new CountedThread(&Returns, nullptr, &destroyed);
  EXPECT_EQ(thread->RefCountForTesting(), 0);
  thread->AddRef();
  // Release returns the remaining count; at 0 the object is gone, so only the counter is read
  // afterwards.
  EXPECT_EQ(thread->Release(), 0);
  EXPECT_EQ(destroyed, 1);
}

TEST(VxThread, StartWithoutFunctionFailsAndKeepsTheCount) {
  Vx::VxRefPtr<Vx::VxThread> thread(new Vx::VxThread(nullptr, nullptr));
  EXPECT_FALSE(thread->Start());
  // The 1 is the smart pointer's own reference; a failed Start that kept one for the body would
  // show 2.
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
  // True here means there is nothing to wait for, not that the function ran: calls stays 0.
  EXPECT_TRUE(thread->Wait(0));
  EXPECT_FALSE(thread->IsRunning());
  EXPECT_EQ(calls, 0);
}

TEST(VxThread, FunctionThatThrowsStillEndsNormally) {
  Vx::VxRefPtr<Vx::VxThread> thread(new Vx::VxThread(&Throws, nullptr));
  ASSERT_TRUE(thread->Start());
  // An exception that escaped a thread's function would end the whole process, so getting past
  // Join already shows that it was caught.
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
  // From here the body may destroy the object at any moment after release is set, so raw is not
  // touched again.
  EXPECT_EQ(raw->Release(), 1);  // the body still holds its own reference
  EXPECT_EQ(destroyed, 0);
  gate.release.Set();
  // With no reference left to join through, the test polls: 500 rounds of 10 ms, about five
  // seconds at most.
  for (int i = 0; i < 500 && destroyed == 0; ++i) ::Sleep(10);
  EXPECT_EQ(destroyed, 1);
}

// A thread that has left its body, and so cleared its running flag, but is still on its way out:
// its exit callback (run by the system after the function has returned) waits until released.
struct LingeringExit {
  Gate gate;                   // entered: the callback runs; release: it may finish
  volatile LONG finished = 0;  // set by the callback as its last step
  static void NTAPI Callback(void* self) {
    auto* linger = static_cast<LingeringExit*>(self);
    linger->gate.entered.Set();
    bool timedOut = false;
    // The time limit keeps the exiting thread from hanging for good if the test stops before
    // setting release.
    linger->gate.release.Wait(60000, &timedOut);
    ::InterlockedExchange(&linger->finished, 1);
  }
};

struct ExitCallbackArgument {
  DWORD flsIndex;
  LingeringExit* linger;
};

// The system calls the callback at thread exit only for a slot holding a non-null value, so the
// slot is filled on this very thread.
unsigned LeavesALingeringExit(void* arg) {
  auto* argument = static_cast<ExitCallbackArgument*>(arg);
  ::FlsSetValue(argument->flsIndex, argument->linger);
  return 0;
}

TEST(VxThread, WaitAndJoinCoverAThreadThatReportsNotRunningButHasNotExited) {
  LingeringExit linger;
  const DWORD flsIndex = ::FlsAlloc(&LingeringExit::Callback);
  ASSERT_NE(flsIndex, FLS_OUT_OF_INDEXES);
  ExitCallbackArgument argument{flsIndex, &linger};
  Vx::VxRefPtr<Vx::VxThread> thread(new Vx::VxThread(&LeavesALingeringExit, &argument));
  ASSERT_TRUE(thread->Start());
  bool timedOut = false;
  ASSERT_TRUE(linger.gate.entered.Wait(60000, &timedOut)) << "the exit callback never ran";

  EXPECT_FALSE(thread->IsRunning()) << "the body has returned before the exit callback runs";
  // A Wait that relied on the running flag would return true here.
  EXPECT_FALSE(thread->Wait(0)) << "the thread has not exited";
  EXPECT_FALSE(thread->Wait(100)) << "the thread has not exited";
  EXPECT_EQ(linger.finished, 0);

  linger.gate.release.Set();
  thread->Join();
  EXPECT_EQ(linger.finished, 1) << "Join returned before the thread had exited";
  EXPECT_TRUE(thread->Wait(0));
  ::FlsFree(flsIndex);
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
  // Read only after every Join; the interlocked increments then add up to exactly 32.
  EXPECT_EQ(calls, kThreads);
}

}  // namespace
