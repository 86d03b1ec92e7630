// Whole exchanges over WinINet against the scripted HTTP server on 127.0.0.1 port 80: the bytes
// each request carries, the answers and cookies each response leaves, and what every kind of
// failure leaves behind.
#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cloud/transport/request_context.h"
#include "cloud/transport/web_connection.h"
#include "cloud/transport/web_handle.h"
#include "cloud/transport/wininet_api.h"
#include "foundation/scoped_handle.h"
#include "testing/http_server/scripted_http_server_suite.h"
#include "testing/test_support/clock.h"
#include "testing/test_support/poll_until.h"
#include "vx_build_settings.h"

namespace {

using Vx::Testing::VxRecordedRequest;
using Vx::Testing::VxScriptedResponse;
using Vx::VxCookieList;

// Compared with the whole header value, so an added charset parameter would fail the test too.
constexpr char kContentType[] = "application/x-www-form-urlencoded";

// What one exchange left behind. A failed connect leaves posted false, because the post is then
// not tried.
struct Outcome {
  bool connected = false;
  bool posted = false;
  DWORD lastError = 0;
};

// One exchange in the order the cloud client makes it: connect, post, disconnect on every path.
Outcome Exchange(const std::string& body, std::string& response, VxCookieList& cookies,
                 const wchar_t* host = Vx::Settings::kCloudHost,
                 const Vx::VxExchangeLimits& limits = Vx::VxExchangeLimits::Shipped(), HANDLE cancel = nullptr) {
  // Declared before the connection that uses its handle, so it is destroyed after it.
  Vx::VxWebSession session(limits);
  Vx::VxWebConnection connection(session.GetHandle(), limits, cancel);
  Outcome outcome;
  outcome.connected = connection.Connect(host);
  // Post runs only on a connected object. After a failed connect the response and the cookies are
  // still exactly what the caller passed in.
  if (outcome.connected) outcome.posted = connection.Post(L"query.php", body, response, cookies);
  // Copied before Disconnect, so the value reported is the one the connect or the post left,
  // whatever the closing does.
  outcome.lastError = connection.lastError;
  connection.Disconnect();
  return outcome;
}

class TransportExchange : public Vx::Testing::ScriptedHttpServerSuite {};

VxScriptedResponse WithSetCookies(const std::vector<std::string>& values, const std::string& body = "{}") {
  VxScriptedResponse response;
  // One header line per value, never joined into one, so a test can repeat a name and check the
  // order of the harvest.
  for (const std::string& value : values) response.headers.emplace_back("Set-Cookie", value);
  response.body = body;
  return response;
}

// The text in cookieHeader is compared only where expectCookieHeader is true. Where it is false,
// the header must be absent altogether.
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
    // Starts each case with no recorded requests, which the count of exactly one further down
    // relies on.
    ASSERT_TRUE(server_->Reset());
    Script({WithSetCookies({}, "ok")});
    std::string response;
    // A copy, because a successful exchange replaces the list with the cookies of the response,
    // and the table is const.
    VxCookieList cookies = c.cookies;
    const Outcome outcome = Exchange(c.body, response, cookies);
    EXPECT_TRUE(outcome.connected);
    EXPECT_TRUE(outcome.posted);
    EXPECT_EQ(outcome.lastError, 0u);
    EXPECT_EQ(response, "ok");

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
    // Compares presence with expectation, so a Cookie header that should not be there fails as
    // surely as a missing one.
    EXPECT_EQ(request.Header("Cookie", &value), c.expectCookieHeader);
    if (c.expectCookieHeader) {
      EXPECT_EQ(value, c.cookieHeader);
    }
    // Nothing but what the platform must add (Host, Content-Length) and what the transport wrote.
    std::vector<std::string> names;
    for (const auto& header : request.headers) names.push_back(header.first);
    std::vector<std::string> expectedNames = {"Host", "Content-Length", "Content-Type"};
    if (c.expectCookieHeader) expectedNames.push_back("Cookie");
    // Sorting makes the order of the headers irrelevant, while an extra, missing or repeated one
    // still makes the two lists differ.
    std::sort(names.begin(), names.end());
    std::sort(expectedNames.begin(), expectedNames.end());
    EXPECT_EQ(names, expectedNames);
    EXPECT_EQ(request.body, c.body) << "the body is written whole";
  }
}

