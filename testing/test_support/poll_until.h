// Waiting for a condition that no event announces, such as a server beginning or ending to answer
// on its port: the condition is asked again every `pollMs` until it holds or the time is up.
//
//   if (!Vx::Testing::PollUntil([&] { return ServerAnswers(); }, 20000)) return false;
//
// Runs on the calling thread; `done` is only ever called from it.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace Vx {
namespace Testing {

// True as soon as `done` holds; false when it still did not after `timeoutMs`. `done` is asked at
// least once.
bool PollUntil(const std::function<bool()>& done, DWORD timeoutMs, DWORD pollMs = 100);

// True as soon as `path` names something; a marker file that a program outside Wine writes is
// looked for every millisecond, since the races it serves are timed against the caller's steps.
bool PollUntilPathExists(const std::wstring& path, DWORD timeoutMs);

}  // namespace Testing
}  // namespace Vx
