// The client object's cancel and time-outs over the real transport, against the scripted HTTP
// server on 127.0.0.1 port 80: a Cancel from another thread at each moment of a Query makes that
// Query return false at once, and a lookup that the server never answers fails within the
// exchange's limits while the login survives.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cloud/av_cloud_query.h"
#include "cloud/transport/request_context.h"
#include "testing/http_server/scripted_http_server_suite.h"
#include "testing/test_support/clock.h"
#include "testing/test_support/poll_until.h"

namespace {

using Vx::NdCloudQueryItem;
using Vx::Testing::VxRecordedRequest;
using Vx::Testing::VxScriptedResponse;

std::vector<NdCloudQueryItem> MakeBatch(uint32_t count) {
  std::vector<NdCloudQueryItem> items(count);
  for (uint32_t i = 0; i < count; ++i) {
    std::memset(&items[i], 0, sizeof(NdCloudQueryItem));
    items[i].size = sizeof(NdCloudQueryItem);
    for (int b = 0; b < 16; ++b) items[i].digest[b] = static_cast<uint8_t>(i * 7 + b);
    std::memcpy(items[i].digest, &i, sizeof i);
  }
  return items;
}

VxScriptedResponse LookupAnswer(const char* status = "SUCC") {
  VxScriptedResponse r;
  r.body = std::string(R"({"head":{"status":")") + status + R"("},"body":[{"id":0,"rl":"2","tn":"Held.Back"}]})";
  return r;
}

// A server that keeps the connection for a minute and never answers.
VxScriptedResponse Silent() {
  VxScriptedResponse r;
  r.closeWithoutResponse = true;
  r.holdMs = 60000;
  return r;
}

int CountType(const std::vector<VxRecordedRequest>& requests, const char* type) {
  int n = 0;
  for (const VxRecordedRequest& r : requests) n += r.body.compare(0, std::strlen(type), type) == 0;
  return n;
}

// Long limits: the server's minute would pass first, so only the cancel can end these queries soon.
Vx::VxExchangeLimits TestLimits() {
  Vx::VxExchangeLimits limits = Vx::VxExchangeLimits::Shipped();
  limits.deadlineMs = 90000;
  return limits;
}

class ClientCancel : public Vx::Testing::ScriptedHttpServerSuite {};

struct CancelCase {
  const char* moment;
  bool loggedInFirst;      // one good query before the one that is cancelled
  uint32_t batch;
  std::vector<VxScriptedResponse> script;  // after the first query's login and lookup
  // Returns once the cancel is due (the query thread runs meanwhile); null: as soon as the
  // query has begun.
  std::function<bool()> due;
};

TEST_F(ClientCancel, ACancelAtEveryMomentOfAQueryMakesItReturnFalseAtOnce) {
  // Every case ends with a server that never answers, so a query that ignored the cancel would
  // still be blocked a minute later.
  auto seen = [](const char* type, int count) {
    return [=] { return Vx::Testing::PollUntil([&] { return CountType(Requests(), type) >= count; }, 30000, 10); };
  };
  auto after = [](DWORD ms) { return [=] { ::Sleep(ms); return true; }; };
  VxScriptedResponse hugeLogin = Vx::Testing::ScriptedLoginAnswer();
  hugeLogin.body += std::string(24u << 20, ' ');  // read, then parsed, while the cancel lands
  VxScriptedResponse headThenNothing = LookupAnswer();
  headThenNothing.sendBodyBytes = 20;
  headThenNothing.holdMs = 60000;
  VxScriptedResponse headOnly = LookupAnswer();
  headOnly.sendBodyBytes = 0;  // the whole head, with its length, and not one byte of the body
  headOnly.holdMs = 60000;
  VxScriptedResponse neverReads;
  neverReads.stopReading = true;
  neverReads.holdMs = 60000;
  // `started` holds once the query has begun (it clears every record's verdict right after it
  // has armed its cancel), so a cancel from then on belongs to this query.
  const std::vector<CancelCase> cases = {
      {"before the session exists (a fresh object's first steps)", false, 1, {Silent()}, nullptr},
      {"composing a 100 000-record lookup, no session yet", true, 100000, {Silent()}, nullptr},
      {"while the login waits for its answer", false, 1, {Silent()}, seen("type=login", 1)},
      {"while the login answer is read and handled", false, 1, {hugeLogin, Silent()}, seen("type=login", 1)},
      // Recorded when its head arrives, with no body: the third request of the case.
      {"while the lookup's body is sent to a server that stops reading", true, 300000, {neverReads}, seen("", 3)},
      {"while the lookup waits for its answer", true, 1, {Silent()}, seen("type=query", 2)},
      {"while the lookup answer is read", true, 1, {headThenNothing},
       [=] { return seen("type=query", 2)() && after(300)(); }},
      // The client then waits for the first body byte, which never comes.
      {"while the answer's head has come and no body byte yet", true, 1, {headOnly},
       [=] { return seen("type=query", 2)() && after(300)(); }},
      {"during a re-login", true, 1, {LookupAnswer("ERR_007"), Silent()}, seen("type=login", 2)},
  };
  for (const CancelCase& c : cases) {
    SCOPED_TRACE(c.moment);
    ASSERT_TRUE(server_->Reset());
    Vx::VxAvCloudQuery client(TestLimits());
    ASSERT_TRUE(client.Initialize());
    std::vector<NdCloudQueryItem> items = MakeBatch(c.batch);
    if (c.loggedInFirst) {
      std::vector<NdCloudQueryItem> one = MakeBatch(1);
      ASSERT_TRUE(server_->Script({Vx::Testing::ScriptedLoginAnswer(), LookupAnswer()}));
      ASSERT_TRUE(client.Query(one.data(), 1));
    }
    ASSERT_TRUE(server_->Script(c.script));
    // The session goes, so the lookup composes before any session exists.
    if (c.loggedInFirst) client.Cancel();
    for (NdCloudQueryItem& item : items) item.verdict = 0xEE;
    volatile uint8_t* lastVerdict = &items.back().verdict;
    auto started = [&] { return Vx::Testing::PollUntil([&] { return *lastVerdict == 0; }, 30000, 1); };
    std::atomic<bool> finished{false};
    bool result = true;
    double returned = 0;
    std::thread query([&] {
      result = client.Query(items.data(), static_cast<uint32_t>(items.size()));
      returned = Vx::Testing::NowSeconds();
      finished = true;
    });
    const bool due = started() && (!c.due || c.due());
    const bool endedEarly = finished.load();
    const double cancelled = Vx::Testing::NowSeconds();
    client.Cancel();
    query.join();
    EXPECT_TRUE(due) << "the moment never came";
    EXPECT_FALSE(endedEarly) << "the query ended before the cancel";
    std::printf("%-62s cancel to return %.3f s\n", c.moment, returned - cancelled);
    EXPECT_FALSE(result);
    EXPECT_LT(returned - cancelled, 10.0) << "generous; under Wine it is milliseconds";
    for (const NdCloudQueryItem& item : items) {
      if (item.verdict != 0) {
        ADD_FAILURE() << "a verdict stayed";
        break;
      }
    }
    client.Uninitialize();
  }
}

TEST_F(ClientCancel, ACancelBetweenQueriesCostsTheNextOneNothing) {
  Vx::VxAvCloudQuery client(TestLimits());
  std::vector<NdCloudQueryItem> items = MakeBatch(1);
  ASSERT_TRUE(server_->Script({Vx::Testing::ScriptedLoginAnswer(), LookupAnswer(), LookupAnswer()}));
  ASSERT_TRUE(client.Query(items.data(), 1));
  client.Cancel();
  EXPECT_TRUE(client.Query(items.data(), 1));
  EXPECT_EQ(items[0].verdict, 3);
  EXPECT_EQ(CountType(Requests(), "type=login"), 1);
}

TEST_F(ClientCancel, ASilentServerFailsTheLookupWithinTheLimitsAndTheNextIsServed) {
  Vx::VxExchangeLimits limits = Vx::VxExchangeLimits::Shipped();
  limits.receiveTimeoutMs = 2000;
  limits.deadlineMs = 5000;
  Vx::VxAvCloudQuery client(limits);
  std::vector<NdCloudQueryItem> items = MakeBatch(3);
  VxScriptedResponse drip = LookupAnswer();
  drip.body = std::string(200, ' ') + drip.body;
  drip.dripMs = 400;  // every byte inside the receive time-out: only the deadline ends it
  VxScriptedResponse headOnly = LookupAnswer();
  headOnly.sendBodyBytes = 0;
  headOnly.holdMs = 60000;
  ASSERT_TRUE(server_->Script({Vx::Testing::ScriptedLoginAnswer(), Silent(), LookupAnswer(), drip, LookupAnswer(), headOnly,
                               LookupAnswer()}));
  for (const char* what : {"silent", "drip", "head only"}) {
    SCOPED_TRACE(what);
    const double started = Vx::Testing::NowSeconds();
    EXPECT_FALSE(client.Query(items.data(), 3));
    const double took = Vx::Testing::NowSeconds() - started;
    std::printf("%-10s lookup failed after %.2f s (receive time-out %.1f s, deadline %.1f s)\n", what, took,
                limits.receiveTimeoutMs / 1000.0, limits.deadlineMs / 1000.0);
    EXPECT_LT(took, limits.deadlineMs / 1000.0 + 20.0);
    EXPECT_EQ(items[0].verdict, 0);
    EXPECT_TRUE(client.Query(items.data(), 3)) << "the next batch is served on the same login";
    EXPECT_EQ(items[0].verdict, 3);
  }
  EXPECT_EQ(CountType(Requests(), "type=login"), 1);
}

TEST(RequestContexts, EveryRequestContextIsReleasedOnceThePlatformLetsGo) {
  // All the exchanges above, the abandoned ones included, have ended or will once their server
  // lets go; their contexts go with the platform's closing notices.
  EXPECT_TRUE(Vx::Testing::PollUntil([] { return Vx::VxRequestContext::LiveCount() == 0; }, 120000, 100))
      << Vx::VxRequestContext::LiveCount() << " still alive";
}

}  // namespace