TEST_F(TransportExchange, CookieListOfOnlyUnusablePairsStillSendsTheLine) {
  Script({WithSetCookies({})});
  std::string response;
  // The first pair has no name and the second no value, so neither can be sent. The list itself is
  // not empty, though, and that alone decides whether a Cookie line is written: with an empty list
  // there is none.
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
  std::string response;
  VxCookieList cookies = {{L"old", L"1"}};
  const Outcome outcome = Exchange("x", response, cookies);
  ASSERT_TRUE(outcome.posted);
  // Eight headers give five pairs. Attributes after the first ';' are dropped, blanks around name
  // and value are trimmed, and "%41%42" is decoded to "AB". "a", "a=" and "=b" lack a value or a
  // name and give nothing. Repeated names are kept side by side in the order received, and the old
  // pair is gone because the harvest replaces the list.
  const VxCookieList expected = {{L"a", L"b"}, {L"a", L"AB"}, {L"a", L"b"}, {L"sid", L"s 1"}, {L"sid", L"second"}};
  EXPECT_EQ(cookies, expected);
}

TEST_F(TransportExchange, ASetCookieLongerThanTheFirstBufferIsReadWhole) {
  const std::string longValue(1500, 'v');
  // The long header stands between two short ones, so a second read with a larger buffer that
  // skipped or repeated a neighbour would show in the list.
  Script({WithSetCookies({"short=1", "long=" + longValue + "; path=/", "after=2"})});
  std::string response;
  VxCookieList cookies;
  ASSERT_TRUE(Exchange("x", response, cookies).posted);
  const VxCookieList expected = {{L"short", L"1"}, {L"long", std::wstring(1500, L'v')}, {L"after", L"2"}};
  EXPECT_EQ(cookies, expected);
}

TEST_F(TransportExchange, CookiesTravelOnlyThroughTheList) {
  // The platform's own cookie store must neither keep what a response sets nor send it later.
  Script({WithSetCookies({"jar=1; path=/"}), WithSetCookies({})});
  std::string response;
  VxCookieList cookies;
  ASSERT_TRUE(Exchange("first", response, cookies).posted);
  ASSERT_EQ(cookies, (VxCookieList{{L"jar", L"1"}}));
  // The second request goes to the same host and path with an empty list, so a Cookie header on it
  // could only come from the platform's store.
  VxCookieList none;
  ASSERT_TRUE(Exchange("second", response, none).posted);
  const std::vector<VxRecordedRequest> requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  std::string value;
  EXPECT_FALSE(requests[1].Header("Cookie", &value)) << value;
}

TEST_F(TransportExchange, AResponseWithoutSetCookieEmptiesTheList) {
  Script({WithSetCookies({})});
  std::string response;
  VxCookieList cookies = {{L"sid", L"1"}, {L"dict", L"2"}};
  ASSERT_TRUE(Exchange("x", response, cookies).posted);
  // The list mirrors the latest response and is not merged with earlier ones. A caller that wants
  // to keep a cookie the server does not repeat must hold its own copy.
  EXPECT_TRUE(cookies.empty());
}

TEST_F(TransportExchange, HarvestedValuesGoBackDecodedAndInjectionsStayOut) {
  Script({WithSetCookies({"sid=a%2Bb%3D", "evil=1%0D%0AX-Injected:%20yes", "dict=d"}), WithSetCookies({})});
  std::string response;
  VxCookieList cookies;
  ASSERT_TRUE(Exchange("login", response, cookies).posted);
  ASSERT_EQ(cookies.size(), 3u);
  EXPECT_EQ(cookies[0], (Vx::VxCookie{L"sid", L"a+b="}));
  // The escapes %0D%0A become a real line break in the list. The harvest keeps such a value as it
  // is, and the filter sits where the next request's Cookie line is built.
  EXPECT_EQ(cookies[1].second, L"1\r\nX-Injected: yes");

  ASSERT_TRUE(Exchange("query", response, cookies).posted);
  const std::vector<VxRecordedRequest> requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  std::string value;
  ASSERT_TRUE(requests[1].Header("Cookie", &value));
  // The value goes back as "a+b=", not as the "a%2Bb%3D" the server sent: it is decoded on the way
  // in and not encoded again on the way out.
  EXPECT_EQ(value, "sid=a+b=;dict=d;");
  EXPECT_FALSE(requests[1].Header("X-Injected", &value));
}

// The expected text is shorter than the body in the cases where a NUL ends it early.
struct BodyCase {
  const char* name;
  int status;
  std::string body;
  std::string expected;
};

