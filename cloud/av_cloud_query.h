// The cloud lookup client object behind Nubrel's CreateObject: logs in to the cloud lookup server
// when it has no session, sends one lookup per batch and writes each answered record's verdict
// level and threat name.
//
//   Vx::INdCloudQuery* client = new Vx::VxAvCloudQuery;
//   client->Initialize();
//   client->Query(items, count);        // on the engine hub's worker thread
//   client->Cancel();                   // from any thread, even while Query runs
//
// Threading: Query runs on one thread at a time, and only it touches the credentials. A Cancel
// while a Query runs makes that Query return false, whatever step it is at: it signals the cancel
// event, which every wait of an exchange takes together with the exchange's own end, and which the
// query looks at between its steps. The query resets the event when it starts, so a Cancel between
// queries costs the next one nothing but a fresh session.
//
// sessionLock_ guards session_ and the cancel event's resets and signals, and is never held across
// network input or output. The session is shared: Cancel and Uninitialize drop the object's
// reference at once, and the exchange in flight keeps its own until it has closed its requests,
// so a root handle is closed once, by whoever lets go of it last, and never under a request that
// still uses it. The object must not be destroyed while a query runs.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <cstdint>
#include <memory>
#include <string>

#include "cloud/cloud_credentials.h"
#include "cloud/nd_cloud_contract.h"
#include "cloud/transport/cookie_list.h"
#include "cloud/transport/exchange_limits.h"
#include "cloud/transport/web_handle.h"
#include "foundation/critical_section.h"
#include "foundation/non_copyable.h"
#include "foundation/scoped_handle.h"

namespace Vx {

class VxAvCloudQuery : public INdCloudQuery, private VxNonCopyable {
 public:
  // The library's own object: the shipped limits.
  VxAvCloudQuery();
  // Tests give shorter limits here; nothing in the library does.
  explicit VxAvCloudQuery(const VxExchangeLimits& limits);
  ~VxAvCloudQuery() override;

  bool Initialize() override;
  bool Reserved(uint32_t a, uint32_t b, uint32_t c) override;
  bool Query(NdCloudQueryItem* items, uint32_t count) override;
  void Cancel() override;
  void Uninitialize() override;

 private:
  // The current session, opened if there is none or it is invalid. Its handle is null when the
  // platform cannot open one.
  std::shared_ptr<VxWebSession> AcquireSession();
  // A fresh session in place of any current one, for a login.
  std::shared_ptr<VxWebSession> RenewSession();
  void DeleteSession();

  // From here on, a Cancel fails the query that calls it.
  void BeginQuery();
  bool IsCancelled() const;
  bool RunQuery(NdCloudQueryItem* items, uint32_t count);

  bool Login();
  bool LookupBatch(NdCloudQueryItem* items, uint32_t count, bool& relogin);
  // One POST of `body` over `session`; the answer's UTF-8 text and cookies.
  bool Exchange(const std::shared_ptr<VxWebSession>& session, std::string body, std::string& response,
                VxCookieList& cookies);

  const VxExchangeLimits limits_;
  VxCloudCredentials credentials_;
  std::shared_ptr<VxWebSession> session_;  // guarded by sessionLock_
  VxCriticalSection sessionLock_;
  VxUniqueHandle cancelEvent_;  // manual-reset; signalled by Cancel, reset at each query's start
};

}  // namespace Vx
