// Reads the cloud server's answers: the login answer into session values, the lookup answer into
// verdict levels and threat names of the batch's records, refreshed session values and the
// re-login signal.
//
//   bool relogin = false;
//   bool ok = Vx::HandleLookupAnswer(utf8, received, items, count, relogin, credentials);
//
// The answer comes as the UTF-8 text of the response body. It is read in place, without the
// library's tree: besides the answer, the memory taken is the unwrapped text of a wrapped answer
// (three quarters of its size) and a few small blocks. Runs on the thread of the query that owns
// `credentials` and the records. A member of the wrong JSON type throws Json::LogicError, nesting
// past the reader's limit Json::RuntimeError; the exchange that called catches both and fails.
#pragma once

#include <cstdint>
#include <string>

#include "cloud/cloud_credentials.h"
#include "cloud/nd_cloud_contract.h"

namespace Vx {

// Removes the first pair, walking from the last towards the first, whose name a later pair also
// has; at most one pair goes.
void RemoveOneDuplicateCookie(VxCookieList& cookies);

// Server level "0".."3" to verdict 1..4; anything else 0.
uint8_t VerdictFromLevel(const std::string& level);

// On "SUCC": sid, dict and cookies from `received`. Expects credentials emptied before the login
// was sent; on failure they are left as they are. An empty answer is a failure.
bool HandleLoginAnswer(const std::string& utf8, VxCookieList received, VxCloudCredentials& credentials);

// Refreshes sid, dict and the values of stored cookies from `received` before parsing, whatever
// the status (not for an empty answer, which fails at once). Sets relogin for a session error.
// True when the answer was read and accepted, whether or not any record was answered.
bool HandleLookupAnswer(const std::string& utf8, const VxCookieList& received, NdCloudQueryItem* items,
                        uint32_t count, bool& relogin, VxCloudCredentials& credentials);

}  // namespace Vx