TEST_F(TransportExchange, ReturnsWhateverBodyTheServerSends) {
  std::string straddling;
  // 3- and 4-byte characters throughout, over several reads of the largest size: whatever sizes
  // the platform's reads take, character boundaries and read boundaries keep falling apart.
  for (int i = 0; i < 60000; ++i) straddling += (i % 5 == 4) ? "\xF0\x9F\x98\x80" : "\xE4\xB8\xAD";
  // Bytes 65535..65537 span the edge of the first 64 KiB read and of the body's first block.
  const std::string boundary = std::string(65535, 'a') + "\xE4\xB8\xAD" + "z";
  const std::string good = R"({"head":{"status":"SUCC"}})";
  const BodyCase cases[] = {
      {"an empty body", 200, "", ""},
      {"a character across the first 64 KiB read", 200, boundary, boundary},
      {"multi-byte characters across every read", 200, straddling, straddling},
      // The text ends at the first NUL, wherever the reads fall: nothing after it is joined on.
      {"a NUL inside the first read", 200, std::string("AAAA\0BBBB", 9) + "CCCC", "AAAA"},
      {"a NUL after several reads", 200, std::string(1500, 'a') + std::string(1, '\0') + std::string(1500, 'b'),
       std::string(1500, 'a')},
      {"a good answer followed by NUL and junk", 200, good + std::string(1, '\0') + "\xFF\xFE junk", good},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.name);
    VxScriptedResponse scripted = WithSetCookies({"sid=1"}, c.body);
    scripted.status = c.status;
    Script({scripted});
    std::string response = "stale";
    VxCookieList cookies;
    const Outcome outcome = Exchange("x", response, cookies);
    EXPECT_TRUE(outcome.posted);
    EXPECT_EQ(outcome.lastError, 0u);
    EXPECT_EQ(response, c.expected);
    EXPECT_EQ(cookies, (VxCookieList{{L"sid", L"1"}}));
  }
}

// Only an answer with status 200 is the server's answer. Any other status fails the exchange with
// the status in lastError, however well its body parses, and leaves the response text and the
// cookie list as they were. A redirect is never followed: the second host it names never hears
// from the client, and the session's cookies never reach it.
TEST_F(TransportExchange, OnlyStatus200IsAnAnswerAndRedirectsAreNeverFollowed) {
  Vx::Testing::VxScriptedHttpServer elsewhere("127.0.0.2");
  ASSERT_TRUE(elsewhere.IsRunning()) << "no second server on 127.0.0.2 port 80";
  const std::string good = R"({"head":{"status":"SUCC"},"body":[{"id":0,"rl":"3","tn":"Other.Host"}]})";
  const struct {
    int status;
    const char* reason;
    const char* location;  // null: none
  } cases[] = {
      {500, "Internal Server Error", nullptr},
      {404, "Not Found", nullptr},
      {403, "Forbidden", nullptr},
      {201, "Created", nullptr},
      {204, "No Content", nullptr},
      {302, "Found", "http://127.0.0.2/query.php"},
      {307, "Temporary Redirect", "http://127.0.0.2/query.php"},
      {308, "Permanent Redirect", "http://127.0.0.2/query.php"},
      {301, "Moved Permanently", "http://127.0.0.2/query.php"},
      {303, "See Other", "http://127.0.0.2/query.php"},
      {302, "Found", "/query.php"},  // to the same server
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + (c.location ? std::string(" to ") + c.location : std::string()));
    ASSERT_TRUE(server_->Reset());
    ASSERT_TRUE(elsewhere.Reset());
    VxScriptedResponse answer = WithSetCookies({"sid=new"}, c.status == 204 ? "" : good);
    answer.status = c.status;
    answer.reason = c.reason;
    if (c.location) answer.headers.emplace_back("Location", c.location);
    // Whatever follows the redirect gets a good answer with cookies of its own.
    Script({answer, WithSetCookies({"sid=followed"}, good)});
    ASSERT_TRUE(elsewhere.Script({WithSetCookies({"sid=elsewhere"}, good)}));

    std::string response = "before";
    VxCookieList cookies = {{L"sid", L"secret"}, {L"dict", L"key"}};
    const Outcome outcome = Exchange("x=1", response, cookies);
    EXPECT_TRUE(outcome.connected);
    EXPECT_FALSE(outcome.posted);
    EXPECT_EQ(outcome.lastError, Vx::HttpStatusError(static_cast<DWORD>(c.status)));
    EXPECT_EQ(response, "before");
    EXPECT_EQ(cookies, (VxCookieList{{L"sid", L"secret"}, {L"dict", L"key"}}));
    EXPECT_EQ(Requests().size(), 1u) << "the request is sent once and never again";
    std::vector<VxRecordedRequest> reached;
    ASSERT_TRUE(elsewhere.Requests(&reached));
    EXPECT_TRUE(reached.empty()) << "the other host heard from the client: "
                                 << (reached.empty() ? "" : reached[0].head);
  }
}

