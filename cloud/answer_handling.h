// Reads the cloud server's answers: the login answer into session values, the lookup answer into
// verdict levels and threat names of the batch's records, refreshed session values and the
// re-login signal.
//
//   bool relogin = false;
//   bool ok = Vx::HandleLookupAnswer(response, received, items, count, relogin, credentials);
//
// Runs on the thread of the query that owns `credentials` and the records. A member of the wrong
// JSON type throws Json::LogicError; the exchange that called catches it and fails.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>

#include "cloud/cloud_credentials.h"
#include "cloud/nd_cloud_query.h"

namespace Vx {

// Unwraps a wrapped answer (a plain one is used as it stands) and parses it leniently (comments
// allowed, any root value). False when it does not parse.
bool ParseAnswerDocument(const std::string& utf8, Json::Value& root);

// Removes the first pair, walking from the last towards the first, whose name a later pair also
// has; at most one pair goes.
void RemoveOneDuplicateCookie(VxCookieList& cookies);

// Server level "0".."3" to verdict 1..4; anything else 0.
uint8_t VerdictFromLevel(const std::string& level);

// On "SUCC": sid, dict and cookies from `received`. Expects credentials emptied before the login
// was sent; on failure they are left as they are.
bool HandleLoginAnswer(const std::wstring& response, VxCookieList received, VxCloudCredentials& credentials);
// The same for the answer as the transport delivers it: UTF-8 text.
bool HandleLoginAnswer(const std::string& utf8, VxCookieList received, VxCloudCredentials& credentials);

// Refreshes sid, dict and the values of stored cookies from `received` before parsing, whatever
// the status. Sets relogin for a session error. True when the answer was read and accepted,
// whether or not any record was answered.
bool HandleLookupAnswer(const std::wstring& response, const VxCookieList& received, NdCloudQueryItem* items,
                        uint32_t count, bool& relogin, VxCloudCredentials& credentials);
// The same for the answer as the transport delivers it: UTF-8 text.
bool HandleLookupAnswer(const std::string& utf8, const VxCookieList& received, NdCloudQueryItem* items,
                        uint32_t count, bool& relogin, VxCloudCredentials& credentials);

}  // namespace Vx
