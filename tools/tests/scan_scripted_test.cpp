// The scan command as a process: scan.exe starts Corvane.exe, which loads the scripted stand-in
// engine hub from a folder made per test. The stand-in answers every item with the script's
// verdicts and names ("%u" becomes the item's userData0) and records what it received, so these
// tests see both sides: what the scan command sent and what it printed.
#include <gtest/gtest.h>
#include <json/json.h>

#include <sstream>
#include <string>
#include <vector>

#include "foundation/scoped_handle.h"
#include "hub/scan_item.h"
#include "testing/test_support/file_contents.h"
#include "testing/test_support/program_folder.h"
#include "tools/tests/scan_process.h"
#include "tools/tests/scan_test_files.h"
#include "testing/scripted_engine/engine_script.h"
#include "tools/scan/file_digest.h"
#include "tools/scan/win_text.h"

namespace Vx {
namespace Scan {
namespace {

Json::Value ParseLine(const std::string& line) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in(line);
  EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << line << ": " << errors;
  return value;
}

// Every JSON line of a run: the file lines, then the summary last.
struct JsonRun {
  std::vector<Json::Value> files;
  Json::Value summary;
};

JsonRun ParseJsonRun(const ScanOutcome& run) {
  JsonRun parsed;
  for (const std::string& line : run.Lines()) {
    Json::Value value = ParseLine(line);
    if (value["type"].asString() == "file") {
      EXPECT_TRUE(parsed.summary.isNull()) << "the summary comes last";
      parsed.files.push_back(value);
    } else {
      EXPECT_EQ(value["type"].asString(), "summary");
      parsed.summary = value;
    }
  }
  EXPECT_FALSE(parsed.summary.isNull()) << run.out << run.err;
  return parsed;
}

constexpr char kCanaryHex[] = "44d88612fea8a8f36de82e1278abb02f";

std::string Md5Hex(const std::string& bytes) {
  uint8_t digest[16];
  EXPECT_TRUE(DigestBytes(bytes.data(), bytes.size(), digest));
  return DigestToHex(digest);
}

void SetName(wchar_t (&field)[kThreatNameChars], const wchar_t* text) {
  std::wcsncpy(field, text, kThreatNameChars - 1);
}

class ScriptedScan : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(script_.Create());
    script_->verdicts[0] = 3;
    script_->verdicts[1] = 3;
    script_->verdicts[2] = 3;
    hubPath_ = FullPath(hub_.Path()) + L"\\Tessark.dll";
    ASSERT_TRUE(::CopyFileW((Vx::Testing::ProgramFolder() + L"ScriptedEngine.dll").c_str(), hubPath_.c_str(), FALSE));
    PlaceEngineFiles({L"Nubrel.dll", L"QmScan.dll", L"HyCQSDK.dll", L"cloudcom2.dll"});
  }

  // The scripted hub ignores these files; the scan command looks for them to tell which engines
  // are there.
  void PlaceEngineFiles(const std::vector<std::wstring>& names) {
    for (const std::wstring& name : names) hub_.Write(name, "engine library");
  }

  ScanOutcome Scan(std::vector<std::wstring> arguments) {
    arguments.insert(arguments.begin(), L"--engine=" + hubPath_);
    arguments.insert(arguments.begin(), L"--no-progress");
    ScanOutcome run = RunScan(arguments);
    // The scan command stops the host it started before it ends.
    if (script_->hostProcessId) {
      VxUniqueHandle host(::OpenProcess(SYNCHRONIZE, FALSE, script_->hostProcessId));
      if (host.IsValid()) {
        EXPECT_EQ(::WaitForSingleObject(host.Get(), 0), static_cast<DWORD>(WAIT_OBJECT_0)) << "host left running";
      }
    }
    return run;
  }

  Testing::EngineScriptMapping script_;
  ScratchFolder hub_;
  ScratchFolder data_;
  std::wstring hubPath_;
};

