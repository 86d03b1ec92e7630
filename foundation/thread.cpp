#include "foundation/thread.h"

#include <process.h>

#include <new>

namespace Vx {

namespace {
constexpr DWORD kJoinSliceMs = 10000;

void CloseIfValid(HANDLE& handle) {
  if (handle == INVALID_HANDLE_VALUE) return;
  const DWORD last_error = ::GetLastError();
  ::CloseHandle(handle);
  ::SetLastError(last_error);
  handle = INVALID_HANDLE_VALUE;
}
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
  CloseIfValid(state_->threadHandle);
  CloseIfValid(state_->finishedHandle);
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
  state_->threadHandle = reinterpret_cast<HANDLE>(handle);
  state_->running = true;
  if (::ResumeThread(state_->threadHandle) == static_cast<DWORD>(-1)) {
    // The suspended thread never runs its body, so its reference is dropped here. Closing the
    // handle of a thread that never ran lets the system discard it.
    ::TerminateThread(state_->threadHandle, 0);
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
    state->finishedHandle = state->threadHandle;
    state->threadHandle = INVALID_HANDLE_VALUE;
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
    handle = state_->threadHandle;
    // A body that has already ended moved its handle to the finished handle; waiting on that one
    // too makes sure the thread has really left its code before the caller goes on.
    if (handle == INVALID_HANDLE_VALUE) handle = state_->finishedHandle;
  }
  if (handle == INVALID_HANDLE_VALUE) return true;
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
