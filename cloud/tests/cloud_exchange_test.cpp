// The real Nubrel.dll, loaded and bound the way the engine hub binds it, against the reference cloud
// server on 127.0.0.1 port 80: exports, batch checks, login and lookup exchanges, session errors,
// the server's failure modes and cancelling an exchange in flight.
#include <gtest/gtest.h>

#include <windows.h>

#include <json/value.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cloud/nd_cloud_contract.h"
#include "testing/cloud_server/cloud_server_fixture.h"
#include "foundation/get_function.h"
#include "foundation/scoped_handle.h"
#include "testing/test_support/hex_text.h"
#include "testing/test_support/program_folder.h"

namespace Vx {
namespace {

using Testing::VxCloudServerProcess;

struct NubrelLibrary {
  VxUniqueModule module;
  NdCreateObjectFn createObject = nullptr;
  NdDestroyObjectFn destroyObject = nullptr;
  NdGetScanVersionFn getScanVersion = nullptr;

  bool Load() {
    const std::wstring dll = Vx::Testing::ProgramFolder() + L"Nubrel.dll";
    module.Reset(::LoadLibraryW(dll.c_str()));
    if (!module.IsValid()) return false;
    createObject = Vx::VxGetFunction<NdCreateObjectFn>(module.Get(), "CreateObject");
    destroyObject = Vx::VxGetFunction<NdDestroyObjectFn>(module.Get(), "DestroyObject");
    getScanVersion = Vx::VxGetFunction<NdGetScanVersionFn>(module.Get(), "GetScanVersion");
    return createObject && destroyObject && getScanVersion;
  }
};

// Digests whose first byte names them; the server knows some of them.
std::vector<NdCloudQueryItem> MakeBatch(const std::vector<uint8_t>& firstBytes) {
  std::vector<NdCloudQueryItem> items(firstBytes.size());
  for (size_t i = 0; i < items.size(); ++i) {
    std::memset(&items[i], 0, sizeof(NdCloudQueryItem));
    items[i].size = sizeof(NdCloudQueryItem);
    items[i].userData0 = static_cast<uint32_t>(100 + i);
    for (int b = 0; b < 16; ++b) items[i].digest[b] = static_cast<uint8_t>(firstBytes[i] + b);
  }
  return items;
}

std::string DigestHex(uint8_t first) {
  uint8_t digest[16];
  for (int b = 0; b < 16; ++b) digest[b] = static_cast<uint8_t>(first + b);
  return Vx::Testing::HexText(digest);
}

std::wstring NameOf(const NdCloudQueryItem& item) {
  wchar_t units[33] = {};
  std::memcpy(units, reinterpret_cast<const unsigned char*>(&item) + offsetof(NdCloudQueryItem, threatName), 64);
  return units;
}

std::vector<std::string> ExchangeTypes(VxCloudServerProcess& server) {
  std::vector<std::string> types;
  for (const Json::Value& e : server.Log()) types.push_back(e["type"].asString() + ":" + e["status"].asString());
  return types;
}

class CloudExchangeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    library_ = new NubrelLibrary;
    libraryLoaded_ = library_->Load();
    server_ = new VxCloudServerProcess(80);
    serverStarted_ = server_->Start();
  }
  static void TearDownTestSuite() {
    delete server_;
    delete library_;
  }

