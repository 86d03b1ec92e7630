// Corvane's entry: narrows the library search, finds the channel name, prepares the message queue,
// serves the channel.
#include <windows.h>

#include <string>

#include "host/command_line.h"
#include "host/shm_channel.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int) {
  // Before anything loads a library by name (the message calls below make the platform load some):
  // names are found in the system folder only, never beside the host or in the current folder,
  // where anyone may put a file. Libraries loaded by full path are not affected. Where the system
  // cannot narrow the search, the engine loads (which ask for the narrowed search) fail as well.
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  try {
    const std::wstring channelName = Vx::ChannelNameFromCommandLine(commandLine);
    if (channelName.empty()) return -1;

    // Gives the thread its message queue without creating a window or running a loop.
    MSG message;
    ::PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    ::DefWindowProcW(nullptr, 0, 0, 0);

    Vx::VxShmChannel channel;
    if (channel.Run(channelName.c_str()) == Vx::VxShmChannel::RunOutcome::kWorkerStillInEngine) {
      // A query is still running inside the engine: unloading it or unmapping the view now would
      // pull code and memory out from under that thread. The process ends here, leaving both.
      ::TerminateProcess(::GetCurrentProcess(), 0);
    }
  } catch (...) {
    // Nothing more can be reported: the controller sees the host end.
  }
  return 0;
}
