// The login and lookup bodies field by field, and the batch's JSON text byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cloud/client_version.h"
#include "cloud/field_encoding.h"
#include "cloud/request_composer.h"
#include "cloud/text/code_page.h"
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

TEST(RequestComposer, ClientVersionText) {
  EXPECT_EQ(ClientVersionText(), L"1.5.0.4418");
}

TEST(RequestComposer, LoginBodyHasFiveFieldsEndingWithTheCode) {
  std::string body;
  ASSERT_TRUE(BuildLoginBody(body));
  const Fields fields = SplitForm(body);
  EXPECT_EQ(Names(fields), (std::vector<std::string>{"type", "cid", "cv", "pv", "code"}));
  EXPECT_EQ(fields[0].second, "login");
  EXPECT_EQ(fields[1].second, "Ruzezize");
  EXPECT_EQ(fields[2].second, "1.5.0.4418");
  EXPECT_EQ(fields[3].second, "1.0");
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

}  // namespace
}  // namespace Vx
