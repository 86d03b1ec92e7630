// The engine hub's own module handle: the one process-wide value the hub keeps. The DLL entry
// stores it when the process attaches the hub and clears it when the process detaches it.
//
//   Vx::VxTrustChecker::Instance()->SetReferenceModule(Vx::HubModule());
//
// Written only under the loader lock (attach and detach), read by any thread in between. Null when
// the hub's code runs linked into a program rather than as the DLL, which then means "the program".
#pragma once

#include <windows.h>

namespace Vx {

HMODULE HubModule();
void SetHubModule(HMODULE module);

}  // namespace Vx