  void SetUp() override {
    ASSERT_TRUE(libraryLoaded_);
    ASSERT_TRUE(serverStarted_);
    ASSERT_TRUE(server_->Control(R"({"op":"reset"})")["ok"].asBool());
    // 0x00.. is a known trojan, 0x10.. a known clean file, 0x20.. unknown to the server.
    ASSERT_TRUE(server_->Control(R"({"op":"verdicts","add":[[")" + DigestHex(0x00) + R"(","2","Trojan.Test"],[")" +
                                 DigestHex(0x10) + R"(","0",""]]})")["ok"].asBool());
    ASSERT_TRUE(library_->createObject(&client_));
    ASSERT_TRUE(client_->Initialize());
  }
  void TearDown() override {
    if (client_) {
      client_->Uninitialize();
      library_->destroyObject(client_);
    }
  }

  void Script(const std::string& queryAnswers, const std::string& loginAnswers = "[]") {
    ASSERT_TRUE(server_->Control(R"({"op":"script","query":)" + queryAnswers + R"(,"login":)" + loginAnswers + "}")["ok"]
                    .asBool());
  }
  void Config(const std::string& settings) {
    ASSERT_TRUE(server_->Control(R"({"op":"config",)" + settings + "}")["ok"].asBool());
  }
  bool Query(std::vector<NdCloudQueryItem>& items) {
    return client_->Query(items.data(), static_cast<uint32_t>(items.size()));
  }

  static NubrelLibrary* library_;
  static bool libraryLoaded_;
  static VxCloudServerProcess* server_;
  static bool serverStarted_;
  INdCloudQuery* client_ = nullptr;
};

NubrelLibrary* CloudExchangeTest::library_ = nullptr;
bool CloudExchangeTest::libraryLoaded_ = false;
VxCloudServerProcess* CloudExchangeTest::server_ = nullptr;
bool CloudExchangeTest::serverStarted_ = false;

TEST_F(CloudExchangeTest, Exports) {
  EXPECT_FALSE(library_->createObject(nullptr));
  library_->destroyObject(nullptr);

  const struct {
    uint32_t textCount;
    bool withText;
    bool result;
    const wchar_t* text;
  } cases[] = {
      {11, true, false, L"untouched"},
      {12, true, true, L"" VX_EXPECTED_VERSION_TEXT},
      {64, true, true, L"" VX_EXPECTED_VERSION_TEXT},
      {0, false, true, L"untouched"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.textCount);
    uint32_t build = 0;
    wchar_t text[64] = L"untouched";
    EXPECT_EQ(library_->getScanVersion(&build, c.withText ? text : nullptr, c.textCount), c.result);
    EXPECT_EQ(build, static_cast<uint32_t>(VX_EXPECTED_VERSION_BUILD));
    EXPECT_STREQ(text, c.text);
  }
  wchar_t text[12];
  EXPECT_TRUE(library_->getScanVersion(nullptr, text, 12));
  EXPECT_STREQ(text, L"" VX_EXPECTED_VERSION_TEXT);
  EXPECT_FALSE(client_->Reserved(1, 2, 3));
}

TEST_F(CloudExchangeTest, BatchesRefusedBeforeAnyTraffic) {
  std::vector<NdCloudQueryItem> items = MakeBatch({0x00, 0x10, 0x20, 0x30});
  for (auto& item : items) item.verdict = 7;
  EXPECT_FALSE(client_->Query(nullptr, 1));
  EXPECT_FALSE(client_->Query(items.data(), 0));
  items[2].size = 104;
  EXPECT_FALSE(Query(items));
  EXPECT_EQ(items[0].verdict, 0);
  EXPECT_EQ(items[1].verdict, 0);
  EXPECT_EQ(items[2].verdict, 7);
  EXPECT_EQ(items[3].verdict, 7);
  EXPECT_TRUE(server_->Log().empty());
}

TEST_F(CloudExchangeTest, FirstQueryLogsInAndLooksUpThenOnlyLooksUp) {
  std::vector<NdCloudQueryItem> items = MakeBatch({0x00, 0x10, 0x20});
  ASSERT_TRUE(Query(items));
  EXPECT_EQ(items[0].verdict, 3);
  EXPECT_EQ(NameOf(items[0]), L"Trojan.Test");
  EXPECT_EQ(items[1].verdict, 1);
  EXPECT_EQ(NameOf(items[1]), L"");
  EXPECT_EQ(items[2].verdict, 0);
  EXPECT_EQ(items[2].userData0, 102u);

  ASSERT_TRUE(Query(items));
  EXPECT_EQ(ExchangeTypes(*server_), (std::vector<std::string>{"login:SUCC", "query:SUCC", "query:SUCC"}));
  EXPECT_EQ(server_->Log()[1]["batch"].asInt(), 3);
}