TEST_F(ScriptedScan, AnswersEveryFileWithItsOwnResultAcrossBatches) {
  std::vector<std::string> contents = {"first", "", "third file", std::string(5 * 1024 * 1024 + 3, 'L'), "fifth"};
  for (size_t i = 0; i < contents.size(); ++i) data_.Write(L"f" + std::to_wstring(i), contents[i]);
  script_->verdicts[0] = 6;
  SetName(script_->names[0], L"Nd.%u");
  script_->verdicts[1] = 3;
  script_->verdicts[2] = 4;
  SetName(script_->names[2], L"Qh.%u");

  const ScanOutcome run = Scan({L"--json", L"--batch-size=2", data_.Path()});
  EXPECT_EQ(run.exitCode, 1u) << run.err;
  const JsonRun parsed = ParseJsonRun(run);
  ASSERT_EQ(parsed.files.size(), contents.size()) << run.out;

  // One host call per batch of at most two digests, in file order, each with the canary last.
  ASSERT_EQ(script_->queryCalls, 3u);
  EXPECT_EQ(script_->queryCounts[0], 3u);
  EXPECT_EQ(script_->queryCounts[1], 3u);
  EXPECT_EQ(script_->queryCounts[2], 2u);
  EXPECT_EQ(script_->initFlags, static_cast<uint32_t>(ENGINE_ND | ENGINE_QM | ENGINE_QH));
  ASSERT_EQ(script_->itemsSeen, contents.size() + 3);
  std::vector<ScanItem> fileItems;
  size_t at = 0;
  for (uint32_t call = 0; call < script_->queryCalls; ++call) {
    for (uint32_t k = 0; k + 1 < script_->queryCounts[call]; ++k) fileItems.push_back(script_->items[at++]);
    EXPECT_EQ(DigestToHex(script_->items[at++].digest), kCanaryHex) << "batch " << call;
  }
  ASSERT_EQ(fileItems.size(), contents.size());
  for (size_t i = 0; i < contents.size(); ++i) {
    SCOPED_TRACE(i);
    const Json::Value& file = parsed.files[i];
    EXPECT_EQ(file["path"].asString(), ToUtf8(FullPath(data_.Path()) + L"\\f" + std::to_wstring(i)));
    EXPECT_EQ(file["status"].asString(), "scanned");
    EXPECT_EQ(file["size"].asUInt64(), contents[i].size());
    EXPECT_EQ(file["md5"].asString(), Md5Hex(contents[i]));
    EXPECT_EQ(DigestToHex(fileItems[i].digest), Md5Hex(contents[i]));
    // Each answer comes back to the file whose digest was sent with that tag.
    const uint32_t tag = fileItems[i].userData0;
    EXPECT_EQ(file["engines"]["nd"]["name"].asString(), "Nd." + std::to_string(tag));
    EXPECT_EQ(file["engines"]["nd"]["word"].asString(), "malicious");
    EXPECT_EQ(file["engines"]["qm"]["word"].asString(), "clean");
    EXPECT_EQ(file["engines"]["qm"]["name"].asString(), "");
    EXPECT_EQ(file["engines"]["qh"]["name"].asString(), "Qh." + std::to_string(tag));
    EXPECT_TRUE(file["flagged"].asBool());
    for (size_t j = 0; j < i; ++j) EXPECT_NE(fileItems[j].userData0, tag) << "tags are unique";
  }
  EXPECT_EQ(parsed.summary["files"].asUInt(), 5u);
  EXPECT_EQ(parsed.summary["flagged"].asUInt(), 5u);
  EXPECT_EQ(parsed.summary["engines"]["nd"]["counts"]["malicious"].asUInt(), 5u);
  EXPECT_EQ(parsed.summary["engines"]["qh"]["counts"]["grey"].asUInt(), 5u);
  EXPECT_EQ(parsed.summary["exit"].asInt(), 1);
}

// A scan large enough for reader processes gives every file the digest of its own bytes, in list
// order across batches, and leaves none of its readers behind.
TEST_F(ScriptedScan, ALargeScanReadsThroughReaderProcessesAndEndsThemAll) {
  std::vector<std::string> contents;
  for (int i = 0; i < 700; ++i) {
    contents.push_back(std::to_string(i) + std::string(static_cast<size_t>(i % 7) * 1000, static_cast<char>('a' + i % 26)));
    data_.Write(L"f" + std::to_wstring(10000 + i), contents.back());
  }
  const ScanOutcome run = Scan({L"--json", L"--batch-size=100", data_.Path()});
  EXPECT_EQ(run.exitCode, 0u) << run.err;
  const JsonRun parsed = ParseJsonRun(run);
  ASSERT_EQ(parsed.files.size(), contents.size());
  for (size_t i = 0; i < contents.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(parsed.files[i]["status"].asString(), "scanned");
    EXPECT_EQ(parsed.files[i]["md5"].asString(), Md5Hex(contents[i]));
  }
  EXPECT_TRUE(LiveChildren(run.processId, L"scan.exe").empty()) << "a reader process outlived the scan";
}

