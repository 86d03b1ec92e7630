#include "cloud/answer_handling.h"

#include <windows.h>

#include <json/reader.h>

#include <cstddef>
#include <cstring>
#include <set>

#include "cloud/response_head.h"
#include "cloud/response_unwrap.h"
#include "cloud/text/code_page.h"
#include "cloud/text/text_converter.h"

namespace Vx {
namespace {

constexpr size_t kThreatNameUnits = sizeof(NdCloudQueryItem::threatName) / sizeof(wchar_t);

// The record is packed and its name field unaligned, so the name goes in byte for byte.
void WriteThreatName(NdCloudQueryItem& item, const std::wstring& name) {
  wchar_t units[kThreatNameUnits] = {};
  const size_t n = name.size() < kThreatNameUnits - 1 ? name.size() : kThreatNameUnits - 1;
  std::memcpy(units, name.data(), n * sizeof(wchar_t));
  std::memcpy(reinterpret_cast<unsigned char*>(&item) + offsetof(NdCloudQueryItem, threatName), units,
              sizeof(units));
}

bool Missing(const Json::Value& element, const char* name) {
  const Json::Value* member = element.find(name, name + std::strlen(name));
  return !member || member->isNull();
}

void AnswerRecord(const Json::Value& element, NdCloudQueryItem* items, uint32_t count) {
  if (element.isNull() || !element.isObject()) return;
  if (Missing(element, "id") || Missing(element, "tn") || Missing(element, "rl")) return;
  const int p = element["id"].asInt();
  if (p < 0 || static_cast<uint32_t>(p) >= count) return;
  NdCloudQueryItem& item = items[p];
  // Cleared first: a level or name of the wrong type ends the exchange with the record cleared.
  item.verdict = 0;
  const std::string rl = element["rl"].asString();
  item.verdict = VerdictFromLevel(rl);
  WriteThreatName(item, std::wstring());
  const std::string tn = element["tn"].asString();
  if (!tn.empty()) WriteThreatName(item, ToWide(tn, CP_UTF8));
}

}  // namespace

bool ParseAnswerDocument(const std::string& utf8, Json::Value& root) {
  const std::string unwrapped = UnwrapResponse(utf8);
  const std::string& document = unwrapped.empty() ? utf8 : unwrapped;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::Reader reader;
#pragma GCC diagnostic pop
  return reader.parse(document.data(), document.data() + document.size(), root, false);
}

void RemoveOneDuplicateCookie(VxCookieList& cookies) {
  std::set<std::wstring> seen;
  for (size_t i = cookies.size(); i-- > 0;) {
    if (!seen.insert(cookies[i].first).second) {
      cookies.erase(cookies.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

uint8_t VerdictFromLevel(const std::string& level) {
  if (level == "0") return 1;
  if (level == "1") return 2;
  if (level == "2") return 3;
  if (level == "3") return 4;
  return 0;
}

bool HandleLoginAnswer(const std::wstring& response, VxCookieList received, VxCloudCredentials& credentials) {
  std::string utf8;
  if (!WideToUtf8(response, utf8)) return false;
  return HandleLoginAnswer(utf8, std::move(received), credentials);
}

bool HandleLoginAnswer(const std::string& utf8, VxCookieList received, VxCloudCredentials& credentials) {
  Json::Value root;
  if (!ParseAnswerDocument(utf8, root)) return false;
  ResponseHead head;
  if (!head.Read(root) || head.status != L"SUCC") return false;
  RemoveOneDuplicateCookie(received);
  for (const VxCookie& pair : received) {
    if (pair.first == L"sid") credentials.sid = pair.second;
    if (pair.first == L"dict") credentials.dict = pair.second;
  }
  credentials.cookies = std::move(received);
  return true;
}

bool HandleLookupAnswer(const std::wstring& response, const VxCookieList& received, NdCloudQueryItem* items,
                        uint32_t count, bool& relogin, VxCloudCredentials& credentials) {
  std::string utf8;
  if (!WideToUtf8(response, utf8)) return false;
  return HandleLookupAnswer(utf8, received, items, count, relogin, credentials);
}

bool HandleLookupAnswer(const std::string& utf8, const VxCookieList& received, NdCloudQueryItem* items,
                        uint32_t count, bool& relogin, VxCloudCredentials& credentials) {
  for (const VxCookie& pair : received) {
    if (pair.first == L"sid") {
      credentials.sid = pair.second;
    } else if (pair.first == L"dict") {
      credentials.dict = pair.second;
    }
    for (VxCookie& stored : credentials.cookies) {
      if (stored.first == pair.first) stored.second = pair.second;
    }
  }
  Json::Value root;
  if (!ParseAnswerDocument(utf8, root)) return false;
  ResponseHead head;
  if (!head.Read(root) || head.status != L"SUCC") {
    if (IsSessionError(head.status)) relogin = true;
    return false;
  }
  const Json::Value* body = root.find("body", "body" + 4);
  if (!body || body->isNull()) return false;
  if (!body->isArray()) return true;
  // Iterated rather than indexed: jsoncpp keeps an array as a map, so indexing costs a search each.
  for (const Json::Value& element : *body) AnswerRecord(element, items, count);
  return true;
}

}  // namespace Vx
