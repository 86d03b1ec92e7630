// Whole exchanges over WinINet against the scripted HTTP server on 127.0.0.1 port 80: the bytes
// each request carries, the answers and cookies each response leaves, and what every kind of
// failure leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cloud/transport/web_connection.h"
#include "cloud/transport/web_handle.h"
#include "testing/http_server/scripted_http_server_fixture.h"
#include "vx_build_settings.h"

namespace {

using Vx::Testing::VxRecordedRequest;
using Vx::Testing::VxScriptedHttpServer;
using Vx::Testing::VxScriptedResponse;
using Vx::VxCookieList;

constexpr char kContentType[] = "application/x-www-form-urlencoded";

struct Outcome {
  bool connected = false;
  bool posted = false;
  DWORD lastError = 0;
};

// One exchange in the order the cloud client makes it: connect, post, disconnect on every path.
Outcome Exchange(const std::string& body, std::wstring& response, VxCookieList& cookies,
                 const wchar_t* host = Vx::Settings::kCloudHost) {
  Vx::VxWebSession session;
  Vx::VxWebConnection connection(session.GetHandle());
  Outcome outcome;
  outcome.connected = connection.Connect(host);
  if (outcome.connected) {
    outcome.posted = connection.Post(L"query.php", body.data(), static_cast<uint32_t>(body.size()), response,
                                     cookies);
  }
  outcome.lastError = connection.lastError;
  connection.Disconnect();
  return outcome;
}

class TransportExchange : public testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new VxScriptedHttpServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(server_->IsRunning()) << "the scripted HTTP server did not start on port 80";
    ASSERT_TRUE(server_->Reset());
  }

  static void Script(const std::vector<VxScriptedResponse>& responses) { ASSERT_TRUE(server_->Script(responses)); }

  static std::vector<VxRecordedRequest> Requests() {
    std::vector<VxRecordedRequest> requests;
    EXPECT_TRUE(server_->Requests(&requests));
    return requests;
  }

  static VxScriptedHttpServer* server_;
};

VxScriptedHttpServer* TransportExchange::server_ = nullptr;

VxScriptedResponse WithSetCookies(const std::vector<std::string>& values, const std::string& body = "{}") {
  VxScriptedResponse response;
  for (const std::string& value : values) response.headers.emplace_back("Set-Cookie", value);
  response.body = body;
  return response;
}

struct RequestCase {
  const char* name;
  VxCookieList cookies;
  bool expectCookieHeader;
  std::string cookieHeader;
  std::string body;
};

TEST_F(TransportExchange, EveryRequestByteArrivesAsBuilt) {
  std::string binaryBody("k=\x01\x00\xFF\xE4\xB8\xAD&x=%41", 13);
  const RequestCase cases[] = {
      {"no cookies: no Cookie header", {}, false, "", "type=login&cid=1"},
      {"pairs with an empty name or value skipped", {{L"a", L"1"}, {L"b", L""}, {L"", L"3"}, {L"c", L"2"}}, true,
       "a=1;c=2;", "type=query"},
      {"a pair that would inject a header line is left out",
       {{L"sid", L"s1"}, {L"evil", L"1\r\nX-Injected: yes"}}, true, "sid=s1;", "q=1"},
      {"a body with NUL and non-ASCII bytes", {{L"sid", L"s1"}}, true, "sid=s1;", binaryBody},
      {"an empty body", {}, false, "", ""},
      {"a body far larger than one write of the platform", {}, false, "", std::string(300000, 'b')},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server_->Reset());
    Script({WithSetCookies({}, "ok")});
    std::wstring response;
    VxCookieList cookies = c.cookies;
    const Outcome outcome = Exchange(c.body, response, cookies);
    EXPECT_TRUE(outcome.connected);
    EXPECT_TRUE(outcome.posted);
    EXPECT_EQ(outcome.lastError, 0u);
    EXPECT_EQ(response, L"ok");

    const std::vector<VxRecordedRequest> requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    const VxRecordedRequest& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/query.php");
    std::string value;
    ASSERT_TRUE(request.Header("Content-Type", &value));
    EXPECT_EQ(value, kContentType);
    ASSERT_TRUE(request.Header("Content-Length", &value));
    EXPECT_EQ(value, std::to_string(c.body.size()));
    EXPECT_EQ(request.Header("Cookie", &value), c.expectCookieHeader);
    if (c.expectCookieHeader) {
      EXPECT_EQ(value, c.cookieHeader);
    }
    // Nothing but what the platform must add (Host, Content-Length) and what the transport wrote.
    std::vector<std::string> names;
    for (const auto& header : request.headers) names.push_back(header.first);
    std::vector<std::string> expectedNames = {"Host", "Content-Length", "Content-Type"};
    if (c.expectCookieHeader) expectedNames.push_back("Cookie");
    std::sort(names.begin(), names.end());
    std::sort(expectedNames.begin(), expectedNames.end());
    EXPECT_EQ(names, expectedNames);
    EXPECT_EQ(request.body, c.body) << "the body is written whole";
  }
}

