#include "hub/tencent/com_server_cache.h"

#include <iterator>
#include <list>
#include <string>

#include "foundation/critical_section.h"
#include "foundation/get_function.h"
#include "foundation/scoped_handle.h"
#include "foundation/trusted_library.h"
#include "hub/tencent/qm_engine_interfaces.h"
#include "vx_build_settings.h"

namespace Vx {

namespace {

// The two entry points every in-process COM server exports, as the platform declares them.
using DllGetClassObjectFn = decltype(&::DllGetClassObject);
using DllCanUnloadNowFn = decltype(&::DllCanUnloadNow);

struct ServerNode {
  volatile LONG refCount = 0;
  VxUniqueModule module;
  DWORD unloadDeadline = 0;  // tick count; 0: none
  std::wstring path;         // absolute, lower-cased
  DllGetClassObjectFn getClassObject = nullptr;
  DllCanUnloadNowFn canUnloadNow = nullptr;
};

struct CacheState {
  VxCriticalSection lock;
  std::list<ServerNode> nodes;  // guarded by lock
  VxComServerCache::TickSource tickSource = nullptr;
};

// Lives until the process ends: a DLL still cached then is not unloaded from under the loader lock.
CacheState& State() {
  static CacheState* state = new CacheState;
  return *state;
}

DWORD Now(const CacheState& state) { return state.tickSource ? state.tickSource() : ::GetTickCount(); }

// Absolute, lower-cased form of `path`; false when it does not fit the cache's limit.
bool NormalisePath(const wchar_t* path, std::wstring* out) {
  if (!path || !path[0]) return false;
  wchar_t buffer[VxComServerCache::kMaxPathChars];
  const DWORD length = ::GetFullPathNameW(path, VxComServerCache::kMaxPathChars, buffer, nullptr);
  if (length == 0 || length >= VxComServerCache::kMaxPathChars) return false;
  ::CharLowerBuffW(buffer, length);
  out->assign(buffer, length);
  return true;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::list<ServerNode>::iterator FindByModule(CacheState& state, HMODULE module) {
  for (auto it = state.nodes.begin(); it != state.nodes.end(); ++it) {
    if (it->module.Get() == module) return it;
  }
  return state.nodes.end();
}

// Wrap-safe "deadline lies before now".
bool DeadlinePassed(DWORD deadline, DWORD now) { return static_cast<LONG>(now - deadline) > 0; }

}  // namespace

HMODULE VxComServerCache::Load(const wchar_t* path) {
  std::wstring absolute;
  if (!NormalisePath(path, &absolute)) return nullptr;
  CacheState& state = State();
  VxAutoLock guard(&state.lock);
  for (auto& node : state.nodes) {
    if (SamePath(node.path, absolute)) {
      ::InterlockedIncrement(&node.refCount);
      node.unloadDeadline = 0;
      return node.module.Get();
    }
  }
  // Loaded as every trusted library is: the file at the path, held from its check until it is
  // mapped, verified through that handle under the engine vendor's signer name, loaded by its own
  // path with every folder held and what it links settled first, and its image compared with the
  // held file. Only the cache's key is lower-cased; where the file system tells case apart, the
  // lower-cased name can be another file than the one the caller checked.
  wchar_t named[kMaxPathChars];
  const DWORD namedLength = ::GetFullPathNameW(path, kMaxPathChars, named, nullptr);
  if (namedLength == 0 || namedLength >= kMaxPathChars) return nullptr;
  VxUniqueModule module = LoadTrustedLibrary(named, Settings::kQmSignerName);
  if (!module.IsValid()) return nullptr;
  auto getClassObject = VX_GET_FUNCTION(module.Get(), DllGetClassObject);
  auto canUnloadNow = VX_GET_FUNCTION(module.Get(), DllCanUnloadNow);
  if (!getClassObject || !canUnloadNow) return nullptr;
  try {
    state.nodes.emplace_back();
  } catch (...) {
    return nullptr;
  }
  ServerNode& node = state.nodes.back();
  node.refCount = 1;
  node.path = std::move(absolute);
  node.getClassObject = getClassObject;
  node.canUnloadNow = canUnloadNow;
  node.module = std::move(module);
  return node.module.Get();
}

void VxComServerCache::Release(HMODULE module) {
  if (!module) return;
  CacheState& state = State();
  VxAutoLock guard(&state.lock);
  auto node = FindByModule(state, module);
  if (node == state.nodes.end() || node->refCount <= 0) return;
  if (::InterlockedDecrement(&node->refCount) == 0 && node->canUnloadNow() == S_OK) {
    state.nodes.erase(node);  // the node's module owner unloads the DLL
  }
}

void VxComServerCache::Abandon(HMODULE module) {
  if (!module) return;
  CacheState& state = State();
  VxAutoLock guard(&state.lock);
  auto node = FindByModule(state, module);
  if (node == state.nodes.end()) return;
  // Left mapped, unreferenced, until the process ends.
  static_cast<void>(node->module.Take());
  state.nodes.erase(node);
}

bool VxComServerCache::IsLoadedAs(const wchar_t* path, HMODULE module) {
  std::wstring absolute;
  if (!module || !NormalisePath(path, &absolute)) return false;
  CacheState& state = State();
  VxAutoLock guard(&state.lock);
  for (const auto& node : state.nodes) {
    if (SamePath(node.path, absolute)) return node.module.Get() == module;
  }
  return false;
}

HRESULT VxComServerCache::GetClassObject(HMODULE module, IClassFactory** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CacheState& state = State();
  VxAutoLock guard(&state.lock);
  auto node = FindByModule(state, module);
  if (!module || node == state.nodes.end()) return E_FAIL;
  node->unloadDeadline = 0;
  return node->getClassObject(CLSID_QmScanEngine, IID_IClassFactory, reinterpret_cast<void**>(out));
}

void VxComServerCache::Sweep() {
  CacheState& state = State();
  VxAutoLock guard(&state.lock);
  for (auto node = state.nodes.begin(); node != state.nodes.end();) {
    if (node->canUnloadNow() != S_OK) {
      ++node;
      continue;
    }
    const DWORD now = Now(state);
    // A deadline is only ever set on an idle node; the count test keeps a held DLL loaded whatever
    // the deadline says.
    if (node->unloadDeadline != 0 && node->refCount == 0 && DeadlinePassed(node->unloadDeadline, now)) {
      node = state.nodes.erase(node);
      continue;
    }
    if (node->refCount == 0) {
      const DWORD deadline = now + kUnloadDelayMs;
      node->unloadDeadline = deadline != 0 ? deadline : 1;
    }
    ++node;
  }
}

void VxComServerCache::SetTickSourceForTesting(TickSource source) {
  CacheState& state = State();
  VxAutoLock guard(&state.lock);
  state.tickSource = source;
}

bool VxComServerCache::GetNodeForTesting(HMODULE module, LONG* refCount, DWORD* deadline) {
  CacheState& state = State();
  VxAutoLock guard(&state.lock);
  auto node = FindByModule(state, module);
  if (!module || node == state.nodes.end()) return false;
  if (refCount) *refCount = node->refCount;
  if (deadline) *deadline = node->unloadDeadline;
  return true;
}

size_t VxComServerCache::NodeCountForTesting() {
  CacheState& state = State();
  VxAutoLock guard(&state.lock);
  return state.nodes.size();
}

}  // namespace Vx
