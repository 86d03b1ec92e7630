// The real Nubrel.dll, bound as the engine hub binds it, against servers that misbehave: seeded
// random bodies after a good login, answers cut off, held back or huge, Set-Cookie floods, and a
// server that goes away and comes back. Each failing lookup answers false and leaves every record
// without a verdict; the lookup after it works again on the same login, and repeated failures leak
// no handle, thread or memory.
#include <windows.h>

#include <gtest/gtest.h>
#include <json/value.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cloud/nd_cloud_contract.h"
#include "testing/cloud_server/cloud_server_fixture.h"
#include "foundation/get_function.h"
#include "foundation/scoped_handle.h"
#include "testing/test_support/hex_text.h"
#include "testing/test_support/process_usage.h"
#include "testing/test_support/program_folder.h"
#include "testing/http_server/scripted_http_server_fixture.h"

namespace {

using Vx::INdCloudQuery;
using Vx::NdCloudQueryItem;
using Vx::Testing::ProcessUsage;
using Vx::Testing::VxCloudServerProcess;
using Vx::Testing::VxRecordedRequest;
using Vx::Testing::VxScriptedHttpServer;
using Vx::Testing::VxScriptedResponse;

// Owns the loaded DLL and the one query object made from it. Callers check Ready() before using
// the arrow operator, which hands out client_ unchecked and would be null after a failed setup.
class NubrelClient {
 public:
  NubrelClient() {
    const std::wstring dll = Vx::Testing::ProgramFolder() + L"Nubrel.dll";
    module_.Reset(::LoadLibraryW(dll.c_str()));
    if (!module_.IsValid()) return;
    create_ = Vx::VxGetFunction<Vx::NdCreateObjectFn>(module_.Get(), "CreateObject");
    destroy_ = Vx::VxGetFunction<Vx::NdDestroyObjectFn>(module_.Get(), "DestroyObject");
    // The chain stops at its first failing step. A failed Initialize sets client_ back to null,
    // and Ready() then reports false.
    if (create_ && destroy_ && create_(&client_) && client_ && !client_->Initialize()) client_ = nullptr;
  }
  // The body runs before module_ is released, so Uninitialize and destroy_ still have their code
  // mapped when they are called.
  ~NubrelClient() {
    if (client_) {
      client_->Uninitialize();
      destroy_(client_);
    }
  }
  // Two copies would each destroy the same client_.
  NubrelClient(const NubrelClient&) = delete;
  NubrelClient& operator=(const NubrelClient&) = delete;

  bool Ready() const { return client_ != nullptr; }
  INdCloudQuery* operator->() const { return client_; }