TEST_F(TransportExchange, CookieListOfOnlyUnusablePairsStillSendsTheLine) {
  Script({WithSetCookies({})});
  std::wstring response;
  VxCookieList cookies = {{L"", L"1"}, {L"b", L""}};
  ASSERT_TRUE(Exchange("x=1", response, cookies).posted);
  const std::vector<VxRecordedRequest> requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].head.find("\r\nCookie:"), std::string::npos) << requests[0].head;
  EXPECT_EQ(requests[0].body, "x=1");
}

TEST_F(TransportExchange, HarvestsEverySetCookieHeaderInOrder) {
  Script({WithSetCookies({"a=b; path=/", "a=%41%42", " a = b ;x=y", "a", "a=", "=b", "sid=s%201; Max-Age=60",
                          "sid=second"})});
  std::wstring response;
  VxCookieList cookies = {{L"old", L"1"}};
  const Outcome outcome = Exchange("x", response, cookies);
  ASSERT_TRUE(outcome.posted);
  const VxCookieList expected = {{L"a", L"b"}, {L"a", L"AB"}, {L"a", L"b"}, {L"sid", L"s 1"}, {L"sid", L"second"}};
  EXPECT_EQ(cookies, expected);
}

TEST_F(TransportExchange, ASetCookieLongerThanTheFirstBufferIsReadWhole) {
  const std::string longValue(1500, 'v');
  Script({WithSetCookies({"short=1", "long=" + longValue + "; path=/", "after=2"})});
  std::wstring response;
  VxCookieList cookies;
  ASSERT_TRUE(Exchange("x", response, cookies).posted);
  const VxCookieList expected = {{L"short", L"1"}, {L"long", std::wstring(1500, L'v')}, {L"after", L"2"}};
  EXPECT_EQ(cookies, expected);
}

TEST_F(TransportExchange, CookiesTravelOnlyThroughTheList) {
  // The platform's own cookie store must neither keep what a response sets nor send it later.
  Script({WithSetCookies({"jar=1; path=/"}), WithSetCookies({})});
  std::wstring response;
  VxCookieList cookies;
  ASSERT_TRUE(Exchange("first", response, cookies).posted);
  ASSERT_EQ(cookies, (VxCookieList{{L"jar", L"1"}}));
  VxCookieList none;
  ASSERT_TRUE(Exchange("second", response, none).posted);
  const std::vector<VxRecordedRequest> requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  std::string value;
  EXPECT_FALSE(requests[1].Header("Cookie", &value)) << value;
}

TEST_F(TransportExchange, AResponseWithoutSetCookieEmptiesTheList) {
  Script({WithSetCookies({})});
  std::wstring response;
  VxCookieList cookies = {{L"sid", L"1"}, {L"dict", L"2"}};
  ASSERT_TRUE(Exchange("x", response, cookies).posted);
  EXPECT_TRUE(cookies.empty());
}

TEST_F(TransportExchange, HarvestedValuesGoBackDecodedAndInjectionsStayOut) {
  Script({WithSetCookies({"sid=a%2Bb%3D", "evil=1%0D%0AX-Injected:%20yes", "dict=d"}), WithSetCookies({})});
  std::wstring response;
  VxCookieList cookies;
  ASSERT_TRUE(Exchange("login", response, cookies).posted);
  ASSERT_EQ(cookies.size(), 3u);
  EXPECT_EQ(cookies[0], (Vx::VxCookie{L"sid", L"a+b="}));
  EXPECT_EQ(cookies[1].second, L"1\r\nX-Injected: yes");

  ASSERT_TRUE(Exchange("query", response, cookies).posted);
  const std::vector<VxRecordedRequest> requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  std::string value;
  ASSERT_TRUE(requests[1].Header("Cookie", &value));
  EXPECT_EQ(value, "sid=a+b=;dict=d;");
  EXPECT_FALSE(requests[1].Header("X-Injected", &value));
}

struct BodyCase {
  const char* name;
  int status;
  std::string body;
  std::wstring expected;
};