TEST_F(TransportExchange, ABodyThatIsNotUtf8IsRefused) {
  // Four ways to break UTF-8: a byte that occurs in no character, '/' in an overlong form of two
  // bytes, the surrogate U+D800, and a three-byte character whose last byte is missing at the end
  // of the body.
  const char* const bodies[] = {"{\"a\":\"\xFF\"}", "{\"a\":\"\xC0\xAF\"}", "{\"a\":\"\xED\xA0\x80\"}", "ok\xE4\xB8"};
  for (const char* body : bodies) {
    SCOPED_TRACE(testing::PrintToString(std::string(body)));
    Script({WithSetCookies({"sid=new"}, body)});
    std::string response;
    VxCookieList cookies = {{L"sid", L"old"}};
    const Outcome outcome = Exchange("x", response, cookies);
    EXPECT_FALSE(outcome.posted);
    EXPECT_EQ(cookies, (VxCookieList{{L"sid", L"old"}})) << "a refused answer harvests nothing";
  }
}

TEST_F(TransportExchange, AServerThatClosesBeforeAnsweringFailsTheExchange) {
  VxScriptedResponse silent;
  silent.closeWithoutResponse = true;
  Script({silent});
  std::string response = "before";
  VxCookieList cookies = {{L"sid", L"1"}};
  const Outcome outcome = Exchange("x=1", response, cookies);
  EXPECT_TRUE(outcome.connected);
  EXPECT_EQ(Requests().size(), 1u) << "the request did reach the server";
  std::printf("closed before answering: posted %d, lastError %lu\n", outcome.posted, outcome.lastError);
  EXPECT_FALSE(outcome.posted);
  EXPECT_NE(outcome.lastError, 0u);
  // No answer came, so there was nothing to harvest and the caller's cookies stay usable for
  // another try.
  EXPECT_EQ(cookies, (VxCookieList{{L"sid", L"1"}}));
}

TEST_F(TransportExchange, AServerThatClosesInsideTheBodyEndsTheBodyThere) {
  VxScriptedResponse cut = WithSetCookies({"sid=new"}, std::string(300, 'p') + std::string(1700, 'q'));
  // Only the 'p' part is sent, so a single 'q' in the response would mean the body was not cut
  // where the test wants it.
  cut.sendBodyBytes = 300;
  Script({cut});
  std::string response = "before";
  VxCookieList cookies = {{L"sid", L"old"}};
  const Outcome outcome = Exchange("x=1", response, cookies);
  ASSERT_TRUE(outcome.connected);
  std::printf("closed inside the body: posted %d, lastError %lu, %u bytes\n", outcome.posted, outcome.lastError,
              static_cast<unsigned>(response.size()));
  // A body that stops early is not an error at this level: what arrived is returned and the
  // cookies from the head are taken. A caller can notice the loss only from the text itself, for
  // example when it fails to parse.
  EXPECT_TRUE(outcome.posted);
  EXPECT_EQ(outcome.lastError, 0u);
  EXPECT_EQ(response, std::string(300, 'p'));
  EXPECT_EQ(cookies, (VxCookieList{{L"sid", L"new"}}));
}

// Short time-outs for the tests of a silent peer, and a deadline far beyond them, so that each case
// shows which limit ended it: the server would hold on for a minute.
Vx::VxExchangeLimits ShortLimits(uint32_t deadlineMs = 60000) {
  // Starts from the shipped limits, so the bounds on answer size and cookie count stay as they are
  // in use and only the times change.
  Vx::VxExchangeLimits limits = Vx::VxExchangeLimits::Shipped();
  limits.connectTimeoutMs = 3000;
  limits.sendTimeoutMs = 3000;
  limits.receiveTimeoutMs = 3000;
  limits.deadlineMs = deadlineMs;
  return limits;
}

