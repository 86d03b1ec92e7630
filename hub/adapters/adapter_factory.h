// Creation of the three engine adapters, one definition beside each adapter. The context calls
// these during its initialisation; each returns a new adapter that the caller owns.
#pragma once

#include <memory>

#include "hub/file_security_query.h"

namespace Vx {

std::unique_ptr<IFileSecurityQuery> CreateNdCloudQuery();  // own cloud, through Nubrel.dll
std::unique_ptr<IFileSecurityQuery> CreateQmLocalQuery();  // Tencent local engine, QmScan.dll
std::unique_ptr<IFileSecurityQuery> CreateQhCloudQuery();  // 360 cloud component, HyCQSDK.dll

}  // namespace Vx
