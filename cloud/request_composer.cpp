#include "cloud/request_composer.h"

#include <windows.h>

#include <charconv>
#include <cstring>
#include <stdexcept>

#include "cloud/field_encoding.h"
#include "cloud/request_checksum.h"
#include "cloud/text/code_page.h"
#include "cloud/text/string_tools.h"
#include "cloud/text/text_converter.h"
#include "foundation/hex_text.h"
#include "foundation/md5.h"
#include "foundation/version_text.h"
#include "vx_build_settings.h"

namespace Vx {
namespace {

// Above this the text's length no longer fits the address space of the process.
constexpr uint32_t kMaxBatchRecords = 0x01000000;

// One record's object, {"id":<i>,"md5":"<32 lower-case hex>"}, as the library's compact writer
// gives it: members in key order, no blanks.
constexpr char kIdOpen[] = "{\"id\":";
constexpr char kMd5Open[] = ",\"md5\":\"";
constexpr char kRecordClose[] = "\"}";
constexpr size_t kRecordFixedBytes = (sizeof kIdOpen - 1) + (sizeof kMd5Open - 1) + 32 + (sizeof kRecordClose - 1);

char* WriteRecord(char* p, uint32_t id, const uint8_t digest[16]) {
  std::memcpy(p, kIdOpen, sizeof kIdOpen - 1);
  p += sizeof kIdOpen - 1;
  p = std::to_chars(p, p + 10, id).ptr;
  std::memcpy(p, kMd5Open, sizeof kMd5Open - 1);
  p += sizeof kMd5Open - 1;
  p = WriteHex(digest, 16, p);
  std::memcpy(p, kRecordClose, sizeof kRecordClose - 1);
  return p + sizeof kRecordClose - 1;
}

}  // namespace

std::wstring BuildRequestPrefix(const std::wstring& type, bool forLogin, const std::wstring& sid,
                                const std::wstring& dict) {
  const std::wstring keyA = forLogin ? std::wstring() : dict;
  const std::wstring keyB = forLogin ? std::wstring() : sid;
  const std::wstring code = ToWide(EncodeField(Settings::kClientConstantA, keyA, keyB), CP_UTF8);
  std::wstring text;
  FormatString(text, L"type=%s&cid=%s&cv=%s&pv=%s&code=%s", type.c_str(),
               Settings::kProductTag, kVersionTextWide, Settings::kProtocolVersion, code.c_str());
  if (!sid.empty()) text += L"&sid=" + sid;
  if (!dict.empty()) {
    const std::string m = ToNarrow(dict + Settings::kClientConstant, CP_UTF8);
    std::wstring key;
    Utf8ToWide(EncodeField(LowerMd5Hex(m), dict, sid), key);
    text += L"&key=" + key;
  }
  return text;
}

size_t BatchJsonLength(uint32_t count) {
  // "[", the records, the commas between them, "]" and the line feed.
  size_t total = 3 + (count ? count - 1 : 0);
  uint64_t low = 0, high = 10;
  for (size_t digits = 1; low < count; ++digits, low = high, high *= 10) {
    const uint64_t records = (high < count ? high : count) - low;
    total += static_cast<size_t>(records) * (kRecordFixedBytes + digits);
  }
  return total;
}

void WriteBatchJson(const NdCloudQueryItem* items, uint32_t count, char* out) {
  char* p = out;
  *p++ = '[';
  for (uint32_t i = 0; i < count; ++i) {
    if (i) *p++ = ',';
    p = WriteRecord(p, i, items[i].digest);
  }
  *p++ = ']';
  *p = '\n';
}

std::string BuildBatchJson(const NdCloudQueryItem* items, uint32_t count) {
  std::string json(BatchJsonLength(count), '\0');
  WriteBatchJson(items, count, &json[0]);
  return json;
}

bool BuildLoginBody(std::string& body) {
  body.clear();
  return WideToUtf8(BuildRequestPrefix(L"login", true, std::wstring(), std::wstring()), body);
}

bool BuildLookupBody(const std::wstring& sid, const std::wstring& dict, const NdCloudQueryItem* items,
                     uint32_t count, std::string& body) {
  body.clear();
  std::string prefix;
  if (!WideToUtf8(BuildRequestPrefix(L"query", false, sid, dict), prefix)) return false;
  const std::string check = BuildChecksum(dict, sid);
  if (count > kMaxBatchRecords) throw std::length_error("batch too large for one body");
  const size_t jsonBytes = BatchJsonLength(count);
  const size_t fieldBytes = EncodedFieldLength(jsonBytes);

  // The batch's JSON text is written straight into the tail of the md5 field's place and encoded
  // there: the body is the one large block of the whole composition.
  body.reserve(prefix.size() + 1 + check.size() + 5 + fieldBytes);
  body = prefix;
  body += '&';
  body += check;
  body += "&md5=";
  const size_t fieldAt = body.size();
  body.resize(fieldAt + fieldBytes);
  char* field = &body[fieldAt];
  WriteBatchJson(items, count, field + fieldBytes - jsonBytes);
  if (EncodeFieldInPlace(field, jsonBytes, dict, sid)) return true;

  // Without the MD5 functions the encoding is shorter: take the general road.
  const std::string json(field + fieldBytes - jsonBytes, jsonBytes);
  body.resize(fieldAt);
  body += EncodeField(json, dict, sid);
  return true;
}

}  // namespace Vx