TEST_F(CloudExchangeTest, RecordsLaidOutByHand) {
  // Two records of 105 bytes back to back, so the second one and most fields sit unaligned.
  unsigned char bytes[2 * 105 + 1] = {};
  for (int r = 0; r < 2; ++r) {
    unsigned char* rec = bytes + 1 + 105 * r;  // odd start as well
    rec[0] = 105;
    rec[4] = 0xA0 + r;
    for (int b = 0; b < 16; ++b) rec[16 + b] = static_cast<unsigned char>((r ? 0x20 : 0x00) + b);
    std::memset(rec + 97, 0xEE, 8);
  }
  auto* items = reinterpret_cast<NdCloudQueryItem*>(bytes + 1);
  ASSERT_TRUE(client_->Query(items, 2));
  const unsigned char* first = bytes + 1;
  EXPECT_EQ(first[32], 3);
  const char expectedName[] = "T\0r\0o\0j\0a\0n\0.\0T\0e\0s\0t\0\0";
  EXPECT_EQ(std::memcmp(first + 33, expectedName, sizeof(expectedName)), 0);
  const unsigned char* second = bytes + 1 + 105;
  EXPECT_EQ(second[4], 0xA1);
  EXPECT_EQ(second[32], 0);
  for (int b = 0; b < 8; ++b) EXPECT_EQ(second[97 + b], 0xEE);
  for (int b = 0; b < 8; ++b) EXPECT_EQ(first[97 + b], 0xEE);
}

TEST_F(CloudExchangeTest, CancelBetweenQueriesKeepsTheLogin) {
  std::vector<NdCloudQueryItem> items = MakeBatch({0x00});
  ASSERT_TRUE(Query(items));
  client_->Cancel();
  ASSERT_TRUE(Query(items));
  client_->Uninitialize();
  ASSERT_TRUE(Query(items));
  EXPECT_EQ(ExchangeTypes(*server_),
            (std::vector<std::string>{"login:SUCC", "query:SUCC", "query:SUCC", "query:SUCC"}));
}

