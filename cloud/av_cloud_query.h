// The cloud lookup client object behind Nubrel's CreateObject: logs in to the cloud lookup server
// when it has no session, sends one lookup per batch and writes each answered record's verdict
// level and threat name.
//
//   Vx::INdCloudQuery* client = new Vx::VxAvCloudQuery;
//   client->Initialize();
//   client->Query(items, count);        // on the engine hub's worker thread
//   client->Cancel();                   // from any thread, even while Query runs
//
// Threading: Query runs on one thread at a time, and only it touches the credentials.
// sessionLock_ guards session_ alone and is never held across network input or output, so Cancel
// and Uninitialize can delete the session (closing the root handle, which fails an exchange in
// flight) while a query runs. The object must not be destroyed while a query runs.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <cstdint>
#include <memory>

#include "cloud/cloud_credentials.h"
#include "cloud/nd_cloud_query.h"
#include "cloud/transport/web_handle.h"
#include "foundation/critical_section.h"
#include "foundation/non_copyable.h"

namespace Vx {

class VxAvCloudQuery : public INdCloudQuery, private VxNonCopyable {
 public:
  VxAvCloudQuery();
  ~VxAvCloudQuery() override;

  bool Initialize() override;
  bool Reserved(uint32_t a, uint32_t b, uint32_t c) override;
  bool Query(NdCloudQueryItem* items, uint32_t count) override;
  void Cancel() override;
  void Uninitialize() override;

 private:
  // The root handle of the current session, opened if there is none or it is invalid; null when
  // the platform cannot open one. The handle stays owned by session_.
  HINTERNET AcquireSession();
  // A fresh session in place of any current one, for a login.
  HINTERNET RenewSession();
  void DeleteSession();

  bool Login();
  bool LookupBatch(NdCloudQueryItem* items, uint32_t count, bool& relogin);

  VxCloudCredentials credentials_;
  std::unique_ptr<VxWebSession> session_;  // guarded by sessionLock_
  VxCriticalSection sessionLock_;
};

}  // namespace Vx