TEST_F(TransportExchange, ReturnsWhateverBodyTheServerSends) {
  std::string straddling;
  std::wstring straddlingText;
  // 3- and 4-byte characters throughout: whatever sizes the platform's reads take, character
  // boundaries and 511-byte read boundaries keep falling apart.
  for (int i = 0; i < 700; ++i) {
    straddling += (i % 5 == 4) ? "\xF0\x9F\x98\x80" : "\xE4\xB8\xAD";
    straddlingText += (i % 5 == 4) ? L"\xD83D\xDE00" : L"\x4E2D";
  }
  std::string boundary = std::string(510, 'a') + "\xE4\xB8\xAD" + "z";  // bytes 510..512 span the first read
  const BodyCase cases[] = {
      {"an empty body", 200, "", L""},
      {"status 500 with a body", 500, "{\"error\":1}", L"{\"error\":1}"},
      {"a character across the first 511-byte read", 200, boundary,
       std::wstring(510, L'a') + L"\x4E2D" + L"z"},
      {"multi-byte characters across every read", 200, straddling, straddlingText},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.name);
    VxScriptedResponse scripted = WithSetCookies({"sid=1"}, c.body);
    scripted.status = c.status;
    scripted.reason = c.status == 200 ? "OK" : "Internal Server Error";
    Script({scripted});
    std::wstring response = L"stale";
    VxCookieList cookies;
    const Outcome outcome = Exchange("x", response, cookies);
    EXPECT_TRUE(outcome.posted);
    EXPECT_EQ(outcome.lastError, 0u);
    EXPECT_EQ(response, c.expected);
    EXPECT_EQ(cookies, (VxCookieList{{L"sid", L"1"}}));
  }
}

TEST_F(TransportExchange, AServerThatClosesBeforeAnsweringLeavesAConsistentState) {
  VxScriptedResponse silent;
  silent.closeWithoutResponse = true;
  Script({silent});
  std::wstring response = L"before";
  VxCookieList cookies = {{L"sid", L"1"}};
  const Outcome outcome = Exchange("x=1", response, cookies);
  EXPECT_TRUE(outcome.connected);
  EXPECT_EQ(Requests().size(), 1u) << "the request did reach the server";
  // Windows fails the end of the request; Wine takes the closed connection for an empty answer.
  if (outcome.posted) {
    EXPECT_EQ(outcome.lastError, 0u);
    EXPECT_EQ(response, L"");
    EXPECT_TRUE(cookies.empty()) << "a complete answer without Set-Cookie empties the list";
  } else {
    EXPECT_NE(outcome.lastError, 0u);
    EXPECT_EQ(response, L"before");
    EXPECT_EQ(cookies, (VxCookieList{{L"sid", L"1"}}));
  }
}

TEST_F(TransportExchange, AServerThatClosesInsideTheBodyLeavesWhatArrived) {
  VxScriptedResponse cut = WithSetCookies({"sid=new"}, std::string(300, 'p') + std::string(1700, 'q'));
  cut.sendBodyBytes = 300;
  Script({cut});
  std::wstring response = L"before";
  VxCookieList cookies = {{L"sid", L"old"}};
  const Outcome outcome = Exchange("x=1", response, cookies);
  ASSERT_TRUE(outcome.connected);
  EXPECT_EQ(outcome.lastError, 0u);
  // The platform either fails the read or reports the end early; both keep the bytes that came.
  EXPECT_EQ(response, std::wstring(300, L'p'));
  if (outcome.posted) {
    EXPECT_EQ(cookies, (VxCookieList{{L"sid", L"new"}}));
  } else {
    EXPECT_EQ(cookies, (VxCookieList{{L"sid", L"old"}})) << "a failed read harvests nothing";
  }
}

// Without a server on the port: runs after the suite's server is stopped.
TEST(TransportWithoutServer, ARefusedConnectionFailsTheSendWithThePlatformError) {
  ASSERT_FALSE(Vx::Testing::VxIsPort80Open()) << "something else listens on 127.0.0.1 port 80";
  std::wstring response = L"before";
  VxCookieList cookies = {{L"sid", L"1"}};
  const Outcome outcome = Exchange("x=1", response, cookies);
  EXPECT_TRUE(outcome.connected) << "WinINet connects lazily, at the send";
  EXPECT_FALSE(outcome.posted);
  EXPECT_EQ(outcome.lastError, static_cast<DWORD>(ERROR_INTERNET_CANNOT_CONNECT));
  EXPECT_EQ(response, L"before");
  EXPECT_EQ(cookies, (VxCookieList{{L"sid", L"1"}}));
}

TEST(TransportWithoutServer, AFailedConnectKeepsThePlatformError) {
  std::wstring response = L"before";
  VxCookieList cookies = {{L"sid", L"1"}};
  const Outcome outcome = Exchange("x=1", response, cookies, L"");
  EXPECT_FALSE(outcome.connected);
  EXPECT_NE(outcome.lastError, 0u);
  EXPECT_EQ(response, L"before");
  EXPECT_EQ(cookies.size(), 1u);
}

}  // namespace