 private:
  Vx::VxUniqueModule module_;
  Vx::NdCreateObjectFn create_ = nullptr;
  Vx::NdDestroyObjectFn destroy_ = nullptr;
  INdCloudQuery* client_ = nullptr;
};

// Gives each record its own run of digest bytes: record 0 has 0x40 to 0x4F, record 1 has 0x50 to
// 0x5F. The cast wraps from record 12 on, and digests repeat after 16 records, well above the two
// or three used here.
std::vector<NdCloudQueryItem> MakeBatch(uint32_t count) {
  std::vector<NdCloudQueryItem> items(count);
  for (uint32_t i = 0; i < count; ++i) {
    std::memset(&items[i], 0, sizeof(NdCloudQueryItem));
    items[i].size = sizeof(NdCloudQueryItem);
    for (int b = 0; b < 16; ++b) items[i].digest[b] = static_cast<uint8_t>(0x40 + i * 16 + b);
  }
  return items;
}

// Copies 64 bytes, which is 32 wide characters, into a zeroed array of 33, so the result is
// terminated even when the field is full to its end. Going through a byte offset asks nothing of
// the field's alignment.
std::wstring NameOf(const NdCloudQueryItem& item) {
  wchar_t units[33] = {};
  std::memcpy(units, reinterpret_cast<const unsigned char*>(&item) + offsetof(NdCloudQueryItem, threatName), 64);
  return units;
}

// Zero stands for no verdict; a single non-zero record is enough to answer true.
bool AnyVerdict(const std::vector<NdCloudQueryItem>& items) {
  for (const NdCloudQueryItem& item : items) {
    if (item.verdict != 0) return true;
  }
  return false;
}

// Record 0 is a trojan of level "2".
const char kGoodDocument[] = R"({"head":{"status":"SUCC"},"body":[{"id":0,"rl":"2","tn":"Good.Answer"}]})";

VxScriptedResponse GoodAnswer() {
  VxScriptedResponse r;
  r.body = kGoodDocument;
  return r;
}

// Counts the recorded requests whose body starts with the 11 characters of the login form. It
// returns -1 when the recording cannot be read, so a comparison with 1 fails instead of passing by
// accident.
int Logins(VxScriptedHttpServer& server) {
  std::vector<VxRecordedRequest> requests;
  if (!server.Requests(&requests)) return -1;
  int n = 0;
  for (const VxRecordedRequest& r : requests) n += r.body.compare(0, 11, "type=login&") == 0;
  return n;
}

// Starts each test with a client that is already logged in and has had one good answer. The tests
// then script only lookup answers, and a login count of 1 at the end means that no fault made the
// client log in again.
class CloudFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.IsRunning());
    ASSERT_TRUE(client_.Ready());
    // The first lookup of a new client makes two exchanges, the login and then the query, so it
    // takes both answers in this order.
    ASSERT_TRUE(server_.Script({Vx::Testing::ScriptedLoginAnswer(), GoodAnswer()}));
    ASSERT_TRUE(Query());
    // The document's level "2" comes out as verdict 3.
    ASSERT_EQ(items_[0].verdict, 3);
  }
  // The same records go into each lookup and are not cleared in between, so a verdict seen
  // afterwards may be left over unless Query itself resets it.
  bool Query() { return client_->Query(items_.data(), static_cast<uint32_t>(items_.size())); }
  // A lookup that must fail without answering, then one that must work again on the same login.
  void ExpectFailureThenRecovery(const VxScriptedResponse& bad, const std::string& what) {
    ASSERT_TRUE(server_.Script({bad, GoodAnswer()})) << what;
    EXPECT_FALSE(Query()) << what;
    // Record 0 held verdict 3 from the good lookup before this one, so this also proves that a
    // failing Query wipes old verdicts.
    EXPECT_FALSE(AnyVerdict(items_)) << what;
    EXPECT_TRUE(Query()) << what;
    EXPECT_EQ(items_[0].verdict, 3) << what;
  }

  // Declared before the client, so the server outlives it on teardown.
  VxScriptedHttpServer server_;
  NubrelClient client_;
  std::vector<NdCloudQueryItem> items_ = MakeBatch(3);
};

TEST_F(CloudFaults, RandomBodiesAfterAGoodLoginFailOnlyTheirOwnLookup) {
  // A fixed seed gives the same bodies on each run, so the round number in a failure message is
  // enough to find the case again.
  std::mt19937 random(0x5EED0101u);
  const int statuses[] = {200, 200, 200, 404, 500};
  for (int round = 0; round < 60; ++round) {
    VxScriptedResponse bad;
    // Three of the five entries are 200, so most of the draws reach the client as a success status
    // with an unusable body.
    bad.status = statuses[random() % 5];
    // Rounds 0, 10, 20 and so on draw a length up to 69999 bytes, the others up to 1499. A length
    // of zero is possible and must fail too.
    bad.body.resize(random() % (round % 10 == 0 ? 70000 : 1500));
    for (char& c : bad.body) c = static_cast<char>(random());
    ExpectFailureThenRecovery(bad, "round " + std::to_string(round));
  }
  // The one login is SetUp's: 60 bad answers, error statuses included, did not cost the client its
  // session.
  EXPECT_EQ(Logins(server_), 1);
}

