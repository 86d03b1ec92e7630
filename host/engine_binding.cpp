#include "host/engine_binding.h"

#include <memory>
#include <new>

#include "foundation/get_function.h"
#include "foundation/trust_checker.h"
#include "foundation/trusted_library.h"
#include "host/batch_translation.h"

namespace Vx {

bool VxEngineBinding::Load(const wchar_t* path, uint32_t engineFlags) {
  if (loaded_) return true;
  if (path && path[0]) {
    // The host's executable becomes the reference at the checker's first verification, after this
    // path has been resolved: a relative path is taken against the current directory.
    VxUniqueModule loadedNow = LoadTrustedLibrary(path, nullptr);
    if (loadedNow.IsValid()) {
      // Any library held before is freed only now that the new one is in.
      library_ = std::move(loadedNow);
      HMODULE module = library_.Get();
      initQuery_ = VxGetFunction<InitQueryFn>(module, "InitQuery");
      uninitQuery_ = VxGetFunction<UninitQueryFn>(module, "UninitQuery");
      query_ = VxGetFunction<QueryFn>(module, "Query");
      cancelQuery_ = VxGetFunction<CancelQueryFn>(module, "CancelQuery");
      if (initQuery_ && uninitQuery_ && query_ && cancelQuery_) {
        // The engine's own answer is not trusted on its own: only a handle counts as success.
        initQuery_(&engine_, engineFlags);
        loaded_ = engine_ != nullptr;
        if (loaded_) engineFlags_ = engineFlags;
      }
    }
  }
  if (!loaded_) Unload();
  return loaded_;
}

bool VxEngineBinding::Query(const ChannelRequest* requests, ChannelResult* results, uint32_t count) {
  if (!requests || !results || count == 0 || !query_ || !engine_) return false;
  // FillScanItems writes every byte of every item, so the kept buffer needs no zeroing.
  items_.resize(count);
  FillScanItems(requests, items_.data(), count);
  const bool answered = query_(engine_, items_.data(), count);
  FillResultsFromItems(items_.data(), results, count, answered, engineFlags_);
  return true;
}

void VxEngineBinding::Unload() {
  if (library_.IsValid()) {
    if (uninitQuery_ && engine_) {
      uninitQuery_(engine_);
      engine_ = nullptr;
    }
    library_.Close();
    VxTrustChecker::Instance()->ReleaseState();
  }
  loaded_ = false;
  initQuery_ = nullptr;
  uninitQuery_ = nullptr;
  query_ = nullptr;
  cancelQuery_ = nullptr;
  engine_ = nullptr;
  engineFlags_ = 0;
}

}  // namespace Vx
