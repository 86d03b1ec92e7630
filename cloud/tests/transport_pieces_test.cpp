// The transport's pieces that need no server: header text, Set-Cookie parsing through the
// platform URL cracker, the answer body's streamed UTF-8 check, NUL end and limit, the handle
// owners and the binding's behaviour when a library or function is missing.
#include <gtest/gtest.h>

#include <string>

#include "cloud/transport/answer_body.h"
#include "cloud/transport/request_headers.h"
#include "cloud/transport/set_cookie_parser.h"
#include "cloud/transport/web_connection.h"
#include "cloud/transport/web_handle.h"
#include "cloud/transport/wininet_api.h"

namespace {

using Vx::VxCookie;
using Vx::VxCookieList;

constexpr wchar_t kContentType[] = L"Content-Type: application/x-www-form-urlencoded";

// expected is the complete header text and is compared exactly, so a missing or additional line
// end fails the row.
struct HeaderCase {
  const char* name;
  VxCookieList cookies;
  std::wstring expected;
};

TEST(BuildRequestHeaders, WritesTheCookieLineFromUsablePairs) {
  const std::wstring type = kContentType;
  // A pair is sent only when both its name and its value are non-empty, which is why b disappears
  // from the second row. A list whose pairs are all dropped still produces the Cookie line, unlike
  // an empty list. The value with a NUL inside is built with an explicit length of 3, because a
  // plain literal would stop at "a" and be a usable pair.
  const HeaderCase cases[] = {
      {"no cookies: the content type alone, no line end", {}, type},
      {"pairs in list order", {{L"a", L"1"}, {L"b", L""}, {L"c", L"2"}},
       type + L"\r\nCookie: a=1;c=2;\r\n\r\n"},
      {"only unusable pairs: an empty cookie line", {{L"", L"1"}, {L"b", L""}}, type + L"\r\nCookie: \r\n\r\n"},
      {"a name twice is sent twice", {{L"s", L"1"}, {L"s", L"2"}}, type + L"\r\nCookie: s=1;s=2;\r\n\r\n"},
      {"values go out as stored", {{L"sid", L"a b%41"}}, type + L"\r\nCookie: sid=a b%41;\r\n\r\n"},
      {"CR, LF or NUL would add header lines: left out",
       {{L"ok", L"1"},
        {L"evil", L"1\r\nX-Injected: yes"},
        {L"lf", L"x\ny"},
        {L"cr\r", L"v"},
        {L"nul", std::wstring(L"a\0b", 3)},
        {L"last", L"2"}},
       type + L"\r\nCookie: ok=1;last=2;\r\n\r\n"},
  };
  for (const HeaderCase& c : cases) EXPECT_EQ(Vx::BuildRequestHeaders(c.cookies), c.expected) << c.name;
}

// name and value are compared only when kept is true; refused rows leave them empty.
struct SetCookieCase {
  std::wstring header;
  bool kept;
  std::wstring name;
  std::wstring value;
};

TEST(ParseSetCookie, TakesTheFirstPairTrimmedAndDecoded) {
  const SetCookieCase cases[] = {
      {L"a=b; path=/", true, L"a", L"b"},
      {L"a=%41%42", true, L"a", L"AB"},
      {L" a = b ;x=y", true, L"a", L"b"},
      {L"\ta\r=\nb\n", true, L"a", L"b"},
      {L"sid=x=y; Path=/", true, L"sid", L"x=y"},
      {L"n=%7B%22k%22%3A1%7D", true, L"n", L"{\"k\":1}"},
      {L"n=a%20b", true, L"n", L"a b"},
      {L"n=%2541", true, L"n", L"%41"},  // decoded once, not twice
      {L"n=100%", true, L"n", L"100%"},  // a stray '%' stays
      {L"n=%00hidden", true, L"n", L"%00hidden"},  // decodes to no text: kept as received
      {L"a", false, L"", L""},
      {L"a=", false, L"", L""},
      {L"a= ;path=/", false, L"", L""},
      {L"=b", false, L"", L""},
      {L"", false, L"", L""},
  };
  for (const SetCookieCase& c : cases) {
    VxCookie pair{L"untouched", L"untouched"};
    EXPECT_EQ(Vx::ParseSetCookie(c.header, &pair), c.kept) << testing::PrintToString(c.header);
    if (c.kept) {
      EXPECT_EQ(pair.first, c.name);
      EXPECT_EQ(pair.second, c.value);
    } else {
      EXPECT_EQ(pair.first, L"untouched");
    }
  }
}

// Every way of cutting the bytes into three reads gives the same result as one read.
bool CollectInThreePieces(const std::string& bytes, size_t first, size_t second, uint64_t limit, std::string* text) {
  // Needs first <= second <= bytes.size(). Equal positions give an empty read, which must change
  // nothing. The call stands before "&& ok" in each line, so later pieces and Finish still run
  // after a refusal, and a body that recovered from one would not hide it.
  Vx::VxAnswerBody body(limit);
  bool ok = body.Append(bytes.data(), static_cast<uint32_t>(first));
  ok = body.Append(bytes.data() + first, static_cast<uint32_t>(second - first)) && ok;
  ok = body.Append(bytes.data() + second, static_cast<uint32_t>(bytes.size() - second)) && ok;
  return body.Finish(text) && ok;
}

struct BodyCase {
  const char* name;
  std::string bytes;
  bool accepted;
  std::string text;
};

TEST(VxAnswerBody, ChecksUtf8AndEndsAtTheFirstNulWhereverTheReadsSplit) {
  // 1 + 2 + 3 + 4 + 1 = 11 bytes, so the splits below cut inside each of the multi-byte
  // characters.
  const std::string mixed = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z";  // one- to four-byte characters
  // Rows with a NUL give the length explicitly, since a literal would otherwise end there: 14 is 7
  // bytes of JSON, the NUL, 2 invalid bytes and "junk". That row is accepted, so bytes behind the
  // NUL are not checked as UTF-8. C0 AF and E0 80 AF both spell '/' (2F) in too many bytes, ED A0
  // 80 would be U+D800 and F4 90 80 80 would be U+110000.
  const BodyCase cases[] = {
      {"one- to four-byte characters", mixed, true, mixed},
      {"empty", "", true, ""},
      {"a NUL ends the text; what follows is not kept", std::string("AAAA\0BBBB", 9) + "CCCC", true, "AAAA"},
      {"a good answer followed by NUL and junk", std::string("{\"a\":1}\0\xFF\xFEjunk", 14), true, "{\"a\":1}"},
      {"a NUL first", std::string("\0abc", 4), true, ""},
      {"a stray continuation byte", "ab\x80", false, ""},
      {"a lead byte that never starts a character", "a\xFFz", false, ""},
      {"an overlong two-byte form", "\xC0\xAF", false, ""},
      {"an overlong three-byte form", "\xE0\x80\xAF", false, ""},
      {"a UTF-16 surrogate", "\xED\xA0\x80", false, ""},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, ""},
      {"a character cut by a NUL", std::string("ok\xE4\xB8\0", 5), false, ""},
      {"a character cut by the end", "ok\xE4\xB8", false, ""},
  };
  for (const BodyCase& c : cases) {
    // Covers each pair first <= second, including both ends: 11 bytes give 12 * 13 / 2 = 78
    // splits.
    for (size_t first = 0; first <= c.bytes.size(); ++first) {
      for (size_t second = first; second <= c.bytes.size(); ++second) {
        // Old text must be replaced, which the rows expecting "" would reveal.
        std::string text = "stale";
        // The limit of 1000 is far above each row's size, so only the UTF-8 check can refuse.
        EXPECT_EQ(CollectInThreePieces(c.bytes, first, second, 1000, &text), c.accepted)
            << c.name << ", split at " << first << " and " << second;
        if (c.accepted) EXPECT_EQ(text, c.text) << c.name << ", split at " << first << " and " << second;
      }
    }
  }
}

