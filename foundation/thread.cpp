#include "foundation/thread.h"

#include <process.h>

#include <new>
#include <utility>

namespace Vx {

namespace {
constexpr DWORD kJoinSliceMs = 10000;
}  // namespace

VxThread::VxThread(Function function, void* argument) : state_(new (std::nothrow) State) {
  if (!state_) return;
  state_->function = function;
  state_->argument = argument;
}

VxThread::~VxThread() {
  if (!state_) return;
  VxAutoLock guard(&state_->lock);
  CloseHandlesLocked();
}

void VxThread::CloseHandlesLocked() {
  state_->threadHandle.Close();
  state_->finishedHandle.Close();
  state_->threadId = 0;
  state_->running = false;
}

bool VxThread::Start() {
  if (!state_) return false;
  VxAutoLock guard(&state_->lock);
  if (!state_->function) return false;

  AddRef();  // this reference belongs to the new thread's body
  unsigned thread_id = 0;
  const uintptr_t handle =
      ::_beginthreadex(nullptr, 0, &VxThread::Body, this, CREATE_SUSPENDED, &thread_id);
  if (handle == 0) {
    CloseHandlesLocked();
    guard.Unlock();
    Release();
    return false;
  }
  state_->threadId = thread_id;
  state_->threadHandle.Reset(reinterpret_cast<HANDLE>(handle));
  state_->running = true;
  if (::ResumeThread(state_->threadHandle.Get()) == static_cast<DWORD>(-1)) {
    // The suspended thread never runs its body, so its reference is dropped here. Closing the
    // handle of a thread that never ran lets the system discard it.
    ::TerminateThread(state_->threadHandle.Get(), 0);
    CloseHandlesLocked();
    guard.Unlock();
    Release();
    return false;
  }
  return true;
}

unsigned __stdcall VxThread::Body(void* self) {
  VxThread* thread = static_cast<VxThread*>(self);
  VxRefPtr<VxThread> keep_alive(thread);
  thread->Release();  // the reference that Start added; keep_alive now holds the object

  State* state = thread->state_.get();
  {
    VxAutoLock guard(&state->lock);
    state->running = true;
  }
  try {
    state->function(state->argument);
  } catch (...) {
    // A thread body is an exception barrier: the failure ends the function, not the process.
  }
  {
    VxAutoLock guard(&state->lock);
    state->finishedHandle = std::move(state->threadHandle);
    state->running = false;
  }
  keep_alive.Reset();  // may destroy the thread object
  return 0;
}

bool VxThread::Wait(DWORD milliseconds) {
  if (!state_) return true;
  HANDLE handle;
  {
    VxAutoLock guard(&state_->lock);
    // A body that has already ended moved its handle to the finished handle; waiting on that one
    // too makes sure the thread has really left its code before the caller goes on.
    handle = state_->threadHandle.IsValid() ? state_->threadHandle.Get() : state_->finishedHandle.Get();
  }
  if (handle == nullptr) return true;
  const DWORD result = ::WaitForSingleObject(handle, milliseconds);
  if (result == WAIT_TIMEOUT) return false;
  if (result != WAIT_OBJECT_0) return true;  // a failed wait counts as ended
  VxAutoLock guard(&state_->lock);
  CloseHandlesLocked();
  return true;
}

void VxThread::Join() {
  while (!Wait(kJoinSliceMs)) {
  }
}

bool VxThread::IsRunning() {
  if (!state_) return false;
  VxAutoLock guard(&state_->lock);
  return state_->running;
}

}  // namespace Vx
