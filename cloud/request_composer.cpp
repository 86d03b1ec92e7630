#include "cloud/request_composer.h"

#include <windows.h>

#include <json/writer.h>

#include "cloud/client_version.h"
#include "cloud/field_encoding.h"
#include "cloud/request_checksum.h"
#include "cloud/text/code_page.h"
#include "cloud/text/md5.h"
#include "cloud/text/string_tools.h"
#include "cloud/text/text_converter.h"
#include "vx_build_settings.h"

namespace Vx {
namespace {

const wchar_t kProductTag[] = L"Ruzezize";
const wchar_t kProtocolVersion[] = L"1.0";

std::string DigestHex(const NdCloudQueryItem& item) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex(32, '0');
  for (size_t i = 0; i < 16; ++i) {
    hex[2 * i] = kDigits[item.digest[i] >> 4];
    hex[2 * i + 1] = kDigits[item.digest[i] & 15];
  }
  return hex;
}

}  // namespace

std::wstring BuildRequestPrefix(const std::wstring& type, bool forLogin, const std::wstring& sid,
                                const std::wstring& dict) {
  const std::wstring keyA = forLogin ? std::wstring() : dict;
  const std::wstring keyB = forLogin ? std::wstring() : sid;
  const std::wstring code = ToWide(EncodeField(Settings::kClientConstantA, keyA, keyB), CP_UTF8);
  std::wstring text;
  FormatString(text, L"type=%s&cid=%s&cv=%s&pv=%s&code=%s", type.c_str(), kProductTag,
               ClientVersionText().c_str(), kProtocolVersion, code.c_str());
  if (!sid.empty()) text += L"&sid=" + sid;
  if (!dict.empty()) {
    const std::string m = ToNarrow(dict + Settings::kClientConstant, CP_UTF8);
    std::wstring key;
    Utf8ToWide(EncodeField(LowerMd5Hex(m), dict, sid), key);
    text += L"&key=" + key;
  }
  return text;
}

std::string BuildBatchJson(const NdCloudQueryItem* items, uint32_t count) {
  Json::Value batch(Json::arrayValue);
  for (uint32_t i = 0; i < count; ++i) {
    Json::Value& entry = batch.append(Json::Value(Json::objectValue));
    entry["id"] = Json::Value(static_cast<Json::UInt>(i));
    entry["md5"] = DigestHex(items[i]);
  }
  Json::FastWriter writer;
  // The text is ASCII; the round trip through wide text keeps it as it is.
  return ToNarrow(ToWide(writer.write(batch), CP_ACP), CP_UTF8);
}

bool BuildLoginBody(std::string& body) {
  body.clear();
  return WideToUtf8(BuildRequestPrefix(L"login", true, std::wstring(), std::wstring()), body);
}

bool BuildLookupBody(const std::wstring& sid, const std::wstring& dict, const NdCloudQueryItem* items,
                     uint32_t count, std::string& body) {
  body.clear();
  const std::string json = BuildBatchJson(items, count);
  std::string prefix;
  if (!WideToUtf8(BuildRequestPrefix(L"query", false, sid, dict), prefix)) return false;
  body = prefix;
  body += '&';
  body += BuildChecksum(dict, sid);
  body += "&md5=";
  body += EncodeField(json, dict, sid);
  return true;
}

}  // namespace Vx