// Counts the whole process, so a single reading says little. The size test compares readings from
// before and during an exchange.
uint64_t PrivateBytes() {
  PROCESS_MEMORY_COUNTERS_EX counters = {};
  counters.cb = sizeof counters;
  ::GetProcessMemoryInfo(::GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters);
  return counters.PagefileUsage;  // private bytes; Wine leaves PrivateUsage at 0
}

// The highest private bytes seen while it lives: Wine's own peak counter follows the current value.
class PeakSampler {
 public:
  // The first reading is taken on the calling thread before the sampler runs, so the peak is never
  // below the level at construction.
  PeakSampler() : peak_(PrivateBytes()), thread_([this] {
    while (!stop_.load()) {
      const uint64_t now = PrivateBytes();
      // A separate load and store are enough, because after construction only this thread writes
      // the peak.
      if (now > peak_.load()) peak_.store(now);
      ::Sleep(1);
    }
  }) {}
  ~PeakSampler() { Stop(); }
  // The join comes before the last load, so the value returned is final. A second call finds
  // nothing to join and returns the same peak, which lets the destructor call it again after an
  // explicit stop.
  uint64_t Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    return peak_.load();
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> peak_;
  // Declared last because members are built in order of declaration: the thread reads stop_ and
  // peak_ from its first step, so both must exist by then.
  std::thread thread_;
};

TEST_F(TransportExchange, AnswersPastTheLimitEndTheExchangeAndCostNoMoreThanTwiceTheirSize) {
  const Vx::VxExchangeLimits limits = Vx::VxExchangeLimits::Shipped();
  const uint32_t bound = limits.answerLimitBytes;
  struct SizeCase {
    const char* name;
    unsigned size;
    bool declared;  // with a Content-Length
    bool accepted;
  };
  const SizeCase cases[] = {
      {"a quarter of the limit", bound / 4, true, true},
      {"half the limit, no length declared", bound / 2, false, true},
      {"exactly the limit", bound, true, true},
      {"one byte past the limit, declared", bound + 1, true, false},
      {"one byte past the limit, read to the end", bound + 1, false, false},
      {"four times the limit, declared", 4 * bound, true, false},
      {"four times the limit, read to the end", 4 * bound, false, false},
  };
  uint64_t peakOfTheLimit = 0;
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    VxScriptedResponse r = WithSetCookies({"sid=1"}, "");
    r.fillBytes = c.size;
    r.omitContentLength = !c.declared;
    Script({r});
    const uint64_t before = PrivateBytes();
    std::string response;
    VxCookieList cookies;
    const double started = Vx::Testing::NowSeconds();
    PeakSampler sampler;
    const Outcome outcome = Exchange("x", response, cookies, Vx::Settings::kCloudHost, limits);
    const uint64_t peak = sampler.Stop();
    const double took = Vx::Testing::NowSeconds() - started;
    std::printf("answer %10u bytes (%s): posted %d, %.2f s, peak private %6.1f MiB (was %6.1f MiB)\n", c.size,
                c.declared ? "declared" : "undeclared", outcome.posted, took, peak / 1048576.0, before / 1048576.0);
    EXPECT_EQ(outcome.posted, c.accepted) << response.size() << " bytes kept";
    if (c.accepted) {
      EXPECT_EQ(response.size(), c.size);
      EXPECT_EQ(response.find_first_not_of('x'), std::string::npos);
      // The body in blocks plus the body joined, and fixed overhead; the platform's own buffers
      // included in the slack.
      EXPECT_LE(peak, before + 2ull * c.size + (16u << 20)) << peak << " after " << before;
      if (c.size == bound) peakOfTheLimit = peak - before;
    } else {
      EXPECT_TRUE(response.empty());
      EXPECT_LE(peak - before, peakOfTheLimit) << "a refused answer is not kept past the limit";
    }
    response.clear();
    response.shrink_to_fit();
  }
}

