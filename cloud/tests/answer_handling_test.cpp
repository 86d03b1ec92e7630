// Reading login and lookup answers: statuses, the element rules, verdict levels, threat names and
// the session values refreshed from the answer's cookies.
#include <gtest/gtest.h>

#include <json/value.h>

#include <cstring>
#include <string>
#include <vector>

#include "cloud/answer_handling.h"
#include "cloud/text/text_converter.h"

namespace Vx {
namespace {

constexpr uint32_t kCount = 3;

struct Batch {
  NdCloudQueryItem items[kCount];

  Batch() {
    std::memset(items, 0, sizeof(items));
    for (auto& item : items) {
      item.size = sizeof(item);
      SetName(item, L"keep");
    }
  }
  static void SetName(NdCloudQueryItem& item, const std::wstring& name) {
    wchar_t units[32] = {};
    name.copy(units, 31);
    std::memcpy(reinterpret_cast<unsigned char*>(&item) + offsetof(NdCloudQueryItem, threatName), units,
                sizeof(units));
  }
  std::wstring Name(uint32_t i) const {
    wchar_t units[33] = {};
    std::memcpy(units, reinterpret_cast<const unsigned char*>(&items[i]) + offsetof(NdCloudQueryItem, threatName),
                64);
    return units;
  }
  std::vector<int> Verdicts() const {
    std::vector<int> v;
    for (const auto& item : items) v.push_back(item.verdict);
    return v;
  }
};

struct Outcome {
  bool result;
  bool relogin;
  bool threw;
};

// The answer as the transport delivers it: UTF-8.
std::string Utf8(const std::wstring& response) {
  std::string utf8;
  if (!response.empty()) EXPECT_TRUE(WideToUtf8(response, utf8));
  return utf8;
}

Outcome Lookup(const std::wstring& response, Batch& batch, VxCloudCredentials& credentials,
               const VxCookieList& received = {}) {
  Outcome o{false, false, false};
  try {
    o.result = HandleLookupAnswer(Utf8(response), received, batch.items, kCount, o.relogin, credentials);
  } catch (const Json::LogicError&) {
    o.threw = true;
  }
  return o;
}

// {"head":{"status":"SUCC"},"body":[{"id":0,"rl":"2","tn":"W32.Wrapped"}]}, wrapped by the
// reference server.
const wchar_t kWrappedAnswer[] =
    L"91VfiWQZwBXYdylLyMziVAiOi4dGiACLijIIgojIJsnIgwCgMojIklIm7tFI6SIek9mYAiCL9JyDQV1UiAOiiMXd0GFdzJyeogjIkFWoZJye";

TEST(LookupAnswer, StatusesBodiesAndElements) {
  const std::wstring name40 = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";
  const struct {
    const char* what;
    std::wstring response;
    bool result;
    bool relogin;
    std::vector<int> verdicts;
    std::vector<std::wstring> names;
  } cases[] = {
      {"plain answer", LR"({"head":{"status":"SUCC"},"body":[{"id":1,"rl":"2","tn":"Trojan.A"}]})", true, false,
       {0, 3, 0}, {L"keep", L"Trojan.A", L"keep"}},
      {"wrapped answer", kWrappedAnswer, true, false, {3, 0, 0}, {L"W32.Wrapped", L"keep", L"keep"}},
      {"every level", LR"({"head":{"status":"SUCC"},"body":[{"id":0,"rl":"0","tn":""},{"id":1,"rl":"1","tn":"b"},
        {"id":2,"rl":"3","tn":"c"}]})", true, false, {1, 2, 4}, {L"", L"b", L"c"}},
      {"unknown level still names", LR"({"head":{"status":"SUCC"},"body":[{"id":0,"rl":"9","tn":"odd"}]})", true,
       false, {0, 0, 0}, {L"odd", L"keep", L"keep"}},
      {"name cut before half a character", L"{\"head\":{\"status\":\"SUCC\"},\"body\":[{\"id\":0,\"rl\":\"2\",\"tn\":\"" +
       name40.substr(0, 30) + L"\U0001F600\"},{\"id\":1,\"rl\":\"2\",\"tn\":\"" + name40.substr(0, 29) +
       L"\U0001F600\"}]}", true, false, {3, 3, 0},
       {name40.substr(0, 30), name40.substr(0, 29) + L"\U0001F600", L"keep"}},
      {"name cut to 31 units", LR"({"head":{"status":"SUCC"},"body":[{"id":2,"rl":"2","tn":")" + name40 + LR"("}]})",
       true, false, {0, 0, 3}, {L"keep", L"keep", name40.substr(0, 31)}},
      {"UTF-8 name", L"{\"head\":{\"status\":\"SUCC\"},\"body\":[{\"id\":0,\"rl\":\"3\",\"tn\":\"\u0412\u0438\u0440\u0443\u0441\"}]}",
       true, false, {4, 0, 0}, {L"\u0412\u0438\u0440\u0443\u0441", L"keep", L"keep"}},
      {"ids out of range", LR"({"head":{"status":"SUCC"},"body":[{"id":3,"rl":"1","tn":"x"},{"id":-1,"rl":"1","tn":"y"}]})",
       true, false, {0, 0, 0}, {L"keep", L"keep", L"keep"}},
      {"two answers, later wins", LR"({"head":{"status":"SUCC"},"body":[{"id":1,"rl":"3","tn":"first"},
        {"id":1,"rl":"1","tn":"second"}]})", true, false, {0, 2, 0}, {L"keep", L"second", L"keep"}},
      {"elements skipped", LR"({"head":{"status":"SUCC"},"body":[7,null,{"id":0,"rl":"1"},{"id":1,"rl":null,"tn":"x"},
        {"rl":"1","tn":"x"},{"id":2,"rl":"1","tn":"ok"}]})", true, false, {0, 0, 2}, {L"keep", L"keep", L"ok"}},
      {"real id truncated", LR"({"head":{"status":"SUCC"},"body":[{"id":1.9,"rl":"1","tn":"r"}]})", true, false,
       {0, 2, 0}, {L"keep", L"r", L"keep"}},
      {"comments allowed", L"// note\n{\"head\":{\"status\":\"SUCC\"},\"body\":[]}", true, false, {0, 0, 0},
       {L"keep", L"keep", L"keep"}},
      {"empty body array", LR"({"head":{"status":"SUCC"},"body":[]})", true, false, {0, 0, 0}, {L"keep", L"keep", L"keep"}},
      {"body a string", LR"({"head":{"status":"SUCC"},"body":"none"})", true, false, {0, 0, 0}, {L"keep", L"keep", L"keep"}},
      {"no body", LR"({"head":{"status":"SUCC"}})", false, false, {0, 0, 0}, {L"keep", L"keep", L"keep"}},
      {"null body", LR"({"head":{"status":"SUCC"},"body":null})", false, false, {0, 0, 0}, {L"keep", L"keep", L"keep"}},
      {"ERR_002", LR"({"head":{"status":"ERR_002"},"body":[{"id":0,"rl":"1","tn":"x"}]})", false, true, {0, 0, 0},
       {L"keep", L"keep", L"keep"}},
      {"ERR_007", LR"({"head":{"status":"ERR_007"}})", false, true, {0, 0, 0}, {L"keep", L"keep", L"keep"}},
      {"other error", LR"({"head":{"status":"ERR_003"}})", false, false, {0, 0, 0}, {L"keep", L"keep", L"keep"}},
      {"lower-case session error", LR"({"head":{"status":"err_007"}})", false, false, {0, 0, 0}, {L"keep", L"keep", L"keep"}},
      {"empty status", LR"({"head":{"status":""}})", false, false, {0, 0, 0}, {L"keep", L"keep", L"keep"}},
      {"no status", LR"({"head":{}})", false, false, {0, 0, 0}, {L"keep", L"keep", L"keep"}},
      {"head not an object", LR"({"head":"SUCC"})", false, false, {0, 0, 0}, {L"keep", L"keep", L"keep"}},
      {"root an array", LR"([{"head":{"status":"SUCC"}}])", false, false, {0, 0, 0}, {L"keep", L"keep", L"keep"}},
      {"not JSON", L"<html>500</html>", false, false, {0, 0, 0}, {L"keep", L"keep", L"keep"}},
      {"empty response", L"", false, false, {0, 0, 0}, {L"keep", L"keep", L"keep"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Batch batch;
    VxCloudCredentials credentials{L"s", L"d", {}};
    const Outcome o = Lookup(c.response, batch, credentials);
    EXPECT_FALSE(o.threw);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.relogin, c.relogin);
    EXPECT_EQ(batch.Verdicts(), c.verdicts);
    for (uint32_t i = 0; i < kCount; ++i) EXPECT_EQ(batch.Name(i), c.names[i]) << i;
  }
}

