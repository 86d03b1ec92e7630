/*
 * Exercises the event, mutex and critical section wrappers within one thread, between threads and
 * between processes. Tests that cross processes create a named object here, then start a helper
 * program with a command and that name, and compare its exit code. The mutex tests need that
 * helper because a second lock on the owning thread would simply succeed.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "foundation/critical_section.h"
#include "foundation/event.h"
#include "foundation/mutex.h"
#include "foundation/scoped_handle.h"
#include "foundation/thread.h"
#include "testing/test_support/program_folder.h"

namespace {

// Process id and tick count keep names apart between runs, so an object left by another run is not
// opened by mistake. Within one run the tag must differ, since two calls can fall in the same
// tick.
std::wstring UniqueName(const wchar_t* tag) {
  return std::wstring(L"VxSyncTest-") + tag + L"-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
         std::to_wstring(::GetTickCount());
}

std::wstring ChildPath() { return Vx::Testing::ProgramFolder() + L"sync_test_child.exe"; }

// Runs the helper program with the given arguments and returns its exit code.
DWORD RunChild(const std::wstring& args) {
  // Kept in a local, writable string because CreateProcessW may modify the command line buffer it
  // is given.
  std::wstring cmd = L"\"" + ChildPath() + L"\" " + args;
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    return 0xFFFFFFFF;
  }
  Vx::VxUniqueHandle process(pi.hProcess), thread(pi.hThread);
  ::WaitForSingleObject(process.Get(), 30000);
  // A failed start or an unread exit code gives this value, and a child still running after 30
  // seconds gives STILL_ACTIVE (259). Neither equals the 0, 1 or 2 that the tests expect.
  DWORD code = 0xFFFFFFFF;
  ::GetExitCodeProcess(process.Get(), &code);
  return code;
}

TEST(VxEvent, CreateTwiceOnOneWrapperFailsAndKeepsTheHandle) {
  Vx::VxEvent event;
  ASSERT_TRUE(event.Create(L"", false, false));
  HANDLE first = event.Handle();
  EXPECT_FALSE(event.Create(L"", false, false));
  EXPECT_EQ(event.Handle(), first);
}

TEST(VxEvent, AlreadyExistedFlagTellsWhoCreatedTheName) {
  const std::wstring name = UniqueName(L"event");
  Vx::VxEvent first, second;
  ASSERT_TRUE(first.Create(name.c_str(), false, false));
  EXPECT_FALSE(first.AlreadyExisted());
  ASSERT_TRUE(second.Create(name.c_str(), false, false));
  EXPECT_TRUE(second.AlreadyExisted());
  EXPECT_EQ(second.Name(), name);
  // The two wrappers hold one kernel object: a signal through one is seen through the other.
  first.Set();
  // A zero timeout only polls, so the signal must already be there.
  EXPECT_TRUE(second.Wait(0, nullptr));
}

TEST(VxEvent, EmptyNameMakesSeparateUnnamedObjects) {
  Vx::VxEvent a, b;
  ASSERT_TRUE(a.Create(L"", true, false));
  ASSERT_TRUE(b.Create(nullptr, true, false));
  EXPECT_FALSE(a.AlreadyExisted());
  EXPECT_FALSE(b.AlreadyExisted());
  a.Set();
  EXPECT_FALSE(b.Wait(0, nullptr));
}

TEST(VxEvent, TimedWaitReportsTimeOutAndWithoutHandleFails) {
  Vx::VxEvent event;
  // Starts true so that the next check proves Wait clears the flag even when it fails for want of
  // a handle.
  bool timedOut = true;
  EXPECT_FALSE(event.Wait(0, &timedOut));
  EXPECT_FALSE(timedOut);
  EXPECT_FALSE(event.Wait());
  // Manual reset matters here: the event stays signalled after the first successful wait, so the
  // infinite wait at the end returns too. An auto-reset event would block it forever.
  ASSERT_TRUE(event.Create(L"", true, false));
  EXPECT_FALSE(event.Wait(0, &timedOut));
  EXPECT_TRUE(timedOut);
  event.Set();
  EXPECT_TRUE(event.Wait(0, &timedOut));
  EXPECT_FALSE(timedOut);
  EXPECT_TRUE(event.Wait());
}

TEST(VxEvent, AlreadyExistedAcrossProcesses) {
  const std::wstring name = UniqueName(L"xevent");
  Vx::VxEvent mine;
  ASSERT_TRUE(mine.Create(name.c_str(), false, false));
  // The child opens the same name, reports the flag in its exit code and signals the event.
  EXPECT_EQ(RunChild(L"event-existed " + name), 2u);
  // The signal outlives the child because this wrapper still holds the event open, and an
  // auto-reset event stays signalled until a wait consumes it.
  EXPECT_TRUE(mine.Wait(0, nullptr));
}

TEST(VxMutex, CreationStates) {
  const std::wstring name = UniqueName(L"mutex");
  Vx::VxMutex fresh;
  EXPECT_FALSE(fresh.IsValid());
  EXPECT_EQ(fresh.CreationStateValue(), Vx::VxMutex::kCreationFailed);
  fresh.Create(name.c_str());
  ASSERT_TRUE(fresh.IsValid());
  EXPECT_EQ(fresh.CreationStateValue(), Vx::VxMutex::kCreatedNew);
  EXPECT_FALSE(fresh.AlreadyExisted());

  Vx::VxMutex again;
  again.Create(name.c_str());
  EXPECT_EQ(again.CreationStateValue(), Vx::VxMutex::kOpenedExisting);
  EXPECT_TRUE(again.AlreadyExisted());

  Vx::VxMutex unnamed;
  unnamed.Create(L"");
  EXPECT_EQ(unnamed.CreationStateValue(), Vx::VxMutex::kCreatedNew);
}

TEST(VxMutex, AlreadyExistedAcrossProcesses) {
  const std::wstring name = UniqueName(L"xmutex");
  Vx::VxMutex mine;
  mine.Create(name.c_str());
  ASSERT_EQ(mine.CreationStateValue(), Vx::VxMutex::kCreatedNew);
  // The expected codes match the CreationState values: 2 for a name held open here, 0 for a name
  // nobody has created.
  EXPECT_EQ(RunChild(L"mutex-state " + name), 2u);
  EXPECT_EQ(RunChild(L"mutex-state " + UniqueName(L"nobody")), 0u);
}

TEST(VxMutex, ReentrantLockNeedsOneUnlockPerLock) {
  const std::wstring name = UniqueName(L"reentrant");
  Vx::VxMutex mutex;
  mutex.Create(name.c_str());
  ASSERT_TRUE(mutex.Lock(INFINITE));
  ASSERT_TRUE(mutex.Lock(INFINITE));  // the owner re-enters
  EXPECT_TRUE(mutex.IsHeld());
  EXPECT_TRUE(mutex.Unlock());
  // Still owned once: another process cannot take it.
  EXPECT_EQ(RunChild(L"mutex-try " + name), 0u);
  EXPECT_TRUE(mutex.Unlock());
  // The second Unlock balances the second Lock, and only then can the other process acquire the
  // mutex.
  EXPECT_EQ(RunChild(L"mutex-try " + name), 1u);
}

TEST(VxMutex, AbandonedByAThreadThatEndedCountsAsAcquired) {
  const std::wstring name = UniqueName(L"abandoned");
  Vx::VxMutex mutex;
  mutex.Create(name.c_str());
  struct Arg { const wchar_t* name; } arg{name.c_str()};
  Vx::VxRefPtr<Vx::VxThread> holder(new Vx::VxThread(
      [](void* a) -> unsigned {
        Vx::VxMutex own;
        own.Create(static_cast<Arg*>(a)->name);
        own.Lock(INFINITE);
        // Close drops the handle without releasing the mutex, and the outer wrapper's handle keeps
        // the kernel object alive.
        own.Close();  // ends holding it: the mutex is abandoned when the thread exits
        return 0;
      },
      &arg));
  ASSERT_TRUE(holder->Start());
  // The thread must have ended before the lock below, since it is the thread's exit that abandons
  // the mutex.
  holder->Join();
  EXPECT_TRUE(mutex.Lock(INFINITE));
  EXPECT_TRUE(mutex.IsHeld());
  EXPECT_TRUE(mutex.Unlock());
}

TEST(VxMutex, AbandonedByAProcessThatDiedCountsAsAcquired) {
  const std::wstring name = UniqueName(L"xabandoned");
  Vx::VxMutex mutex;
  mutex.Create(name.c_str());
  EXPECT_EQ(RunChild(L"mutex-abandon " + name), 0u);
  EXPECT_TRUE(mutex.Lock(INFINITE));
  mutex.Unlock();
}

TEST(VxMutex, WithoutHandleNothingWorksAndGuardDoesNotUnlock) {
  Vx::VxMutex mutex;
  EXPECT_FALSE(mutex.Lock(INFINITE));
  EXPECT_FALSE(mutex.Unlock());
  // Lock fails without a handle, so the guard records that it holds nothing and its destructor
  // skips Unlock.
  Vx::VxMutexGuard guard(&mutex);
  EXPECT_FALSE(guard.Locked());
}

TEST(VxMutex, GuardReleasesOnScopeExit) {
  const std::wstring name = UniqueName(L"guard");
  Vx::VxMutex mutex;
  mutex.Create(name.c_str());
  {
    Vx::VxMutexGuard guard(&mutex);
    EXPECT_TRUE(guard.Locked());
    // The attempt runs in another process; on this thread it would re-enter and prove nothing.
    EXPECT_EQ(RunChild(L"mutex-try " + name), 0u);
  }
  EXPECT_FALSE(mutex.IsHeld());
  EXPECT_EQ(RunChild(L"mutex-try " + name), 1u);
}

TEST(VxCriticalSection, ReentrantAndAutoLockUnlocksEarlyOnce) {
  Vx::VxCriticalSection lock;
  lock.Enter();
  lock.Enter();
  lock.Leave();
  lock.Leave();
  LONG entered_elsewhere = 0;
  {
    Vx::VxAutoLock guard(&lock);
    // The thread gets pointers to these locals, so it must be joined before the scope ends.
    struct Arg { Vx::VxCriticalSection* lock; LONG* flag; } arg{&lock, &entered_elsewhere};
    Vx::VxRefPtr<Vx::VxThread> other(new Vx::VxThread(
        [](void* a) -> unsigned {
          auto* p = static_cast<Arg*>(a);
          Vx::VxAutoLock inner(p->lock);
          ::InterlockedExchange(p->flag, 1);
          return 0;
        },
        &arg));
    ASSERT_TRUE(other->Start());
    EXPECT_FALSE(other->Wait(100));  // blocked on our lock
    EXPECT_EQ(entered_elsewhere, 0);
    // Must come before Join: the other thread is waiting for this section, and joining it first
    // would deadlock.
    guard.Unlock();
    other->Join();
    EXPECT_EQ(entered_elsewhere, 1);
  }  // the destructor must not leave a second time
  // A null lock is accepted: neither the constructor nor the destructor touches it.
  Vx::VxAutoLock null_guard(nullptr);
}

}  // namespace