TEST(VxAnswerBody, RefusesTheByteThatPassesTheLimitAndKeepsBlocksWhole) {
  struct LimitCase {
    const char* name;
    size_t size;
    uint64_t limit;
    bool accepted;
  };
  // The limit counts bytes received, not text kept, so a NUL early in the answer does not make
  // room for more. The last row runs 17 bytes past three blocks to show that text crossing block
  // borders is joined without loss.
  const LimitCase cases[] = {
      {"exactly the limit", 200000, 200000, true},
      {"one byte past it", 200001, 200000, false},
      {"past it behind a NUL: the bytes still count", 200001, 200000, false},
      {"several blocks below it", 3 * Vx::VxAnswerBody::kBlockBytes + 17, 1u << 20, true},
  };
  for (const LimitCase& c : cases) {
    std::string bytes(c.size, 'x');
    // The row is picked by the word NUL in its name; renaming it without that word would turn it
    // into a copy of the row before.
    if (std::string(c.name).find("NUL") != std::string::npos) bytes[10] = '\0';
    Vx::VxAnswerBody body(c.limit);
    bool ok = true;
    // Feeds 511 bytes at a time and stops at the first refusal. For 200001 bytes, 391 full reads
    // reach 199801, and the last read of 200 passes the limit.
    for (size_t at = 0; at < bytes.size() && ok; at += 511) {
      const size_t n = bytes.size() - at < 511 ? bytes.size() - at : 511;
      ok = body.Append(bytes.data() + at, static_cast<uint32_t>(n));
    }
    EXPECT_EQ(ok, c.accepted) << c.name;
    std::string text;
    // Finish must also fail after a refused Append, so a caller that checks only Finish still
    // notices.
    EXPECT_EQ(body.Finish(&text), c.accepted) << c.name;
    if (c.accepted) EXPECT_EQ(text, bytes) << c.name;
    // Tests refused rows only: for accepted ones the second operand is false, whatever Append
    // returns after Finish.
    EXPECT_FALSE(body.Append("x", 1) && !c.accepted) << c.name << ": a refused body stays refused";
  }
}

