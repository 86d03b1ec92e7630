/*
 * Cuts the channel name out of the raw command line by plain substring search, without splitting
 * arguments.
 */
#include "host/command_line.h"

namespace Vx {

std::wstring ChannelNameFromCommandLine(const wchar_t* commandLine) {
  if (!commandLine || !commandLine[0]) return std::wstring();
  static const wchar_t kOption[] = L"--shm=";
  const std::wstring line(commandLine);
  const size_t at = line.find(kOption);
  if (at == std::wstring::npos) return std::wstring();
  // The array's 7 elements include the terminator, so the name starts 6 characters past the match.
  return line.substr(at + (sizeof(kOption) / sizeof(kOption[0]) - 1));
}

}  // namespace Vx
