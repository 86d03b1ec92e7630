#include "hub/hub_module.h"

namespace Vx {

namespace {
HMODULE g_hubModule = nullptr;  // weak: the loader owns the module
}  // namespace

HMODULE HubModule() { return g_hubModule; }

void SetHubModule(HMODULE module) { g_hubModule = module; }

}  // namespace Vx
