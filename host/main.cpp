// Corvane's entry: finds the channel name, prepares the message queue, serves the channel.
#include <windows.h>

#include <string>

#include "host/command_line.h"
#include "host/shm_channel.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int) {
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
