// An adapter for an engine that this build cannot drive: its Init fails, so the context destroys it
// and the engine stays off. Used until an engine's own adapter is part of the build.
#pragma once

#include "hub/file_security_query.h"

namespace Vx {

class VxUnavailableEngine final : public IFileSecurityQuery {
 public:
  bool Init(VxQueryContext*) override { return false; }
  void Uninit() override {}
  bool Query(ScanItem*, uint32_t) override { return false; }
  void Cancel() override {}
};

}  // namespace Vx
