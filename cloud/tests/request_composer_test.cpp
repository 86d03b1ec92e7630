// The login and lookup bodies field by field, and the batch's JSON text byte for byte.
#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>

#include <cstring>
#include <ctime>
#include <random>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cloud/field_encoding.h"
#include "cloud/request_checksum.h"
#include "cloud/request_composer.h"
#include "cloud/text/code_page.h"
#include "cloud/text/text_converter.h"
#include "foundation/version_text.h"
#include "testing/test_support/hex_text.h"
#include "vx_build_settings.h"

namespace Vx {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

Fields SplitForm(const std::string& body) {
  Fields fields;
  size_t start = 0;
  for (;;) {
    const size_t end = body.find('&', start);
    const std::string part = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const size_t eq = part.find('=');
    fields.emplace_back(part.substr(0, eq), eq == std::string::npos ? std::string() : part.substr(eq + 1));
    if (end == std::string::npos) return fields;
    start = end + 1;
  }
}

std::vector<std::string> Names(const Fields& fields) {
  std::vector<std::string> names;
  for (const auto& f : fields) names.push_back(f.first);
  return names;
}

NdCloudQueryItem Record(uint8_t first) {
  NdCloudQueryItem item;
  std::memset(&item, 0, sizeof(item));
  item.size = sizeof(item);
  for (int i = 0; i < 16; ++i) item.digest[i] = static_cast<uint8_t>(first + i);
  return item;
}

// The text the build read from its version file, against the one the code puts together from the
// four numbers.
TEST(RequestComposer, ClientVersionText) {
  EXPECT_EQ(std::wstring(kVersionTextWide), L"" VX_EXPECTED_VERSION_TEXT);
}

TEST(RequestComposer, LoginBodyHasFiveFieldsEndingWithTheCode) {
  std::string body;
  ASSERT_TRUE(BuildLoginBody(body));
  const Fields fields = SplitForm(body);
  EXPECT_EQ(Names(fields), (std::vector<std::string>{"type", "cid", "cv", "pv", "code"}));
  EXPECT_EQ(fields[0].second, "login");
  EXPECT_EQ(fields[1].second, Settings::kProductTagA);
  EXPECT_EQ(fields[2].second, VX_EXPECTED_VERSION_TEXT);
  EXPECT_EQ(fields[3].second, Settings::kProtocolVersionA);
  EXPECT_EQ(fields[4].second, EncodeField(Settings::kClientConstantA, L"", L""));
  EXPECT_EQ(body.size(), std::strlen(body.c_str())) << "no terminating NUL in the body";
}

TEST(RequestComposer, LookupBodyHasNineFieldsInOrderWithValuesVerbatim) {
  // '+' and '/' in a sid must go out unescaped, as must those of the encodings.
  const std::wstring sid = L"s+/d0123456789abcdef012345", dict = L"abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  const NdCloudQueryItem items[2] = {Record(0), Record(0x10)};
  std::string body;
  ASSERT_TRUE(BuildLookupBody(sid, dict, items, 2, body));
  const Fields fields = SplitForm(body);
  ASSERT_EQ(Names(fields),
            (std::vector<std::string>{"type", "cid", "cv", "pv", "code", "sid", "key", "check_sum", "md5"}));
  EXPECT_EQ(fields[0].second, "query");
  EXPECT_EQ(fields[4].second, EncodeField(Settings::kClientConstantA, dict, sid));
  EXPECT_EQ(fields[5].second, ToNarrow(sid, CP_UTF8));
  const std::string keyMessage = LowerMd5Hex(ToNarrow(dict, CP_UTF8) + Settings::kClientConstantA);
  EXPECT_EQ(fields[6].second, EncodeField(keyMessage, dict, sid));
  EXPECT_EQ(fields[8].second, EncodeField(BuildBatchJson(items, 2), dict, sid));
}

TEST(RequestComposer, PrefixAddsSidAndKeyOnlyWhenPresent) {
  EXPECT_EQ(Names(SplitForm(ToNarrow(BuildRequestPrefix(L"login", true, L"", L""), CP_UTF8))),
            (std::vector<std::string>{"type", "cid", "cv", "pv", "code"}));
  EXPECT_EQ(Names(SplitForm(ToNarrow(BuildRequestPrefix(L"query", false, L"s", L""), CP_UTF8))),
            (std::vector<std::string>{"type", "cid", "cv", "pv", "code", "sid"}));
  // forLogin chooses the code's keys, whatever the session values.
  const Fields login = SplitForm(ToNarrow(BuildRequestPrefix(L"login", true, L"s", L"d"), CP_UTF8));
  EXPECT_EQ(login[4].second, EncodeField(Settings::kClientConstantA, L"", L""));
}

TEST(RequestComposer, BatchJsonIsCompactWithIdsInRecordOrder) {
  const NdCloudQueryItem items[2] = {Record(0), Record(0xf0)};
  EXPECT_EQ(BuildBatchJson(items, 1), "[{\"id\":0,\"md5\":\"000102030405060708090a0b0c0d0e0f\"}]\n");
  EXPECT_EQ(BuildBatchJson(items, 2),
            "[{\"id\":0,\"md5\":\"000102030405060708090a0b0c0d0e0f\"},"
            "{\"id\":1,\"md5\":\"f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff\"}]\n");
}

// The batch text and body as they were composed on the library's tree and compact writer, with
// the text's round trip through the ANSI code page: the reference the direct writer must match.
std::string LibraryBatchJson(const NdCloudQueryItem* items, uint32_t count) {
  Json::Value batch(Json::arrayValue);
  for (uint32_t i = 0; i < count; ++i) {
    Json::Value& entry = batch.append(Json::Value(Json::objectValue));
    entry["id"] = Json::Value(static_cast<Json::UInt>(i));
    entry["md5"] = Vx::Testing::HexText(items[i].digest);
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::FastWriter writer;
#pragma GCC diagnostic pop
  return ToNarrow(ToWide(writer.write(batch), CP_ACP), CP_UTF8);
}

// The library writer's lookup body in two parts: what does not depend on the clock (the prefix and
// the encoded batch, the slow part for a large batch) once, and the check field, which follows the
// clock's second, at each compose, so that both bodies are made well within one second.
struct LibraryLookup {
  std::string prefix;
  std::string encodedBatch;
  std::string Body(const std::wstring& sid, const std::wstring& dict) const {
    return prefix + '&' + BuildChecksum(dict, sid) + "&md5=" + encodedBatch;
  }
};

LibraryLookup LibraryLookupParts(const std::wstring& sid, const std::wstring& dict, const NdCloudQueryItem* items,
                                 uint32_t count) {
  LibraryLookup parts;
  if (!WideToUtf8(BuildRequestPrefix(L"query", false, sid, dict), parts.prefix)) return LibraryLookup();
  parts.encodedBatch = EncodeField(LibraryBatchJson(items, count), dict, sid);
  return parts;
}

std::wstring RandomKey(std::mt19937& random, size_t length) {
  static const wchar_t kCharacters[] = L"abcdefghijklmnopqrstuvwxyz0123456789+/\u00e9\u4e2d";
  std::wstring key;
  for (size_t i = 0; i < length; ++i) key += kCharacters[random() % (sizeof kCharacters / sizeof(wchar_t) - 1)];
  return key;
}

TEST(RequestComposer, BodiesAreByteForByteThoseOfTheLibraryWriter) {
  std::mt19937 random(0x5EED0C0Du);
  // Consecutive sizes give every remainder of the sealed text's length by three; the large ones
  // cross the widths of the ids.
  std::vector<uint32_t> counts = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 99, 100, 101, 999, 1000, 1001, 10000, 100000};
  for (int extra = 0; extra < 20; ++extra) counts.push_back(1 + random() % 3000);
  for (const uint32_t count : counts) {
    SCOPED_TRACE(testing::Message() << count << " records");
    std::vector<NdCloudQueryItem> items(count);
    for (NdCloudQueryItem& item : items) {
      std::memset(&item, 0, sizeof item);
      item.size = sizeof item;
      for (uint8_t& b : item.digest) b = static_cast<uint8_t>(random());
    }
    // Session values as the server issues them, with characters outside ASCII now and then, and
    // once the default keys of a client that has none.
    const bool noSession = count == 7;
    const std::wstring sid = noSession ? L"" : RandomKey(random, 26);
    const std::wstring dict = noSession ? L"" : RandomKey(random, 36 + random() % 8);
    EXPECT_EQ(BuildBatchJson(items.data(), count), LibraryBatchJson(items.data(), count));
    const LibraryLookup library = LibraryLookupParts(sid, dict, items.data(), count);
    // The check field follows the clock's second; compose both within one second.
    for (int attempt = 0;; ++attempt) {
      const std::time_t before = std::time(nullptr);
      std::string body;
      ASSERT_TRUE(BuildLookupBody(sid, dict, items.data(), count, body));
      const std::string reference = library.Body(sid, dict);
      if (std::time(nullptr) != before && attempt < 20) continue;
      ASSERT_EQ(body.size(), reference.size());
      ASSERT_TRUE(body == reference) << "first difference at byte "
                                     << std::mismatch(body.begin(), body.end(), reference.begin()).first - body.begin();
      break;
    }
  }
  EXPECT_EQ(BuildBatchJson(nullptr, 0), LibraryBatchJson(nullptr, 0));
}

TEST(RequestComposer, InPlaceEncodingEqualsTheGeneralOneForEveryShortMessage) {
  std::mt19937 random(0x5EED0C0Eu);
  for (size_t length = 0; length < 200; ++length) {
    std::string message(length, '\0');
    for (char& c : message) c = static_cast<char>(random());
    std::string region(EncodedFieldLength(length), '#');
    std::copy(message.begin(), message.end(), region.end() - static_cast<std::ptrdiff_t>(length));
    ASSERT_TRUE(EncodeFieldInPlace(&region[0], length, L"dict", L"sid"));
    const std::string expected = EncodeField(message, L"dict", L"sid");
    ASSERT_EQ(region, expected) << length << " bytes";
  }
}

}  // namespace
}  // namespace Vx
