#include "cloud/av_cloud_query.h"

#include <cstring>
#include <new>
#include <utility>

#include "cloud/answer_handling.h"
#include "cloud/request_composer.h"
#include "cloud/transport/web_connection.h"
#include "vx_build_settings.h"

namespace Vx {
namespace {

const wchar_t kQueryPath[] = L"query.php";

// Disconnects on every path out of one exchange.
class ScopedDisconnect : private VxNonCopyable {
 public:
  explicit ScopedDisconnect(VxWebConnection& connection) : connection_(connection) {}
  ~ScopedDisconnect() { connection_.Disconnect(); }

 private:
  VxWebConnection& connection_;
};

std::shared_ptr<VxWebSession> OpenSession(const VxExchangeLimits& limits) {
  return std::shared_ptr<VxWebSession>(new VxWebSession(limits));
}

}  // namespace

VxAvCloudQuery::VxAvCloudQuery() : VxAvCloudQuery(VxExchangeLimits::Shipped()) {}

VxAvCloudQuery::VxAvCloudQuery(const VxExchangeLimits& limits)
    : limits_(limits), cancelEvent_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

VxAvCloudQuery::~VxAvCloudQuery() {
  // No query runs any more, so the lock is not needed.
  session_.reset();
}

bool VxAvCloudQuery::Initialize() {
  DeleteSession();
  return true;
}

bool VxAvCloudQuery::Reserved(uint32_t, uint32_t, uint32_t) {
  return false;
}

void VxAvCloudQuery::Cancel() {
  {
    VxAutoLock guard(&sessionLock_);
    ::SetEvent(cancelEvent_.Get());
  }
  DeleteSession();
}

void VxAvCloudQuery::Uninitialize() {
  // The same as a cancel: a query still running (which the caller should not allow) fails too.
  Cancel();
}

void VxAvCloudQuery::DeleteSession() {
  std::shared_ptr<VxWebSession> closing;
  VxAutoLock guard(&sessionLock_);
  closing = std::move(session_);
  guard.Unlock();
  // Dropped once the lock is left: if no exchange holds the session any more, its root handle is
  // closed here, and the query thread never waits on the lock meanwhile.
}

std::shared_ptr<VxWebSession> VxAvCloudQuery::AcquireSession() {
  std::shared_ptr<VxWebSession> stale;
  VxAutoLock guard(&sessionLock_);
  if (session_ && !session_->IsValid()) stale = std::move(session_);
  if (!session_) session_ = OpenSession(limits_);
  std::shared_ptr<VxWebSession> current = session_;
  guard.Unlock();
  return current;
}

std::shared_ptr<VxWebSession> VxAvCloudQuery::RenewSession() {
  std::shared_ptr<VxWebSession> previous;
  VxAutoLock guard(&sessionLock_);
  previous = std::move(session_);
  session_ = OpenSession(limits_);
  std::shared_ptr<VxWebSession> current = session_;
  guard.Unlock();
  return current;
}

void VxAvCloudQuery::BeginQuery() {
  VxAutoLock guard(&sessionLock_);
  ::ResetEvent(cancelEvent_.Get());
}

bool VxAvCloudQuery::IsCancelled() const {
  // Without its event the object could not honour a cancel, so it does no exchange at all.
  return !cancelEvent_.IsValid() || ::WaitForSingleObject(cancelEvent_.Get(), 0) != WAIT_TIMEOUT;
}

bool VxAvCloudQuery::Query(NdCloudQueryItem* items, uint32_t count) {
  // First of all: a cancel from here on, even during the checks below, fails this query.
  BeginQuery();
  if (!items || count == 0) return false;
  for (uint32_t i = 0; i < count; ++i) {
    if (items[i].size != sizeof(NdCloudQueryItem)) return false;
    items[i].verdict = 0;
  }
  if (RunQuery(items, count) && !IsCancelled()) return true;
  // A cancel that came after the answer was read, or an answer that failed part-way, still fails
  // the query: neither a verdict nor a threat name of it stays.
  for (uint32_t i = 0; i < count; ++i) {
    items[i].verdict = 0;
    std::memset(items[i].threatName, 0, sizeof(items[i].threatName));
  }
  return false;
}

bool VxAvCloudQuery::RunQuery(NdCloudQueryItem* items, uint32_t count) {
  if (!credentials_.IsLoggedIn()) Login();
  if (IsCancelled() || !credentials_.IsLoggedIn()) return false;

  bool relogin = false;
  if (LookupBatch(items, count, relogin)) return true;
  if (!relogin || IsCancelled()) return false;

  credentials_.sid.clear();
  credentials_.dict.clear();
  Login();
  if (IsCancelled() || !credentials_.IsLoggedIn()) return false;
  // A session error from this second lookup is not acted on: one call logs in at most twice.
  bool ignored = false;
  return LookupBatch(items, count, ignored);
}

bool VxAvCloudQuery::Exchange(const std::shared_ptr<VxWebSession>& session, std::string body,
                              std::string& response, VxCookieList& cookies) {
  if (!session || IsCancelled()) return false;
  VxWebConnection connection(session->GetHandle(), limits_, cancelEvent_.Get());
  ScopedDisconnect disconnect(connection);
  if (!connection.Connect(Settings::kCloudHost)) return false;
  return connection.Post(kQueryPath, std::move(body), response, cookies) && !IsCancelled();
}

bool VxAvCloudQuery::Login() {
  try {
    credentials_.sid.clear();
    credentials_.dict.clear();
    credentials_.cookies.clear();
    std::string body;
    if (!BuildLoginBody(body)) return false;
    std::string response;
    VxCookieList received;
    if (!Exchange(RenewSession(), std::move(body), response, received)) return false;
    return HandleLoginAnswer(response, std::move(received), credentials_);
  } catch (...) {
    credentials_.sid.clear();
    credentials_.dict.clear();
    return false;
  }
}

bool VxAvCloudQuery::LookupBatch(NdCloudQueryItem* items, uint32_t count, bool& relogin) {
  try {
    if (!credentials_.IsLoggedIn() || !items || count == 0) return false;
    std::string body;
    if (!BuildLookupBody(credentials_.sid, credentials_.dict, items, count, body)) return false;
    std::string response;
    // Sent as the request's cookies; the transport replaces them with the answer's.
    VxCookieList received = credentials_.cookies;
    if (!Exchange(AcquireSession(), std::move(body), response, received)) return false;
    return HandleLookupAnswer(response, received, items, count, relogin, credentials_);
  } catch (...) {
    return false;
  }
}

}  // namespace Vx
