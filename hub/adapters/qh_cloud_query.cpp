#include <memory>

#include "hub/adapters/adapter_factory.h"
#include "hub/adapters/unavailable_engine.h"

namespace Vx {

std::unique_ptr<IFileSecurityQuery> CreateQhCloudQuery() {
  return std::make_unique<VxUnavailableEngine>();
}

}  // namespace Vx