TEST(LookupAnswer, MemberOfTheWrongTypeEndsTheExchangeKeepingEarlierRecords) {
  const struct {
    const char* what;
    const wchar_t* response;
    bool inBody;
  } cases[] = {
      {"rl an array", LR"({"head":{"status":"SUCC"},"body":[{"id":0,"rl":"2","tn":"a"},{"id":1,"rl":[],"tn":"b"}]})", true},
      {"rl a number", LR"({"head":{"status":"SUCC"},"body":[{"id":0,"rl":"2","tn":"a"},{"id":1,"rl":2,"tn":"b"}]})", true},
      {"rl a boolean", LR"({"head":{"status":"SUCC"},"body":[{"id":0,"rl":"2","tn":"a"},{"id":1,"rl":true,"tn":"b"}]})", true},
      {"tn an object", LR"({"head":{"status":"SUCC"},"body":[{"id":0,"rl":"2","tn":"a"},{"id":1,"rl":"1","tn":{}}]})", true},
      {"tn a number", LR"({"head":{"status":"SUCC"},"body":[{"id":0,"rl":"2","tn":"a"},{"id":1,"rl":"1","tn":12}]})", true},
      {"id a string", LR"({"head":{"status":"SUCC"},"body":[{"id":0,"rl":"2","tn":"a"},{"id":"1","rl":"1","tn":"b"}]})", true},
      {"status an object", LR"({"head":{"status":{}},"body":[]})", false},
      {"status a number", LR"({"head":{"status":0},"body":[]})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Batch batch;
    VxCloudCredentials credentials{L"s", L"d", {}};
    const Outcome o = Lookup(c.response, batch, credentials);
    EXPECT_TRUE(o.threw);
    if (c.inBody) {
      EXPECT_EQ(batch.items[0].verdict, 3);
      EXPECT_EQ(batch.Name(0), L"a");
      EXPECT_EQ(batch.items[2].verdict, 0);
    }
  }
}

TEST(LookupAnswer, TheAnswerIsReadAsTheBytesItCameIn) {
  const std::string head = R"({"head":{"status":"SUCC"},"body":[{"id":0,"rl":"2","tn":")";
  const struct {
    const char* what;
    std::string utf8;
    bool result;
    std::wstring name0;
  } cases[] = {
      // The document ends with its root value; what follows is not read, a 0 byte included (the
      // text's last character is outside the base64 alphabet, so it is not taken for wrapped).
      {"0 byte after the document", head + R"(A"}]})" + std::string("\0junk!", 6), true, L"A"},
      {"base64 character last", head + R"(A"}]})" + std::string("\0junk", 5), false, L"keep"},
      {"0 byte inside the document", head + "A\"}" + std::string("\0", 1) + "]}", false, L"keep"},
      // A name takes the text up to a 0 byte; bytes that are not UTF-8 become U+FFFD.
      {"0 byte inside a name", head + std::string("A\0B", 3) + R"("}]})", true, L"A"},
      {"broken UTF-8 in a name", head + "A\xff" + R"("}]})", true, L"A\xFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Batch batch;
    VxCloudCredentials credentials{L"s", L"d", {}};
    bool relogin = false;
    EXPECT_EQ(HandleLookupAnswer(c.utf8, {}, batch.items, kCount, relogin, credentials), c.result);
    EXPECT_EQ(batch.Name(0), c.name0);
  }
}