// Which engines the host is asked for follows the option and the libraries that are there; an
// absent library is shown as such and is no failure of the scan.
TEST_F(ScriptedScan, AsksOnlyForSelectedEnginesWhoseLibrariesAreThere) {
  struct Case {
    const wchar_t* engines;
    std::vector<std::wstring> present;
    uint32_t initFlags;
    const char* states[3];  // nd, qm, qh
  };
  const Case cases[] = {
      {L"--engines=all", {L"Nubrel.dll"}, ENGINE_ND, {"active", "absent", "absent"}},
      {L"--engines=qh,nd", {L"Nubrel.dll", L"QmScan.dll", L"HyCQSDK.dll", L"cloudcom2.dll"}, ENGINE_ND | ENGINE_QH,
       {"active", "off", "active"}},
      // The 360 engine needs its companion library too.
      {L"--engines=qm,qh", {L"QmScan.dll", L"HyCQSDK.dll"}, ENGINE_QM, {"off", "active", "absent"}},
  };
  data_.Write(L"a.txt", "a");
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.engines));
    for (const wchar_t* name : {L"Nubrel.dll", L"QmScan.dll", L"HyCQSDK.dll", L"cloudcom2.dll"}) {
      ::DeleteFileW(hub_.Sub(name).c_str());
    }
    PlaceEngineFiles(c.present);
    script_->initCalls = 0;
    const ScanOutcome run = Scan({L"--json", c.engines, data_.Path()});
    EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
    EXPECT_EQ(script_->initCalls, 1u);
    EXPECT_EQ(script_->initFlags, c.initFlags);
    const JsonRun parsed = ParseJsonRun(run);
    ASSERT_EQ(parsed.files.size(), 1u);
    const char* keys[3] = {"nd", "qm", "qh"};
    for (int e = 0; e < 3; ++e) {
      EXPECT_EQ(parsed.files[0]["engines"][keys[e]]["state"].asString(), c.states[e]) << keys[e];
      EXPECT_EQ(parsed.summary["engines"][keys[e]]["state"].asString(), c.states[e]) << keys[e];
    }
    EXPECT_TRUE(parsed.summary["errors"].empty());
  }
}