TEST(VxWinInetApi, ForwardsFailWhenTheLibraryOrAFunctionIsMissing) {
  Vx::VxWinInetApi missing(L"vx_no_such_library.dll");
  EXPECT_FALSE(missing.EnsureLoaded());
  EXPECT_FALSE(missing.EnsureLoaded()) << "each access tries the load again";
  EXPECT_FALSE(missing.IsLoaded());
  EXPECT_EQ(missing.Open(), nullptr);

  // kernel32 loads from the system directory but has none of the WinINet functions.
  Vx::VxWinInetApi wrong(L"kernel32.dll");
  ASSERT_TRUE(wrong.EnsureLoaded());
  HINTERNET fake = reinterpret_cast<HINTERNET>(static_cast<uintptr_t>(0x1234));
  DWORD number = 0;
  INTERNET_BUFFERSW buffers = {};
  URL_COMPONENTSW components = {};
  char bytes[16];
  EXPECT_EQ(wrong.Open(), nullptr);
  EXPECT_EQ(wrong.Connect(fake, L"127.0.0.1"), nullptr);
  EXPECT_EQ(wrong.OpenRequest(fake, L"query.php", 1), nullptr);
  EXPECT_EQ(wrong.SetStatusCallback(fake, nullptr), INTERNET_INVALID_STATUS_CALLBACK);
  EXPECT_FALSE(wrong.SetOption(fake, INTERNET_OPTION_RECEIVE_TIMEOUT, 1));
  EXPECT_FALSE(wrong.SendRequest(fake, &buffers, 1));
  EXPECT_FALSE(wrong.EndRequest(fake, 1));
  EXPECT_FALSE(wrong.QueryDataAvailable(fake, &number, 1));
  EXPECT_FALSE(wrong.Read(fake, bytes, sizeof bytes, &number));
  EXPECT_FALSE(wrong.QueryNumber(fake, HTTP_QUERY_CONTENT_LENGTH, &number));
  EXPECT_FALSE(wrong.QueryCookie(fake, bytes, &number, &number));
  EXPECT_FALSE(wrong.CrackUrl(L"http://a/", 9, &components));
  EXPECT_FALSE(wrong.Close(fake));
}

TEST(VxWinInetApi, LoadsWinInetFromTheSystemDirectoryOnce) {
  Vx::VxWinInetApi& api = Vx::VxWinInetApi::Get();
  EXPECT_TRUE(api.IsLoaded());
  EXPECT_EQ(&Vx::VxWinInetApi::Get(), &api);
  EXPECT_EQ(api.Close(nullptr), FALSE) << "a null handle is not passed on";
}

TEST(VxWebHandle, ClosesOnceAndKeepsTheLastError) {
  Vx::VxWebSession session;
  ASSERT_TRUE(session.IsValid());
  // Any WinINet handle will do for testing the owner, so a second Open saves having to connect.
  Vx::VxWebHandle request(Vx::VxWinInetApi::Get().Open());
  ASSERT_TRUE(request.IsValid());
  ::SetLastError(1234);
  // Cleanup often runs between a failed call and the reading of its error, so closing must leave
  // the 1234 set above in place.
  request.Close();
  EXPECT_EQ(::GetLastError(), 1234u);
  EXPECT_FALSE(request.IsValid());
  EXPECT_EQ(request.Get(), nullptr);
  // The second Close finds no handle. Closing the old value again could hit an unrelated handle
  // that had since been given the same value.
  request.Close();
  EXPECT_FALSE(request.IsValid());
}

TEST(VxWebConnection, RefusesWorkWithoutSessionOrConnection) {
  std::string response = "before";
  VxCookieList cookies = {{L"keep", L"1"}};
  Vx::VxWebConnection noSession(nullptr);
  EXPECT_FALSE(noSession.Connect(L"127.0.0.1"));
  // lastError stays 0 on this refusal, so a caller must go by the return value to notice it.
  EXPECT_EQ(noSession.lastError, 0u);
  EXPECT_FALSE(noSession.Post(L"query.php", "x", response, cookies));
  EXPECT_EQ(noSession.lastError, 0u);
  // response and cookies are passed by reference, and a refused Post must leave both as the caller
  // had them.
  EXPECT_EQ(response, "before");
  ASSERT_EQ(cookies.size(), 1u);
  // Disconnect must be harmless without a connection, and when repeated.
  noSession.Disconnect();
  noSession.Disconnect();

  // Declared before the connection that uses its handle, so it is destroyed after it.
  Vx::VxWebSession session;
  Vx::VxWebConnection notConnected(session.GetHandle());
  // A valid session is not enough: Post does not connect by itself, it needs an earlier Connect.
  EXPECT_FALSE(notConnected.Post(L"query.php", "x", response, cookies));
  EXPECT_EQ(notConnected.lastError, 0u);
  EXPECT_EQ(response, "before");
  EXPECT_EQ(cookies.size(), 1u);
}

}  // namespace