TEST_F(CloudFaults, AnswersCutOffHeldBackOrHuge) {
  const std::string good = kGoodDocument;
  // Here result is what Query must return for the response, since some odd answers are still
  // complete and have to be accepted.
  struct Case {
    const char* what;
    VxScriptedResponse response;
    bool result;
  };
  std::vector<Case> cases;
  // Each case begins as the good answer and shape alters only what is under test, so a failure can
  // be put down to that change.
  auto add = [&](const char* what, bool result, auto&& shape) {
    VxScriptedResponse r = GoodAnswer();
    shape(r);
    cases.push_back({what, r, result});
  };
  add("closed before any answer", false, [](VxScriptedResponse& r) { r.closeWithoutResponse = true; });
  add("closed after the head", false, [](VxScriptedResponse& r) { r.sendBodyBytes = 0; });
  add("closed mid-answer", false, [&](VxScriptedResponse& r) { r.sendBodyBytes = static_cast<int>(good.size() / 2); });
  add("closed one byte short", false, [&](VxScriptedResponse& r) { r.sendBodyBytes = static_cast<int>(good.size() - 1); });
  // The whole document arrives before the server closes; the length it claimed does not matter.
  add("a length past the body", true, [&](VxScriptedResponse& r) { r.contentLength = static_cast<int>(good.size() + 100); });
  // The close decides this case, not the wait: a longer delay of 3000 ms that ends in a full
  // answer is expected to succeed below.
  add("held back, then closed", false, [](VxScriptedResponse& r) {
    r.delayMs = 2000;
    r.closeWithoutResponse = true;
  });
  add("held back, then cut off", false, [&](VxScriptedResponse& r) {
    r.delayMs = 2000;
    r.sendBodyBytes = 10;
  });
  add("16 MB of junk", false, [](VxScriptedResponse& r) {
    r.body.assign(16u << 20, '\0');
    std::mt19937 random(0x5EED0102u);
    for (char& c : r.body) c = static_cast<char>(random());
  });
  add("an error page", false, [](VxScriptedResponse& r) {
    r.status = 500;
    r.reason = "Internal Server Error";
    r.body = "<html><body>Internal Server Error</body></html>";
  });
  add("held back, then answered", true, [](VxScriptedResponse& r) { r.delayMs = 3000; });
  add("no length, read to the end", true, [](VxScriptedResponse& r) { r.omitContentLength = true; });
  // Well-formed JSON with an oversized name: the lookup succeeds and the name is cut to fit the
  // record, as checked in the loop.
  add("a 4 MB threat name", true, [](VxScriptedResponse& r) {
    r.body = R"({"head":{"status":"SUCC"},"body":[{"id":0,"rl":"2","tn":")" + std::string(4u << 20, 'L') + "\"}]}";
  });
  // JSON allows whitespace around the document, so the client must read all of it and still find
  // the answer.
  add("4 MB of blanks around the answer", true, [&](VxScriptedResponse& r) {
    r.body = std::string(2u << 20, ' ') + good + std::string(2u << 20, '\n');
  });
  for (Case& c : cases) {
    ASSERT_TRUE(server_.Script({c.response, GoodAnswer()})) << c.what;
    EXPECT_EQ(Query(), c.result) << c.what;
    // A refused answer must leave 0 here, although the previous case ended with verdict 3 in this
    // record. Record 1 is named in no answer and stays 0 either way.
    EXPECT_EQ(items_[0].verdict, c.result ? 3 : 0) << c.what;
    EXPECT_EQ(items_[1].verdict, 0) << c.what;
    if (std::string(c.what) == "a 4 MB threat name") {
      // The field holds 32 characters, and the last is the terminator, which leaves 31 of the
      // name.
      EXPECT_EQ(NameOf(items_[0]), std::wstring(31, L'L'));
    }
    EXPECT_TRUE(Query()) << c.what << ": the next lookup";
    EXPECT_EQ(items_[0].verdict, 3) << c.what << ": the next lookup";
  }
  EXPECT_EQ(Logins(server_), 1);
}