TEST_F(CloudExchangeTest, SessionErrorsLogInAgainAndRepeatTheLookupOnce) {
  const struct {
    const char* what;
    const char* script;
    bool result;
    std::vector<std::string> exchanges;
  } cases[] = {
      {"expired session", R"([{"kind":"expire"}])", true, {"query:ERR_007", "login:SUCC", "query:SUCC"}},
      {"ERR_007 from the server", R"([{"kind":"status","text":"ERR_007"}])", true,
       {"query:ERR_007", "login:SUCC", "query:SUCC"}},
      // The repeated lookup is answered with the error again and is not acted on.
      {"ERR_002 twice", R"([{"kind":"status","text":"ERR_002"},{"kind":"status","text":"ERR_002"}])", false,
       {"query:ERR_002", "login:SUCC", "query:ERR_002"}},
      {"new login fails", R"([{"kind":"status","text":"ERR_002"}])", false, {"query:ERR_002", "login:ERR_009"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<NdCloudQueryItem> items = MakeBatch({0x00});
    ASSERT_TRUE(Query(items));  // logged in
    const size_t before = ExchangeTypes(*server_).size();
    Script(c.script, std::string(c.what) == "new login fails" ? R"([{"kind":"status","text":"ERR_009"}])" : "[]");
    EXPECT_EQ(Query(items), c.result);
    const std::vector<std::string> all = ExchangeTypes(*server_);
    EXPECT_EQ(std::vector<std::string>(all.begin() + before, all.end()), c.exchanges);
    EXPECT_EQ(items[0].verdict, c.result ? 3 : 0);
    TearDown();
    SetUp();
  }
}

TEST_F(CloudExchangeTest, OtherErrorStatusKeepsTheLogin) {
  std::vector<NdCloudQueryItem> items = MakeBatch({0x00});
  ASSERT_TRUE(Query(items));
  Script(R"([{"kind":"status","text":"ERR_003"}])");
  EXPECT_FALSE(Query(items));
  EXPECT_EQ(items[0].verdict, 0);
  EXPECT_TRUE(Query(items));
  EXPECT_EQ(ExchangeTypes(*server_),
            (std::vector<std::string>{"login:SUCC", "query:SUCC", "query:ERR_003", "query:SUCC"}));
}

TEST_F(CloudExchangeTest, FailedLoginsLeaveTheClientLoggedOut) {
  std::vector<NdCloudQueryItem> items = MakeBatch({0x00});
  Script("[]", R"([{"kind":"status","text":"ERR_009"},{"kind":"empty"}])");
  EXPECT_FALSE(Query(items));
  EXPECT_FALSE(Query(items));
  EXPECT_TRUE(Query(items));
  EXPECT_EQ(ExchangeTypes(*server_),
            (std::vector<std::string>{"login:ERR_009", "login:empty", "login:SUCC", "query:SUCC"}));
}

TEST_F(CloudExchangeTest, SessionValuesTheServerChanges) {
  const struct {
    const char* what;
    const char* config;
  } cases[] = {
      // An empty check core must be sent for a 35-byte dict, a full one from 36 bytes on.
      {"35-byte dict", R"("dict_length":35)"},
      {"36-byte dict", R"("dict_length":36)"},
      {"39-byte dict", R"("dict_length":39)"},
      // Each lookup answer brings a new dict; the next lookup must be keyed with it.
      {"dict refreshed by every lookup", R"("rotate_dict":true)"},
      {"plain answers", R"("wrap":false)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Config(c.config);
    std::vector<NdCloudQueryItem> items = MakeBatch({0x00, 0x10});
    EXPECT_TRUE(Query(items));
    EXPECT_TRUE(Query(items));
    EXPECT_EQ(items[0].verdict, 3);
    EXPECT_EQ(ExchangeTypes(*server_), (std::vector<std::string>{"login:SUCC", "query:SUCC", "query:SUCC"}));
    TearDown();
    SetUp();
  }
}

TEST_F(CloudExchangeTest, AnswersTheClientMustSurvive) {
  // Record 0 is a known trojan (level "2"), record 1 a known clean file (level "0").
  const struct {
    const char* what;
    const char* answer;
    bool result;
    int verdict0, verdict1;
  } cases[] = {
      {"no body", R"({"kind":"raw","text":"{\"head\":{\"status\":\"SUCC\"}}"})", false, 0, 0},
      {"body not an array", R"({"kind":"raw","text":"{\"head\":{\"status\":\"SUCC\"},\"body\":{}}"})", true, 0, 0},
      {"rl of the wrong type",
       R"({"kind":"raw","text":"{\"head\":{\"status\":\"SUCC\"},\"body\":[{\"id\":0,\"rl\":[],\"tn\":\"x\"}]}"})",
       false, 0, 0},
      {"fails part-way, after record 0 was answered",
       R"({"kind":"raw","text":"{\"head\":{\"status\":\"SUCC\"},\"body\":[{\"id\":0,\"rl\":\"3\",\"tn\":\"Kept.Back\"},{\"id\":1,\"rl\":{},\"tn\":\"x\"}]}"})",
       false, 0, 0},
      {"ids out of range", R"({"kind":"out_of_range"})", true, 3, 1},
      {"two answers for one record", R"({"kind":"duplicate","rl":"3"})", true, 4, 1},
      {"body not UTF-8", R"({"kind":"bytes","hex":"7bfffe22"})", false, 0, 0},
      {"empty body", R"({"kind":"empty"})", false, 0, 0},
      {"status 500 page", R"({"kind":"http","code":500,"text":"Internal Server Error"})", false, 0, 0},
      // Only status 200 carries the server's answer, however well another status's body parses.
      {"status 500 with an answer",
       R"({"kind":"http","code":500,"text":"{\"head\":{\"status\":\"SUCC\"},\"body\":[{\"id\":1,\"rl\":\"1\",\"tn\":\"x\"}]}"})",
       false, 0, 0},
      {"status 404 with an answer",
       R"({"kind":"http","code":404,"text":"{\"head\":{\"status\":\"SUCC\"},\"body\":[{\"id\":1,\"rl\":\"1\",\"tn\":\"x\"}]}"})",
       false, 0, 0},
      {"status 302 to another host, with an answer",
       R"({"kind":"http","code":302,"location":"http://127.0.0.2/query.php","text":"{\"head\":{\"status\":\"SUCC\"},\"body\":[{\"id\":1,\"rl\":\"1\",\"tn\":\"x\"}]}"})",
       false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<NdCloudQueryItem> items = MakeBatch({0x00, 0x10});
    ASSERT_TRUE(Query(items));
    Script(std::string("[") + c.answer + "]");
    EXPECT_EQ(Query(items), c.result);
    EXPECT_EQ(items[0].verdict, c.verdict0);
    EXPECT_EQ(items[1].verdict, c.verdict1);
    if (!c.result) {
      // A failed lookup carries no name either: not one it wrote, nor record 0's from the lookup before.
      EXPECT_EQ(NameOf(items[0]), L"");
      EXPECT_EQ(NameOf(items[1]), L"");
    }
    // Whatever the answer, the login stays and the next lookup works.
    EXPECT_TRUE(Query(items));
    EXPECT_EQ(items[0].verdict, 3);
    EXPECT_EQ(server_->CountExchanges("login"), 1);
    TearDown();
    SetUp();
  }
}

