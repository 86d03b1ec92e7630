// The scan command over the real host and engine hub, with the stand-in own-cloud client and the
// stand-in 360 component beside the hub (their scripts reach the host through the environment):
// a vendor engine that never returns costs its batch and its host only, and an engine whose lookup
// fails is named in the summary instead of answering "no verdict".
#include <gtest/gtest.h>
#include <json/json.h>

#include <sstream>
#include <string>
#include <vector>

#include "hub/scan_item.h"
#include "tools/tests/scan_process.h"
#include "tools/tests/scan_test_files.h"
#include "testing/e2e_support/hub_folder.h"
#include "tools/scan/file_digest.h"
#include "tools/scan/win_text.h"

namespace Vx {
namespace Scan {
namespace {

constexpr char kCanaryHex[] = "44d88612fea8a8f36de82e1278abb02f";

std::string Md5Hex(const std::string& bytes) {
  uint8_t digest[16];
  EXPECT_TRUE(DigestBytes(bytes.data(), bytes.size(), digest));
  return DigestToHex(digest);
}

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

struct Parsed {
  std::vector<Json::Value> files;
  Json::Value summary;
};

Parsed ParseRun(const ScanOutcome& run) {
  Parsed parsed;
  for (const std::string& line : run.Lines()) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(line);
    EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << line;
    if (value["type"].asString() == "file") parsed.files.push_back(value);
    if (value["type"].asString() == "summary") parsed.summary = value;
  }
  EXPECT_FALSE(parsed.summary.isNull()) << run.out << run.err;
  return parsed;
}

// Runs the scan against a hub folder and checks that it left no host behind.
ScanOutcome ScanWith(const Vx::Testing::HubFolder& hub, std::vector<std::wstring> arguments) {
  arguments.insert(arguments.begin(), {L"--no-progress", L"--json", L"--engine=" + hub.TessarkPath()});
  const ScanOutcome run = RunScan(arguments, 300000);
  EXPECT_TRUE(LiveChildren(run.processId, L"Corvane.exe").empty()) << "a scan host was left running";
  return run;
}

TEST(ScanOverTheRealHub, AVendorEngineThatNeverReturnsCostsOnlyItsBatch) {
  ScratchFolder data;
  std::vector<std::string> contents;
  for (int i = 0; i < 6; ++i) {
    contents.push_back("file number " + std::to_string(i));
    data.Write(L"f" + std::to_wstring(i), contents.back());
  }
  Vx::Testing::HubFolderLayout layout;
  layout.ndScript = std::string("answer ") + kCanaryHex + " 4 EICAR\n";
  layout.qh = true;
  // Batches of two: the second one (f2, f3) holds the digest the 360 component hangs on for good.
  layout.qhScript = L"hang=" + Wide(Md5Hex(contents[2])) + L";default=1;" + Wide(kCanaryHex) + L"=5|Qh.Eicar";
  Vx::Testing::HubFolder hub(layout);
  ASSERT_TRUE(hub.Ready());

  const ScanOutcome run = ScanWith(hub, {L"--batch-size=2", L"--batch-timeout=3", data.Path()});
  EXPECT_EQ(run.exitCode, 2u) << run.err;
  const Parsed parsed = ParseRun(run);
  ASSERT_EQ(parsed.files.size(), contents.size()) << run.out;
  for (size_t i = 0; i < contents.size(); ++i) {
    SCOPED_TRACE(i);
    const Json::Value& file = parsed.files[i];
    EXPECT_EQ(file["md5"].asString(), Md5Hex(contents[i]));
    if (i == 2 || i == 3) {
      EXPECT_EQ(file["status"].asString(), "no result");
      EXPECT_NE(file["error"].asString().find("no result within 3 s"), std::string::npos) << file;
    } else {
      EXPECT_EQ(file["status"].asString(), "scanned");
      EXPECT_EQ(file["engines"]["qh"]["word"].asString(), "clean");
      EXPECT_EQ(file["engines"]["nd"]["word"].asString(), "no verdict");
    }
  }
  EXPECT_EQ(parsed.summary["scanned"].asUInt(), 4u);
  EXPECT_EQ(parsed.summary["noResult"].asUInt(), 2u);
  EXPECT_EQ(parsed.summary["exit"].asInt(), 2);
  EXPECT_FALSE(parsed.summary["errors"].empty());
}

// Each engine's answer for the canary is judged on its own: the one whose lookup failed is named,
// with the number of files; the other's verdicts stand.
TEST(ScanOverTheRealHub, AnEngineWhoseLookupFailsIsNamedWithItsFiles) {
  ScratchFolder data;
  data.Write(L"a", "alpha");
  data.Write(L"b", "beta");
  data.Write(L"c", "gamma");
  struct Case {
    const char* what;
    std::string ndScript;
    std::wstring qhScript;
    const char* failedKey;
    const char* failedTitle;
    const char* answeringKey;
  };
  const Case cases[] = {
      {"360 fails", std::string("answer ") + kCanaryHex + " 4 EICAR\n", L"lookup=fail;default=5|Qh.Never", "qh",
       "360", "nd"},
      {"own cloud fails", "query fail\n", L"default=1;" + Wide(kCanaryHex) + L"=5|Qh.Eicar", "nd", "Own cloud", "qh"},
      // Its library is there but its start fails: nothing but the canary tells its "no verdict" from
      // files it does not know.
      {"360 never came up", std::string("answer ") + kCanaryHex + " 4 EICAR\n", L"init=fail;default=5|Qh.Never", "qh",
       "360", "nd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Vx::Testing::HubFolderLayout layout;
    layout.ndScript = c.ndScript;
    layout.qh = true;
    layout.qhScript = c.qhScript;
    Vx::Testing::HubFolder hub(layout);
    ASSERT_TRUE(hub.Ready());
    const ScanOutcome run = ScanWith(hub, {L"--batch-size=2", data.Path()});
    EXPECT_EQ(run.exitCode, 2u) << run.out << run.err;
    const Parsed parsed = ParseRun(run);
    ASSERT_EQ(parsed.files.size(), 3u);
    for (const Json::Value& file : parsed.files) {
      EXPECT_EQ(file["status"].asString(), "scanned");
      EXPECT_EQ(file["engines"][c.failedKey]["state"].asString(), "failed") << file;
      EXPECT_EQ(file["engines"][c.answeringKey]["state"].asString(), "active") << file;
    }
    EXPECT_EQ(parsed.summary["engines"][c.failedKey]["failed"].asUInt(), 3u);
    EXPECT_EQ(parsed.summary["engines"][c.answeringKey]["failed"].asUInt(), 0u);
    EXPECT_FALSE(parsed.summary["nothingAnswered"].asBool());
    const std::string expected = std::string(c.failedTitle) + ": the lookup failed for 3 files (2 batches";
    bool named = false;
    for (const Json::Value& error : parsed.summary["errors"]) named = named || error.asString().find(expected) == 0;
    EXPECT_TRUE(named) << parsed.summary;
  }
}

}  // namespace
}  // namespace Scan
}  // namespace Vx
