// A reference-counted object that runs one function on its own Windows thread.
//
//   Vx::VxRefPtr<Vx::VxThread> worker(new Vx::VxThread(&WorkerMain, this));
//   worker->Start();
//   ...
//   worker->Join();
//
// The running body holds a reference of its own, so an owner may release the object while the
// thread still runs; the object then lives until the function has returned. Exceptions never leave
// the thread: one that escapes the function is caught and discarded. The destructor closes the
// handles without waiting for or terminating a running thread.
#pragma once

#include <windows.h>

#include <memory>

#include "foundation/critical_section.h"
#include "foundation/ref_counted.h"
#include "foundation/scoped_handle.h"

namespace Vx {

class VxThread : public VxRefCounted {
 public:
  using Function = unsigned (*)(void* argument);

  VxThread(Function function, void* argument);
  ~VxThread() override;

  // Creates the thread suspended, marks it running, then resumes it. False when there is no
  // function or the thread could not be created or resumed (counts and handles restored).
  bool Start();

  // True when the thread never started, has ended, or the wait failed; false only on time-out.
  bool Wait(DWORD milliseconds);

  // Waits in 10-second slices until the thread has ended; never gives up.
  void Join();

  bool IsRunning();

 private:
  struct State {
    void* argument = nullptr;
    Function function = nullptr;
    bool running = false;
    unsigned threadId = 0;
    VxUniqueHandle threadHandle;    // the running thread
    VxUniqueHandle finishedHandle;  // a thread that has ended
    VxCriticalSection lock;         // guards the fields above
  };

  static unsigned __stdcall Body(void* self);
  void CloseHandlesLocked();

  std::unique_ptr<State> state_;
};

}  // namespace Vx