TEST_F(TransportExchange, HostileServersEndTheExchangeWithinItsLimits) {
  const std::string good = R"({"head":{"status":"SUCC"}})";
  // Tells which side is expected to end the exchange. The value picks the deadline for the case, 6
  // seconds for kDeadline and 60 for the others, and the checks made afterwards.
  enum class Ends { kPlatformTimeout, kDeadline, kAtOnce, kRefusedByTheClient };
  struct HostileCase {
    const char* name;
    VxScriptedResponse response;
    Ends ends;
  };
  std::vector<HostileCase> cases;
  // Builds a case from a good answer that sets a new cookie, so a harvest that should not happen
  // would be visible. The shape is applied last and can override what is set before it, the hold
  // time included.
  auto add = [&](const char* name, Ends ends, auto&& shape) {
    VxScriptedResponse r = WithSetCookies({"sid=new"}, good);
    r.holdMs = 60000;
    shape(r);
    cases.push_back({name, r, ends});
  };
  add("reads the request and never answers", Ends::kPlatformTimeout,
      [](VxScriptedResponse& r) { r.closeWithoutResponse = true; });
  add("answers the head and never the body", Ends::kPlatformTimeout, [](VxScriptedResponse& r) { r.sendBodyBytes = 0; });
  add("answers half the body, then nothing", Ends::kPlatformTimeout,
      [&](VxScriptedResponse& r) { r.sendBodyBytes = static_cast<int>(good.size() / 2); });
  add("never reads the request body", Ends::kPlatformTimeout, [](VxScriptedResponse& r) { r.stopReading = true; });
  // Each byte comes well inside the receive time-out: only the exchange's deadline ends it.
  add("drips the body past the deadline", Ends::kDeadline, [](VxScriptedResponse& r) {
    // At half a second for each byte the 200 blanks alone would take 100 seconds, far past the
    // 6-second deadline, while each wait stays below the 3-second receive time-out.
    r.body = std::string(200, ' ') + r.body;
    r.dripMs = 500;
  });
  add("accepts and closes at once", Ends::kAtOnce, [](VxScriptedResponse& r) { r.closeOnAccept = true; });
  // Refused on its head, before any of the body is awaited.
  add("declares a body past the answer limit", Ends::kRefusedByTheClient, [](VxScriptedResponse& r) {
    // Only the declared length is too large; the body behind it is the short good answer. A
    // refusal here therefore rests on the header and not on bytes counted.
    r.contentLength = static_cast<int>(Vx::VxExchangeLimits::Shipped().answerLimitBytes) + 1;
  });
  // Large enough that a server which stops reading leaves the send blocked.
  const std::string body(32u << 20, 'b');
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Vx::VxExchangeLimits limits = ShortLimits(c.ends == Ends::kDeadline ? 6000 : 60000);
    ASSERT_TRUE(server_->Reset());
    Script({c.response});
    std::string response = "before";
    VxCookieList cookies = {{L"sid", L"old"}};
    const double started = Vx::Testing::NowSeconds();
    // Only the server that stops reading gets the 32 MiB body. The others get a few bytes, so
    // their sends finish and the exchange is left waiting for the answer.
    const Outcome outcome = Exchange(c.response.stopReading ? body : "x=1", response, cookies,
                                     Vx::Settings::kCloudHost, limits);
    const double took = Vx::Testing::NowSeconds() - started;
    std::printf("%-40s posted %d, lastError %lu, %.2f s (receive time-out %.0f s, deadline %.0f s)\n", c.name,
                outcome.posted, outcome.lastError, took, limits.receiveTimeoutMs / 1000.0, limits.deadlineMs / 1000.0);
    EXPECT_TRUE(outcome.connected);
    EXPECT_FALSE(outcome.posted);
    // Holds even for the servers that did deliver a head with the new cookie: the list is replaced
    // only when the exchange as a whole succeeds.
    EXPECT_EQ(cookies, (VxCookieList{{L"sid", L"old"}}));
    switch (c.ends) {
      case Ends::kPlatformTimeout:
        // The platform names its own time-outs in several ways (the socket's error, a missing
        // status line); the deadline is far off. Generous bounds, stable under load.
        EXPECT_NE(outcome.lastError, 0u);
        // With a receive time-out of 3 seconds this allows 28, well below both the 60-second
        // deadline and the minute the server holds on, so neither of those can be what ended the
        // exchange.
        EXPECT_LT(took, limits.receiveTimeoutMs / 1000.0 + 25.0);
        break;
      case Ends::kDeadline:
        // An expired deadline is reported with the platform's own time-out code, so a caller
        // handles both kinds of time-out alike.
        EXPECT_EQ(outcome.lastError, static_cast<DWORD>(ERROR_INTERNET_TIMEOUT));
        EXPECT_LT(took, limits.deadlineMs / 1000.0 + 20.0);
        break;
      case Ends::kAtOnce:
        EXPECT_NE(outcome.lastError, 0u);
        EXPECT_LT(took, 20.0);
        break;
      case Ends::kRefusedByTheClient:
        EXPECT_EQ(outcome.lastError, 0u) << "the client's own refusal, not a platform failure";
        EXPECT_LT(took, 20.0);
        break;
    }
  }
}