// The server's http-500 fault: every lookup answered with status 500 and the answer it would have
// sent with 200. Every lookup fails while it lasts; the login stays, and the first lookup after it
// is answered.
TEST_F(CloudExchangeTest, LookupsAnsweredWithStatus500FailWhileTheLoginStays) {
  std::vector<NdCloudQueryItem> items = MakeBatch({0x00, 0x10});
  ASSERT_TRUE(Query(items));
  Config(R"("fault":"http-500")");
  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(Query(items));
    EXPECT_EQ(items[0].verdict, 0);
    EXPECT_EQ(items[1].verdict, 0);
  }
  Config(R"("fault":null)");
  EXPECT_TRUE(Query(items));
  EXPECT_EQ(items[0].verdict, 3);
  EXPECT_EQ(server_->CountExchanges("login"), 1);
  EXPECT_EQ(server_->CountExchanges("query"), 4);
}

TEST_F(CloudExchangeTest, CancelFromAnotherThreadEndsTheExchangeInFlightAtOnce) {
  std::vector<NdCloudQueryItem> items = MakeBatch({0x00});
  ASSERT_TRUE(Query(items));
  // The server holds its answer back for half a minute: only the cancel can end the query soon.
  Script(R"([{"kind":"stall","seconds":30}])");
  bool result = true;
  ULONGLONG returned = 0;
  std::thread query([&] {
    result = Query(items);
    returned = ::GetTickCount64();
  });
  ::Sleep(1000);  // the moment of the cancel: whatever step the query is at, it must fail
  const ULONGLONG cancelled = ::GetTickCount64();
  client_->Cancel();
  query.join();
  std::printf("cancel to return: %llu ms\n", returned - cancelled);
  EXPECT_FALSE(result);
  EXPECT_EQ(items[0].verdict, 0);
  EXPECT_LT(returned - cancelled, 10000u) << "generous; it takes milliseconds";
  // The login survives the cancel. (The held-back lookup is logged only once the server has
  // answered it, half a minute on.)
  EXPECT_TRUE(Query(items));
  EXPECT_EQ(ExchangeTypes(*server_), (std::vector<std::string>{"login:SUCC", "query:SUCC", "query:SUCC"}));
}

}  // namespace
}  // namespace Vx
