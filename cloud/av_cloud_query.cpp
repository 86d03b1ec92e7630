#include "cloud/av_cloud_query.h"

#include <new>
#include <string>

#include "cloud/answer_handling.h"
#include "cloud/request_composer.h"
#include "cloud/text/text_converter.h"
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

}  // namespace

VxAvCloudQuery::VxAvCloudQuery() = default;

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
  DeleteSession();
}

void VxAvCloudQuery::Uninitialize() {
  DeleteSession();
}

void VxAvCloudQuery::DeleteSession() {
  std::unique_ptr<VxWebSession> closing;
  VxAutoLock guard(&sessionLock_);
  closing = std::move(session_);
  guard.Unlock();
  // The root handle is closed once the lock is left, so the query thread never waits on the lock
  // while WinINet tears down the connections under that handle.
}

HINTERNET VxAvCloudQuery::AcquireSession() {
  std::unique_ptr<VxWebSession> stale;
  VxAutoLock guard(&sessionLock_);
  if (session_ && !session_->IsValid()) stale = std::move(session_);
  if (!session_) session_.reset(new VxWebSession);
  const HINTERNET handle = session_->GetHandle();
  guard.Unlock();
  return handle;
}

HINTERNET VxAvCloudQuery::RenewSession() {
  std::unique_ptr<VxWebSession> previous;
  VxAutoLock guard(&sessionLock_);
  previous = std::move(session_);
  session_.reset(new VxWebSession);
  const HINTERNET handle = session_->GetHandle();
  guard.Unlock();
  return handle;
}

bool VxAvCloudQuery::Query(NdCloudQueryItem* items, uint32_t count) {
  if (!items || count == 0) return false;
  for (uint32_t i = 0; i < count; ++i) {
    if (items[i].size != sizeof(NdCloudQueryItem)) return false;
    items[i].verdict = 0;
  }
  if (!credentials_.IsLoggedIn()) Login();
  if (!credentials_.IsLoggedIn()) return false;

  bool relogin = false;
  if (LookupBatch(items, count, relogin)) return true;
  if (!relogin) return false;

  credentials_.sid.clear();
  credentials_.dict.clear();
  Login();
  if (!credentials_.IsLoggedIn()) return false;
  // A session error from this second lookup is not acted on: one call logs in at most twice.
  bool ignored = false;
  return LookupBatch(items, count, ignored);
}

bool VxAvCloudQuery::Login() {
  try {
    credentials_.sid.clear();
    credentials_.dict.clear();
    credentials_.cookies.clear();
    std::string body;
    if (!BuildLoginBody(body)) return false;

    VxWebConnection connection(RenewSession());
    ScopedDisconnect disconnect(connection);
    if (!connection.Connect(Settings::kCloudHost)) return false;
    std::wstring response;
    VxCookieList received;
    if (!connection.Post(kQueryPath, body.data(), static_cast<uint32_t>(body.size()), response, received)) {
      return false;
    }
    std::string utf8;
    if (!WideToUtf8(response, utf8)) return false;
    return HandleLoginAnswer(utf8, std::move(received), credentials_);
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

    VxWebConnection connection(AcquireSession());
    ScopedDisconnect disconnect(connection);
    if (!connection.Connect(Settings::kCloudHost)) return false;
    std::wstring response;
    // Sent as the request's cookies; the transport replaces them with the answer's.
    VxCookieList received = credentials_.cookies;
    if (!connection.Post(kQueryPath, body.data(), static_cast<uint32_t>(body.size()), response, received)) {
      return false;
    }
    std::string utf8;
    if (!WideToUtf8(response, utf8)) return false;
    std::wstring().swap(response);  // only the UTF-8 text is read from here on
    return HandleLookupAnswer(utf8, received, items, count, relogin, credentials_);
  } catch (...) {
    return false;
  }
}

}  // namespace Vx