TEST_F(TransportExchange, ASetCookieFloodIsHarvestedUpToItsLimitInTime) {
  const Vx::VxExchangeLimits limits = Vx::VxExchangeLimits::Shipped();
  // Once exactly at the limit and once far above it, with the same result expected: headers past
  // the limit are left out and do not fail the exchange. The second count tests this only while
  // the limit is below 20000.
  for (uint32_t count : {limits.setCookieLimit, 20000u}) {
    VxScriptedResponse flood = WithSetCookies({}, "ok");
    for (uint32_t i = 0; i < count; ++i) flood.headers.push_back({"Set-Cookie", "f" + std::to_string(i) + "=v"});
    Script({flood});
    std::string response;
    VxCookieList cookies;
    const double started = Vx::Testing::NowSeconds();
    const Outcome outcome = Exchange("x", response, cookies, Vx::Settings::kCloudHost, limits);
    std::printf("%6u Set-Cookie headers: posted %d, %u harvested, %.2f s\n", count, outcome.posted,
                static_cast<unsigned>(cookies.size()), Vx::Testing::NowSeconds() - started);
    ASSERT_TRUE(outcome.posted);
    ASSERT_EQ(cookies.size(), limits.setCookieLimit);
    EXPECT_EQ(cookies.front(), (Vx::VxCookie{L"f0", L"v"}));
    // Names run from f0 upwards, so a last entry of limit - 1 shows that the first headers
    // received are the ones kept, in order and without gaps.
    EXPECT_EQ(cookies.back(), (Vx::VxCookie{L"f" + std::to_wstring(limits.setCookieLimit - 1), L"v"}));
  }
}

TEST_F(TransportExchange, ACancelEndsAnExchangeThatWaitsForItsAnswer) {
  VxScriptedResponse silent = WithSetCookies({}, "late");
  silent.closeWithoutResponse = true;
  silent.holdMs = 60000;
  Script({silent});
  // A manual-reset event that starts unset. Once set it stays set, so the cancel is seen by a wait
  // that begins later as well as by one already under way.
  Vx::VxUniqueHandle cancel(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(cancel.IsValid());
  std::string response;
  VxCookieList cookies;
  // Written by the exchange thread and read here only after the join, which is what makes plain
  // variables sufficient for the outcome and the time.
  Outcome outcome;
  double returned = 0;
  std::thread exchange([&] {
    outcome = Exchange("x=1", response, cookies, Vx::Settings::kCloudHost, Vx::VxExchangeLimits::Shipped(), cancel.Get());
    returned = Vx::Testing::NowSeconds();
  });
  // The recorded request proves that the exchange has got past its send, so the cancel lands in
  // the wait for the answer.
  ASSERT_TRUE(Vx::Testing::PollUntil([&] { return Requests().size() == 1; }, 30000));
  const double cancelled = Vx::Testing::NowSeconds();
  ::SetEvent(cancel.Get());
  exchange.join();
  std::printf("cancel to return: %.3f s\n", returned - cancelled);
  EXPECT_FALSE(outcome.posted);
  // A code of its own, different from the time-out's, so a caller can tell a cancel from a slow
  // server.
  EXPECT_EQ(outcome.lastError, static_cast<DWORD>(ERROR_INTERNET_OPERATION_CANCELLED));
  // The server stays silent for 60 seconds, so a return within 10 can only be the work of the
  // cancel.
  EXPECT_LT(returned - cancelled, 10.0);
}

// The platform keeps connections for reuse; one that failed or was given up part way must never
// carry the next request of the same session.
TEST_F(TransportExchange, AFailedExchangeLeavesTheSessionFitForTheNext) {
  struct SessionCase {
    const char* name;
    VxScriptedResponse bad;
  };
  VxScriptedResponse closed;
  closed.closeWithoutResponse = true;
  VxScriptedResponse heldThenClosed = closed;
  heldThenClosed.delayMs = 2000;
  // 0xFF occurs nowhere in UTF-8, so the client refuses this body while the server is still in
  // good order. The connection is given up from the client's side here.
  VxScriptedResponse junk = WithSetCookies({}, std::string(4000, '\xFF'));
  VxScriptedResponse heldThenCut = WithSetCookies({}, std::string(2000, 'c'));
  heldThenCut.delayMs = 2000;
  heldThenCut.sendBodyBytes = 10;
  const SessionCase cases[] = {{"closed before any answer", closed},
                               {"held back, then closed", heldThenClosed},
                               {"a body refused part way", junk},
                               {"held back, then cut off", heldThenCut}};
  for (const SessionCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server_->Reset());
    Script({c.bad, WithSetCookies({}, "good")});
    // Shared by both rounds, so that a connection the platform kept from the first could be picked
    // up by the second. The connection object is new in each round.
    Vx::VxWebSession session;
    for (int round = 0; round < 2; ++round) {
      Vx::VxWebConnection connection(session.GetHandle());
      std::string response;
      VxCookieList cookies;
      const bool posted = connection.Connect(Vx::Settings::kCloudHost) &&
                          connection.Post(L"query.php", "x=1", response, cookies);
      connection.Disconnect();
      // Only the second round is judged. The first has no common outcome across the cases: a body
      // that is not UTF-8 is refused, while one that is cut off is accepted as far as it came.
      if (round == 1) {
        EXPECT_TRUE(posted) << connection.lastError;
        EXPECT_EQ(response, "good");
        // Exactly two also means that the failed request was not sent again behind the client's
        // back: a repeat would add a third and use up the good answer meant for this round.
        EXPECT_EQ(Requests().size(), 2u) << "the next request travels on a connection of its own";
      }
    }
  }
}