TEST_F(CloudFaults, SetCookieFloods) {
  // A lookup answer refreshes only the cookies the login gave; a flood of others is not kept.
  VxScriptedResponse flood = GoodAnswer();
  for (int i = 0; i < 2000; ++i) flood.headers.push_back({"Set-Cookie", "flood" + std::to_string(i) + "=v; path=/"});
  flood.headers.push_back({"Set-Cookie", "junk=" + std::string(64 * 1024, 'j')});
  // Cookies with an empty name and empty parts must neither fail the lookup nor reach the next
  // request.
  flood.headers.push_back({"Set-Cookie", "=novalue; ;;; =; path=/"});
  ASSERT_TRUE(server_.Script({flood, GoodAnswer()}));
  EXPECT_TRUE(Query());
  // Clears the recording, so that the single request read below is the lookup made after the
  // flood.
  ASSERT_TRUE(server_.Reset());
  ASSERT_TRUE(server_.Script({GoodAnswer()}));
  EXPECT_TRUE(Query());
  std::vector<VxRecordedRequest> requests;
  ASSERT_TRUE(server_.Requests(&requests));
  ASSERT_EQ(requests.size(), 1u);
  std::string cookie;
  ASSERT_TRUE(requests[0].Header("Cookie", &cookie));
  EXPECT_EQ(cookie, "sid=5e55101d;dict=0123456789abcdefghijklmnopqrstuvwxyz0123;");

  // A login answer's cookies all travel back with every lookup, however many there are.
  ASSERT_TRUE(server_.Reset());
  // This answer makes the client log in again and repeat its lookup inside the same Query call.
  VxScriptedResponse expired;
  expired.body = R"({"head":{"status":"ERR_007"}})";
  VxScriptedResponse login = Vx::Testing::ScriptedLoginAnswer();
  std::string expected = "sid=5e55101d;dict=0123456789abcdefghijklmnopqrstuvwxyz0123;";
  for (int i = 0; i < 300; ++i) {
    login.headers.push_back({"Set-Cookie", "c" + std::to_string(i) + "=" + std::to_string(i * 7) + "; path=/"});
    // The expected header lists the cookies in the order the login set them, from c0=0 and c1=7 up
    // to c299=2093.
    expected += "c" + std::to_string(i) + "=" + std::to_string(i * 7) + ";";
  }
  // The first Query takes three answers, expired, login and good, and the second takes the last
  // one. Requests 2 and 3 are therefore the lookups made with the new cookies.
  ASSERT_TRUE(server_.Script({expired, login, GoodAnswer(), GoodAnswer()}));
  EXPECT_TRUE(Query());
  EXPECT_TRUE(Query());
  ASSERT_TRUE(server_.Requests(&requests));
  ASSERT_EQ(requests.size(), 4u);
  for (size_t i : {2u, 3u}) {
    ASSERT_TRUE(requests[i].Header("Cookie", &cookie));
    EXPECT_EQ(cookie, expected) << "lookup " << i;
  }
}

// One client lives through three servers. Its failed lookups do not make it forget its session:
// the first request to each later server is a query, not a login.
TEST(CloudServerGoesAway, TheClientFailsWhileItIsGoneAndLogsInAgainWhenItIsBack) {
  NubrelClient client;
  ASSERT_TRUE(client.Ready());
  std::vector<NdCloudQueryItem> items = MakeBatch(2);
  const std::string known = R"({"op":"verdicts","add":[[")" + Vx::Testing::HexText(items[1].digest) + R"(","3","Back.Again"]]})";
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE(testing::Message() << "cycle " << cycle);
    {
      // The server lives only to the end of this block, so the attempts after it find nobody
      // listening.
      VxCloudServerProcess server;
      ASSERT_TRUE(server.Start());
      ASSERT_TRUE(server.Control(known)["ok"].asBool());
      EXPECT_TRUE(client->Query(items.data(), 2));
      // Level "3" comes out as verdict 4, one above the level, as "2" gives 3 elsewhere.
      EXPECT_EQ(items[1].verdict, 4);
      EXPECT_EQ(NameOf(items[1]), L"Back.Again");
      std::vector<std::string> seen;
      for (const Json::Value& e : server.Log()) seen.push_back(e["type"].asString() + ":" + e["status"].asString());
      // A new server knows none of the sessions of the one before it.
      const std::vector<std::string> expected =
          cycle == 0 ? std::vector<std::string>{"login:SUCC", "query:SUCC"}
                     : std::vector<std::string>{"query:ERR_007", "login:SUCC", "query:SUCC"};
      EXPECT_EQ(seen, expected);
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
      EXPECT_FALSE(client->Query(items.data(), 2));
      EXPECT_FALSE(AnyVerdict(items));
    }
  }
}

