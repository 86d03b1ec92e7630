// The bodies of the two cloud exchanges, byte for byte: the login's five form fields and the
// lookup's nine, every value inserted verbatim (nothing is percent-escaped), and the lookup's batch
// as compact JSON.
//
//   std::string body;
//   if (!Vx::BuildLookupBody(sid, dict, items, count, body)) return false;   // nothing sent
//
// Stateless: the session values are the caller's; safe on any number of threads except that
// BuildLookupBody reseeds the run-time library's generator for the check field.
#pragma once

#include <cstdint>
#include <string>

#include "cloud/nd_cloud_contract.h"

namespace Vx {

// Fields type, cid, cv, pv and code; then sid and key when they are not empty. The code field is
// keyed with dict and sid, or with the default keys when forLogin.
std::wstring BuildRequestPrefix(const std::wstring& type, bool forLogin, const std::wstring& sid,
                                const std::wstring& dict);

// [{"id":0,"md5":"<32 lower-case hex>"},...] and a line feed, in record order: the text the
// library's compact writer makes of that array (ASCII, so also its UTF-8).
std::string BuildBatchJson(const NdCloudQueryItem* items, uint32_t count);
// The same text written at `out`, which has room for BatchJsonLength(count) bytes.
size_t BatchJsonLength(uint32_t count);
void WriteBatchJson(const NdCloudQueryItem* items, uint32_t count, char* out);

// False when the text conversion fails; `body` is then empty. A batch of more than 16 777 216
// records throws std::length_error.
bool BuildLoginBody(std::string& body);
bool BuildLookupBody(const std::wstring& sid, const std::wstring& dict, const NdCloudQueryItem* items,
                     uint32_t count, std::string& body);

}  // namespace Vx
