// Finds the channel name in the scan host's command line.
//
//   std::wstring name = Vx::ChannelNameFromCommandLine(commandLine);
//   if (name.empty()) return -1;
//
// The name is everything after the first "--shm=" (exact case) to the end of the line: nothing is
// trimmed or unquoted, so later options become part of the name. Pure function, any thread.
#pragma once

#include <string>

namespace Vx {

// Empty when the line is null or empty, has no "--shm=", or nothing follows it.
std::wstring ChannelNameFromCommandLine(const wchar_t* commandLine);

}  // namespace Vx