TEST(CloudFailuresLeakNothing, RepeatedFailedExchanges) {
  NubrelClient client;
  ASSERT_TRUE(client.Ready());
  std::vector<NdCloudQueryItem> items = MakeBatch(3);
  // Results are ignored because the two phases only compare resource use.
  auto rounds = [&](int n) {
    for (int i = 0; i < n; ++i) client->Query(items.data(), 3);
  };
  // With no server, every query's login fails at connecting.
  rounds(20);
  // Sampled after 20 warm-up rounds, so what the first exchanges set up once is not counted as a
  // leak.
  const ProcessUsage before = ProcessUsage::Sample();
  rounds(300);
  const ProcessUsage away = ProcessUsage::Sample();
  // One handle lost per round would show as 300, far above the slack of 8. The memory limit of 4
  // MiB allows about 14 KB per round.
  EXPECT_LE(away.handles, before.handles + 8) << before.Describe() << " -> " << away.Describe();
  EXPECT_LE(away.threads, before.threads + 2) << before.Describe() << " -> " << away.Describe();
  EXPECT_LE(away.privateBytes, before.privateBytes + (4u << 20)) << before.Describe() << " -> " << away.Describe();

  // Logged in, then answers that fail in turn: junk, cut off, closed unanswered.
  VxScriptedHttpServer server;
  ASSERT_TRUE(server.IsRunning());
  std::vector<VxScriptedResponse> script = {Vx::Testing::ScriptedLoginAnswer()};
  std::mt19937 random(0x5EED0103u);
  // One answer for each of the 20 warm-up and 300 measured queries, behind the single login
  // answer.
  for (int i = 0; i < 320; ++i) {
    VxScriptedResponse r = GoodAnswer();
    switch (i % 3) {
      case 0:
        r.body.resize(1 + random() % 4000);
        for (char& c : r.body) c = static_cast<char>(random());
        break;
      // The remainder is at most the size less one, so at least one byte is always missing.
      case 1: r.sendBodyBytes = static_cast<int>(random() % r.body.size()); break;
      default: r.closeWithoutResponse = true; break;
    }
    script.push_back(r);
  }
  ASSERT_TRUE(server.Script(script));
  rounds(20);
  // A second baseline, taken once the login is done, keeps the session's own cost out of the
  // comparison.
  const ProcessUsage loggedIn = ProcessUsage::Sample();
  rounds(300);
  const ProcessUsage after = ProcessUsage::Sample();
  // A second login would have used up an answer meant for a lookup and shifted the script.
  EXPECT_EQ(Logins(server), 1);
  EXPECT_LE(after.handles, loggedIn.handles + 8) << loggedIn.Describe() << " -> " << after.Describe();
  EXPECT_LE(after.threads, loggedIn.threads + 2) << loggedIn.Describe() << " -> " << after.Describe();
  EXPECT_LE(after.privateBytes, loggedIn.privateBytes + (4u << 20)) << loggedIn.Describe() << " -> " << after.Describe();
  std::printf("failed exchanges: %s -> %s (server away), %s -> %s (bad answers)\n", before.Describe().c_str(),
              away.Describe().c_str(), loggedIn.Describe().c_str(), after.Describe().c_str());
}

}  // namespace