TEST(LookupAnswer, CookiesRefreshSessionValuesBeforeParsingWhateverTheStatus) {
  const VxCookieList stored = {{L"sid", L"s1"}, {L"dict", L"d1"}, {L"extra", L"e1"}};
  const VxCookieList received = {{L"sid", L"s2"}, {L"extra", L"e2"}, {L"other", L"o"}, {L"dict", L"d2"}};
  const struct {
    const char* what;
    const wchar_t* response;
    bool refreshed;
  } cases[] = {
      {"success", LR"({"head":{"status":"SUCC"},"body":[]})", true},
      {"other error", LR"({"head":{"status":"ERR_003"}})", true},
      {"not JSON", L"{", true},
      {"empty response", L"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Batch batch;
    VxCloudCredentials credentials{L"s1", L"d1", stored};
    Lookup(c.response, batch, credentials, received);
    if (c.refreshed) {
      EXPECT_EQ(credentials.sid, L"s2");
      EXPECT_EQ(credentials.dict, L"d2");
      // Stored names keep their order; a name the login did not bring is not added.
      EXPECT_EQ(credentials.cookies, (VxCookieList{{L"sid", L"s2"}, {L"dict", L"d2"}, {L"extra", L"e2"}}));
    } else {
      EXPECT_EQ(credentials.sid, L"s1");
      EXPECT_EQ(credentials.cookies, stored);
    }
  }
}

TEST(LoginAnswer, SessionValuesFromCookiesWithOneDuplicateRemoved) {
  const std::wstring succ = LR"({"head":{"status":"SUCC"}})";
  const struct {
    const char* what;
    std::wstring response;
    VxCookieList received;
    bool result;
    std::wstring sid, dict;
    VxCookieList cookies;
  } cases[] = {
      {"later sid wins", succ, {{L"sid", L"a"}, {L"dict", L"b"}, {L"sid", L"c"}}, true, L"c", L"b",
       {{L"dict", L"b"}, {L"sid", L"c"}}},
      {"only one duplicate goes", succ, {{L"x", L"1"}, {L"x", L"2"}, {L"x", L"3"}}, true, L"", L"",
       {{L"x", L"1"}, {L"x", L"3"}}},
      {"all pairs kept", kWrappedAnswer, {{L"sid", L"s"}, {L"dict", L"d"}, {L"lang", L"en"}}, true, L"s", L"d",
       {{L"sid", L"s"}, {L"dict", L"d"}, {L"lang", L"en"}}},
      {"session error sets nothing", LR"({"head":{"status":"ERR_007"}})", {{L"sid", L"s"}, {L"dict", L"d"}}, false,
       L"", L"", {}},
      {"no head", LR"({"status":"SUCC"})", {{L"sid", L"s"}, {L"dict", L"d"}}, false, L"", L"", {}},
      {"empty response", L"", {{L"sid", L"s"}, {L"dict", L"d"}}, false, L"", L"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VxCloudCredentials credentials;
    EXPECT_EQ(HandleLoginAnswer(Utf8(c.response), c.received, credentials), c.result);
    EXPECT_EQ(credentials.sid, c.sid);
    EXPECT_EQ(credentials.dict, c.dict);
    EXPECT_EQ(credentials.cookies, c.cookies);
  }
}

}  // namespace
}  // namespace Vx