TEST_F(ScriptedScan, ReportsUnreadableFilesAndScansTheRest) {
  data_.Write(L"a.txt", "a");
  const std::wstring locked = data_.Write(L"b.locked", "b");
  data_.Write(L"c.txt", "c");
  VxUniqueFile holder(::CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(holder.IsValid());

  const ScanOutcome run = Scan({L"--json", data_.Path(), data_.Sub(L"missing")});
  EXPECT_EQ(run.exitCode, 2u) << "an unread file makes the scan incomplete";
  const JsonRun parsed = ParseJsonRun(run);
  ASSERT_EQ(parsed.files.size(), 4u);
  EXPECT_EQ(parsed.files[0]["status"].asString(), "scanned");
  EXPECT_EQ(parsed.files[1]["status"].asString(), "unreadable");
  EXPECT_EQ(parsed.files[1]["code"].asUInt(), 32u);
  EXPECT_EQ(parsed.files[2]["status"].asString(), "scanned");
  EXPECT_EQ(parsed.files[3]["status"].asString(), "unreadable");
  EXPECT_EQ(parsed.files[3]["code"].asUInt(), 2u);
  EXPECT_EQ(script_->itemsSeen, 3u) << "the two readable files and the canary";
  EXPECT_EQ(parsed.summary["unreadable"].asUInt(), 2u);

  // The same with a finding: a flagged file decides the status.
  script_->verdicts[0] = 5;
  EXPECT_EQ(Scan({data_.Path()}).exitCode, 1u);
}

TEST_F(ScriptedScan, PrintsATableWithASummaryByDefault) {
  data_.Write(L"clean.txt", "c");
  PlaceEngineFiles({});
  ::DeleteFileW(hub_.Sub(L"QmScan.dll").c_str());
  script_->verdicts[0] = 3;
  script_->verdicts[2] = 5;
  SetName(script_->names[2], L"Sus\x1b[31m");
  const ScanOutcome run = Scan({data_.Path()});
  EXPECT_EQ(run.exitCode, 1u) << run.err;
  const std::vector<std::string> lines = run.Lines();
  ASSERT_GE(lines.size(), 4u) << run.out;
  EXPECT_EQ(lines[0].find("Own cloud"), 0u);
  EXPECT_NE(lines[1].find("clean"), std::string::npos);
  EXPECT_NE(lines[1].find("absent"), std::string::npos);
  EXPECT_NE(lines[1].find("suspicious  Sus\\e[31m"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("clean.txt"), std::string::npos);
  EXPECT_NE(run.out.find("Tencent: absent (QmScan.dll is not beside the engine hub)"), std::string::npos);
  EXPECT_NE(run.out.find("360: 1 suspicious"), std::string::npos);
  EXPECT_NE(run.out.find("Flagged: 1 file"), std::string::npos);
}

// A batch that every engine failed arrives as "no answer" from each of them; one that an engine
// never looked at arrives as its bare "no verdict", just like files nobody knows, and only the
// canary's answer tells it apart. Neither is ever shown as an engine's "no verdict".
TEST_F(ScriptedScan, ABatchWhoseLookupsFailedIsNeverShownAsNoVerdict) {
  data_.Write(L"a.txt", "a");
  data_.Write(L"b.txt", "b");
  data_.Write(L"c.txt", "c");
  struct Case {
    const char* what;
    uint32_t queryMode;
    uint32_t ndVerdict;
  };
  const Case cases[] = {
      {"the hub answers false", Testing::kQueryAnswerFalse, 6},  // verdicts written, then discarded: 0
      {"the hub answers true with nothing", Testing::kQueryAnswer, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    script_->queryMode = c.queryMode;
    script_->verdicts[0] = c.ndVerdict;
    script_->verdicts[1] = 1;
    script_->verdicts[2] = 1;
    const ScanOutcome json = Scan({L"--json", L"--batch-size=2", data_.Path()});
    EXPECT_EQ(json.exitCode, 2u);
    const JsonRun parsed = ParseJsonRun(json);
    ASSERT_EQ(parsed.files.size(), 3u);
    for (const Json::Value& file : parsed.files) {
      EXPECT_EQ(file["status"].asString(), "no result");
      EXPECT_NE(file["error"].asString().find("every engine's lookup failed"), std::string::npos) << file;
    }
    EXPECT_TRUE(parsed.summary["nothingAnswered"].asBool());
    EXPECT_EQ(parsed.summary["engines"]["nd"]["failed"].asUInt(), 3u);
    EXPECT_EQ(parsed.summary["exit"].asInt(), 2);
    bool named = false;
    for (const Json::Value& error : parsed.summary["errors"]) {
      named = named || error.asString().find("Own cloud: the lookup failed for 3 files (2 batches") == 0;
    }
    EXPECT_TRUE(named) << parsed.summary;

    const ScanOutcome table = Scan({data_.Path()});
    EXPECT_EQ(table.exitCode, 2u);
    EXPECT_NE(table.out.find("Note: no engine gave a verdict for any file"), std::string::npos) << table.out;
    EXPECT_EQ(table.out.find("no verdict"), std::string::npos) << table.out;
  }

  // A name is an answer, even at "no verdict": the lookup was made.
  script_->queryMode = Testing::kQueryAnswer;
  script_->verdicts[0] = 1;
  script_->verdicts[1] = 3;
  script_->verdicts[2] = 3;
  SetName(script_->names[0], L"Named");
  const JsonRun named = ParseJsonRun(Scan({L"--json", data_.Path()}));
  EXPECT_FALSE(named.summary["nothingAnswered"].asBool());
  EXPECT_EQ(named.summary["engines"]["nd"]["failed"].asUInt(), 0u);
  EXPECT_EQ(named.summary["exit"].asInt(), 0);

  // One engine failed, the others answered: the files are scanned, that engine's cells say so.
  SetName(script_->names[0], L"");
  const JsonRun partial = ParseJsonRun(Scan({L"--json", data_.Path()}));
  ASSERT_EQ(partial.files.size(), 3u);
  for (const Json::Value& file : partial.files) {
    EXPECT_EQ(file["status"].asString(), "scanned");
    EXPECT_EQ(file["engines"]["nd"]["state"].asString(), "failed");
    EXPECT_FALSE(file["engines"]["nd"].isMember("word"));
    EXPECT_EQ(file["engines"]["qm"]["word"].asString(), "clean");
  }
  EXPECT_FALSE(partial.summary["nothingAnswered"].asBool());
  EXPECT_EQ(partial.summary["engines"]["nd"]["failed"].asUInt(), 3u);
  EXPECT_EQ(partial.summary["exit"].asInt(), 2);
  const ScanOutcome table = Scan({data_.Path()});
  EXPECT_NE(table.out.find("lookup failed"), std::string::npos) << table.out;
  EXPECT_EQ(table.out.find("Note:"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("Own cloud: lookup failed for 3 files"), std::string::npos) << table.out;
}

// What is listed and where: --quiet, -i, --log, --exclude, --max-filesize, --file-list and "-".
TEST_F(ScriptedScan, ListingOptionsChooseTheFilesAndTheLines) {
  data_.Write(L"keep.txt", "keep");
  data_.Write(L"big.bin", std::string(3000, 'b'));
  data_.Write(L"skip.tmp", "tmp");
  data_.Write(L"cache\\inner.txt", "inner");
  const std::wstring locked = data_.Write(L"locked.txt", "locked");
  VxUniqueFile holder(::CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(holder.IsValid());
  ScratchFolder elsewhere;
  const std::wstring list = elsewhere.Write(L"list.txt", ToUtf8(data_.Sub(L"keep.txt")) + "\r\n\n" +
                                                             ToUtf8(data_.Sub(L"big.bin")) + "\n");
  const std::wstring logPath = elsewhere.Sub(L"scan.log");

  // The whole folder with both filters: the excluded names are gone, the big file is skipped.
  JsonRun run = ParseJsonRun(Scan({L"--json", L"--exclude", L"*.TMP", L"--exclude=cache", L"--max-filesize=2K",
                                   L"--log", logPath, data_.Path()}));
  std::vector<std::string> seen;
  for (const Json::Value& file : run.files) seen.push_back(file["path"].asString() + "=" + file["status"].asString());
  const std::string folder = ToUtf8(FullPath(data_.Path())) + "\\";
  EXPECT_EQ(seen, (std::vector<std::string>{folder + "big.bin=skipped", folder + "keep.txt=scanned",
                                            folder + "locked.txt=unreadable"}));
  EXPECT_EQ(run.summary["excluded"].asUInt(), 2u);
  EXPECT_EQ(run.summary["skipped"].asUInt(), 1u);
  EXPECT_EQ(run.summary["exit"].asInt(), 2) << "the locked file";
  ScanOutcome logged;
  logged.out = Vx::Testing::FileContents(logPath);
  EXPECT_EQ(ParseJsonRun(logged).files.size(), 3u) << "the log has what standard output had";

  // -i lists only the flagged and the unreadable; --quiet nothing; the exit status stays.
  script_->verdicts[0] = 3;
  script_->verdicts[1] = 3;
  script_->verdicts[2] = 3;
  const ScanOutcome infected = Scan({L"-i", L"--exclude=*.tmp", L"--exclude=cache", data_.Path()});
  EXPECT_EQ(infected.exitCode, 2u);
  EXPECT_NE(infected.out.find("locked.txt"), std::string::npos) << infected.out;
  EXPECT_EQ(infected.out.find("keep.txt"), std::string::npos) << infected.out;
  EXPECT_NE(infected.out.find("Files: 3 listed"), std::string::npos) << infected.out;
  const ScanOutcome quiet = Scan({L"--quiet", data_.Path()});
  EXPECT_EQ(quiet.exitCode, 2u);
  EXPECT_TRUE(quiet.out.empty()) << quiet.out;

  // Paths from a list file and from standard input, beside one on the command line.
  const std::string input = ToUtf8(data_.Sub(L"skip.tmp")) + "\n";
  std::vector<std::wstring> arguments = {L"--no-progress", L"--engine=" + hubPath_, L"--json", L"--file-list", list,
                                         L"-", data_.Sub(L"cache")};
  run = ParseJsonRun(RunScan(arguments, 120000, &input));
  seen.clear();
  for (const Json::Value& file : run.files) seen.push_back(file["path"].asString());
  EXPECT_EQ(seen, (std::vector<std::string>{folder + "skip.tmp", folder + "cache\\inner.txt", folder + "keep.txt",
                                            folder + "big.bin"}))
      << "the command line's paths with standard input where the '-' stands, then the list";
}

// A closed standard output (the reader of a pipe went away) ends the scan at its first write,
// with the host stopped; JSON lines are written per batch, so that is after the first batch.
TEST_F(ScriptedScan, AClosedStandardOutputEndsTheScan) {
  for (int i = 0; i < 20; ++i) data_.Write(L"f" + std::to_wstring(i), "content " + std::to_string(i));
  const ScanOutcome run = RunScan({L"--no-progress", L"--engine=" + hubPath_, L"--json", L"--batch-size=1",
                                   data_.Path()},
                                  120000, nullptr, true);
  EXPECT_EQ(run.exitCode, 2u) << run.err;
  EXPECT_NE(run.err.find("standard output was closed"), std::string::npos) << run.err;
  EXPECT_LT(script_->queryCalls, 20u) << "the scan ended before its last batch";
  VxUniqueHandle host(::OpenProcess(SYNCHRONIZE, FALSE, script_->hostProcessId));
  if (host.IsValid()) EXPECT_EQ(::WaitForSingleObject(host.Get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
}

TEST_F(ScriptedScan, AHostThatCannotBindItsEngineIsReportedInWords) {
  data_.Write(L"a.txt", "a");
  const struct {
    const char* what;
    std::string hubBytes;
    uint32_t initMode;
  } cases[] = {
      {"not a library", "this is no DLL", Testing::kInitCreateHandle},
      {"no engine context", "", Testing::kInitLeaveHandleNull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.hubBytes.empty()) {
      hub_.Write(L"Tessark.dll", c.hubBytes);
    } else {
      ASSERT_TRUE(::CopyFileW((Vx::Testing::ProgramFolder() + L"ScriptedEngine.dll").c_str(), hubPath_.c_str(), FALSE));
    }
    script_->initMode = c.initMode;
    const ScanOutcome run = Scan({L"--json", data_.Path()});
    EXPECT_EQ(run.exitCode, 2u);
    EXPECT_NE(run.err.find("the scan host did not become ready"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("the engine library could not be bound"), std::string::npos) << run.err;
    const JsonRun parsed = ParseJsonRun(run);
    ASSERT_EQ(parsed.files.size(), 1u);
    EXPECT_EQ(parsed.files[0]["status"].asString(), "no result");
  }
}

TEST_F(ScriptedScan, RefusesToStartWithoutAnEngineOrWithBadOptions) {
  data_.Write(L"a.txt", "a");
  ::DeleteFileW(hub_.Sub(L"QmScan.dll").c_str());
  const ScanOutcome none = Scan({L"--engines=qm", data_.Path()});
  EXPECT_EQ(none.exitCode, 2u);
  EXPECT_NE(none.err.find("none of the selected engines"), std::string::npos) << none.err;
  EXPECT_EQ(script_->initCalls, 0u) << "no host is started without an engine";

  const ScanOutcome bad = Scan({L"--batch-size=0", data_.Path()});
  EXPECT_EQ(bad.exitCode, 2u);
  EXPECT_NE(bad.err.find("usage: scan"), std::string::npos);
  EXPECT_TRUE(bad.out.empty());

  const ScanOutcome help = RunScan({L"--help"});
  EXPECT_EQ(help.exitCode, 0u);
  EXPECT_NE(help.out.find("usage: scan"), std::string::npos);
  const ScanOutcome version = RunScan({L"--version"});
  EXPECT_EQ(version.exitCode, 0u);
  EXPECT_EQ(version.out, "scan " VX_EXPECTED_VERSION_TEXT "\n");

  // An engine hub that is not there, or a folder, is named as such, whatever is beside it.
  for (const std::wstring& hub : {hub_.Sub(L"missing.dll"), hub_.Path()}) {
    const ScanOutcome missing = RunScan({L"--no-progress", L"--engine=" + hub, data_.Path()});
    EXPECT_EQ(missing.exitCode, 2u);
    EXPECT_NE(missing.err.find("the engine hub " + ToUtf8(FullPath(hub)) + " does not exist"), std::string::npos)
        << missing.err;
    EXPECT_EQ(missing.err.find("none of the selected engines"), std::string::npos) << missing.err;
  }
}

}  // namespace
}  // namespace Scan
}  // namespace Vx