// Without a server on the port: runs after the suite's server is stopped.
TEST(TransportWithoutServer, ARefusedConnectionFailsTheSendWithThePlatformError) {
  // A listener on the port would accept the connection, and the error expected below could not
  // occur, so the test stops here if it finds one.
  ASSERT_FALSE(Vx::Testing::VxIsPort80Open()) << "something else listens on 127.0.0.1 port 80";
  std::string response = "before";
  VxCookieList cookies = {{L"sid", L"1"}};
  const Outcome outcome = Exchange("x=1", response, cookies);
  EXPECT_TRUE(outcome.connected) << "WinINet connects lazily, at the send";
  EXPECT_FALSE(outcome.posted);
  EXPECT_EQ(outcome.lastError, static_cast<DWORD>(ERROR_INTERNET_CANNOT_CONNECT));
  // A failed send leaves both outputs untouched, so a caller must go by the result of Post and not
  // by whether the response holds text.
  EXPECT_EQ(response, "before");
  EXPECT_EQ(cookies, (VxCookieList{{L"sid", L"1"}}));
}

TEST(TransportWithoutServer, AFailedConnectKeepsThePlatformError) {
  std::string response = "before";
  VxCookieList cookies = {{L"sid", L"1"}};
  // The empty host name makes Connect itself fail, where the refused port above lets it succeed
  // and fails only at the send. Post is then never called, and the error checked is the one
  // Connect kept.
  const Outcome outcome = Exchange("x=1", response, cookies, L"");
  EXPECT_FALSE(outcome.connected);
  EXPECT_NE(outcome.lastError, 0u);
  EXPECT_EQ(response, "before");
  EXPECT_EQ(cookies.size(), 1u);
}

// A connection whose root handle is gone: the platform refuses the request handle itself, before
// anything is sent, and the exchange keeps the platform's reason as for every other failing step.
TEST(TransportWithoutServer, ARefusedRequestHandleKeepsThePlatformError) {
  const long contextsBefore = Vx::VxRequestContext::LiveCount();
  Vx::VxWebHandle root(Vx::VxWinInetApi::Get().Open());
  ASSERT_TRUE(root.IsValid());
  Vx::VxWebConnection connection(root.Get());
  ASSERT_TRUE(connection.Connect(Vx::Settings::kCloudHost));
  root.Close();
  std::string response = "before";
  VxCookieList cookies = {{L"sid", L"1"}};
  EXPECT_FALSE(connection.Post(L"query.php", "x=1", response, cookies));
  EXPECT_NE(connection.lastError, 0u);
  connection.Disconnect();
  EXPECT_EQ(response, "before");
  EXPECT_EQ(cookies, (VxCookieList{{L"sid", L"1"}}));
  EXPECT_EQ(Vx::VxRequestContext::LiveCount(), contextsBefore) << "the context of a request never opened is freed";
}

}  // namespace

