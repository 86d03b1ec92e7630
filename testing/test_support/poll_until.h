// Waiting for a condition that no event announces, such as a server beginning or ending to answer
// on its port: the condition is asked again every `pollMs` until it holds or the time is up.
//
//   if (!Vx::Testing::PollUntil([&] { return ServerAnswers(); }, 20000)) return false;
//
// Runs on the calling thread; `done` is only ever called from it.
#pragma once

#include <windows.h>

#include <functional>

namespace Vx {
namespace Testing {

// True as soon as `done` holds; false when it still did not after `timeoutMs`. `done` is asked at
// least once.
bool PollUntil(const std::function<bool()>& done, DWORD timeoutMs, DWORD pollMs = 100);

}  // namespace Testing
}  // namespace Vx
