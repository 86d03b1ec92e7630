#include "tools/scan/report_format.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tools/tests/scan_test_files.h"
#include "tools/scan/progress_bar.h"
#include "tools/scan/win_text.h"

namespace Vx {
namespace Scan {
namespace {

// Holds each line to the framing that readers of line-based JSON rely on: the first line break
// must also be the last character, so a break inside a value has to be escaped. The checks are
// EXPECT because GoogleTest's ASSERT macros need a function that returns void.
Json::Value Parse(const std::string& line) {
  EXPECT_FALSE(line.empty());
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "one object per line";
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in(line);
  EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors;
  return value;
}

// One engine in each of three states, so that a single formatted record shows how active, absent
// and off differ. Tests rely on these positions: only index 0 is active, so only its verdict may
// affect the outcome.
struct Fixture {
  EngineColumn engines[kEngineCount];
  Fixture() {
    engines[0].state = EngineState::kActive;
    engines[1].state = EngineState::kAbsent;
    engines[1].missingFile = L"QmScan.dll";
    engines[2].state = EngineState::kOff;
  }
};

// Fills in the verdict and name of the active engine only; a test that wants another column filled
// sets it afterwards.
FileRecord Scanned(const std::wstring& path, uint32_t nd, const std::wstring& name) {
  FileRecord record;
  record.path = path;
  record.status = FileStatus::kScanned;
  record.hasDigest = true;
  // Gives the bytes 00, 11, 22 up to ff (15 * 17 = 255), so a swapped or dropped byte, or a lost
  // leading zero, shows up in the hex text.
  for (int i = 0; i < 16; ++i) record.digest[i] = static_cast<uint8_t>(i * 17);
  record.size = 68;
  record.answers[0] = {nd, name};
  return record;
}

TEST(JsonLines, ParseBackWithEveryField) {
  Fixture f;
  // A path with a quote, a backslash, line breaks of every kind and non-ASCII text must survive the
  // round trip, on one line for any reader that splits lines.
  const std::wstring path = L"C:\\t\\\"odd\"\n\x00e9\x4e2d\x0085\x2028.bin";
  const std::string line = FormatJsonLine(Scanned(path, 6, L"EICAR-Test-File"), f.engines);
  EXPECT_EQ(line.find("\xC2\x85"), std::string::npos);
  EXPECT_EQ(line.find("\xE2\x80\xA8"), std::string::npos);
  const Json::Value file = Parse(line);
  EXPECT_EQ(file["type"].asString(), "file");
  EXPECT_EQ(FromUtf8(file["path"].asString()), path);
  EXPECT_EQ(file["status"].asString(), "scanned");
  EXPECT_EQ(file["size"].asUInt64(), 68u);
  EXPECT_EQ(file["md5"].asString(), "00112233445566778899aabbccddeeff");
  EXPECT_TRUE(file["flagged"].asBool());
  EXPECT_EQ(file["engines"]["nd"]["state"].asString(), "active");
  EXPECT_EQ(file["engines"]["nd"]["verdict"].asUInt(), 6u);
  EXPECT_EQ(file["engines"]["nd"]["word"].asString(), "malicious");
  EXPECT_EQ(file["engines"]["nd"]["name"].asString(), "EICAR-Test-File");
  EXPECT_EQ(file["engines"]["qm"]["state"].asString(), "absent");
  EXPECT_EQ(file["engines"]["qm"]["missing"].asString(), "QmScan.dll");
  EXPECT_FALSE(file["engines"]["qm"].isMember("verdict"));
  EXPECT_EQ(file["engines"]["qh"]["state"].asString(), "off");

  FileRecord unreadable;
  unreadable.path = L"C:\\locked";
  unreadable.status = FileStatus::kUnreadable;
  unreadable.error = ERROR_SHARING_VIOLATION;
  const Json::Value bad = Parse(FormatJsonLine(unreadable, f.engines));
  EXPECT_EQ(bad["status"].asString(), "unreadable");
  EXPECT_EQ(bad["code"].asUInt(), 32u);
  EXPECT_EQ(bad["error"].asString(), "another program holds it open without sharing it");
  EXPECT_FALSE(bad.isMember("md5"));
  EXPECT_FALSE(bad.isMember("engines"));
}

// Only the two upper levels count as found; an absent or unselected engine never does.
TEST(JsonLines, FlaggedFollowsTheActiveEnginesUpperLevels) {
  Fixture f;
  // The qm column holds 6 wherever nd is below the flagged levels, so a formatter that looked at
  // the absent engine would flag those rows. With nd at 5 or 6 it holds 1, so the flag can come
  // from nd alone.
  const struct {
    uint32_t nd;
    uint32_t qm;
    bool flagged;
  } cases[] = {{0, 6, false}, {1, 6, false}, {3, 6, false}, {4, 5, false}, {5, 1, true}, {6, 1, true}};
  for (const auto& c : cases) {
    FileRecord record = Scanned(L"C:\\x", c.nd, L"");
    record.answers[1].verdict = c.qm;  // the absent engine's column
    EXPECT_EQ(Parse(FormatJsonLine(record, f.engines))["flagged"].asBool(), c.flagged) << c.nd;
  }
}

TEST(Table, NoHeaderWhenNoFileHasALine) {
  Fixture f;
  FileRecord stopped;
  stopped.path = L"C:\\not-reached";
  stopped.status = FileStatus::kStopped;
  EXPECT_EQ(FormatTable({}, f.engines), "");
  EXPECT_EQ(FormatTable({stopped, stopped}, f.engines), "");
  const std::string table = FormatTable({stopped, Scanned(L"C:\\x", 6, L"Evil")}, f.engines);
  EXPECT_EQ(table.find("Own cloud"), 0u) << table;
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 2) << table;
}

TEST(Table, AlignsColumnsAndNeverPassesControlCharacters) {
  Fixture f;
  std::vector<FileRecord> records;
  records.push_back(Scanned(L"C:\\a\x1b[2Jb", 6, L"Evil\x1b]0;title\x07Name"));
  records.push_back(Scanned(L"C:\\clean", 3, L""));
  FileRecord unreadable;
  unreadable.path = L"C:\\locked";
  unreadable.status = FileStatus::kUnreadable;
  unreadable.error = ERROR_ACCESS_DENIED;
  records.push_back(unreadable);
  const std::string table = FormatTable(records, f.engines);
  for (char c : table) {
    if (c != '\n') {
      EXPECT_GE(static_cast<unsigned char>(c), 0x20) << "control character in the table";
    }
  }
  std::vector<std::string> lines;
  std::istringstream in(table);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u);
  // The file column starts at the same place in the header and in every scanned line.
  const size_t fileColumn = lines[0].find("File");
  EXPECT_EQ(lines[1].find("C:\\a"), fileColumn);
  EXPECT_EQ(lines[2].find("C:\\clean"), fileColumn);
  EXPECT_NE(lines[1].find("malicious  Evil\\e]0;title\\x07Name"), std::string::npos);
  EXPECT_NE(lines[1].find("C:\\a\\e[2Jb"), std::string::npos);
  EXPECT_NE(lines[1].find("absent"), std::string::npos);
  EXPECT_EQ(lines[2].find("clean"), 0u);
  EXPECT_NE(lines[3].find("not read: "), std::string::npos);
  EXPECT_NE(lines[3].find("C:\\locked"), std::string::npos);
}

TEST(Summary, CountsOnlyActiveEnginesAndChoosesTheExitStatus) {
  struct Case {
    const char* what;
    std::vector<FileRecord> records;
    bool hostError;
    int status;
  };
  FileRecord unreadable;
  unreadable.status = FileStatus::kUnreadable;
  unreadable.error = 5;
  FileRecord noResult;
  noResult.status = FileStatus::kNoResult;
  // The status is 1 when something was flagged, otherwise 2 when a file or the host failed,
  // otherwise 0. A flagged file beside an unreadable one and a host error therefore still gives 1.
  // Verdict 0 from an active engine counts as a missing answer, so that record gives 2 although
  // its status is scanned.
  const std::vector<Case> cases = {
      {"clean", {Scanned(L"a", 3, L""), Scanned(L"b", 1, L"")}, false, 0},
      {"grey is not a finding", {Scanned(L"a", 4, L"")}, false, 0},
      {"suspicious", {Scanned(L"a", 5, L"x")}, false, 1},
      {"flagged wins over errors", {Scanned(L"a", 6, L"x"), unreadable}, true, 1},
      {"unreadable", {Scanned(L"a", 3, L""), unreadable}, false, 2},
      {"no result", {noResult}, false, 2},
      {"engine without answer", {Scanned(L"a", 0, L"")}, false, 2},
      {"host error", {}, true, 2},
      {"nothing to scan", {}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScanSummary summary;
    Fixture f;
    for (int e = 0; e < kEngineCount; ++e) summary.engines[e] = f.engines[e];
    for (const FileRecord& r : c.records) CountRecord(r, &summary);
    if (c.hostError) summary.errors.push_back("the host failed");
    EXPECT_EQ(ExitStatus(summary), c.status);
    const Json::Value json = Parse(FormatSummaryJson(summary, ExitStatus(summary)));
    EXPECT_EQ(json["type"].asString(), "summary");
    // Unreadable files and files without a result are part of the total.
    EXPECT_EQ(json["files"].asUInt(), c.records.size());
    EXPECT_EQ(json["exit"].asInt(), c.status);
    EXPECT_EQ(json["engines"]["qm"]["state"].asString(), "absent");
    EXPECT_FALSE(json["engines"]["qm"].isMember("counts"));
  }
}

TEST(Summary, TellsCountsPerEngineInWords) {
  ScanSummary summary;
  Fixture f;
  for (int e = 0; e < kEngineCount; ++e) summary.engines[e] = f.engines[e];
  // All five records share the path "a" and still count as five files: counting does not merge
  // equal paths. Verdicts 6, 6, 3, 1, 0 give the 2, 1, 1 and 1 expected below.
  for (uint32_t v : {6u, 6u, 3u, 1u, 0u}) CountRecord(Scanned(L"a", v, L""), &summary);
  const std::string text = FormatSummaryText(summary);
  EXPECT_NE(text.find("Own cloud: 2 malicious, 1 clean, 1 no verdict, 1 no answer\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Tencent: absent (QmScan.dll"), std::string::npos) << text;
  EXPECT_NE(text.find("360: not selected"), std::string::npos) << text;
  EXPECT_NE(text.find("Flagged: 2 files"), std::string::npos) << text;
  EXPECT_NE(text.find("1 file left without an answer"), std::string::npos) << text;
}

// Every code of the scale and the ones beside it, in a file's JSON line and in the summary's text
// and JSON counts; code 2 and codes above the scale keep slots of their own.
TEST(Summary, NamesEveryVerdictCodeInEachForm) {
  struct Case {
    uint32_t verdict;
    const char* fileWord;
    const char* countWord;
  };
  const Case cases[] = {{0, "no answer", "no answer"},    {1, "no verdict", "no verdict"}, {2, "code 2", "code 2"},
                        {3, "clean", "clean"},            {4, "grey", "grey"},             {5, "suspicious", "suspicious"},
                        {6, "malicious", "malicious"},    {7, "code 7", "other codes"},    {4000000000u, "code 4000000000", "other codes"}};
  Fixture f;
  for (const Case& c : cases) {
    const FileRecord record = Scanned(L"a", c.verdict, L"");
    EXPECT_EQ(Parse(FormatJsonLine(record, f.engines))["engines"]["nd"]["word"].asString(), c.fileWord);
    ScanSummary summary;
    for (int e = 0; e < kEngineCount; ++e) summary.engines[e] = f.engines[e];
    CountRecord(record, &summary);
    const std::string text = FormatSummaryText(summary);
    EXPECT_NE(text.find(std::string("Own cloud: 1 ") + c.countWord + "\n"), std::string::npos) << text;
    const Json::Value counts = Parse(FormatSummaryJson(summary, 0))["engines"]["nd"]["counts"];
    EXPECT_EQ(counts.getMemberNames(), std::vector<std::string>{c.countWord}) << c.verdict;
    EXPECT_EQ(counts[c.countWord].asUInt(), 1u) << c.verdict;
  }
}

TEST(ProgressLine, KeepsItsWidthAndTracksFilesAndBytes) {
  struct Case {
    Progress progress;
    const char* percent;
  };
  // The fields are files done, files in all, bytes done and bytes in all. The expected figures fit
  // the mean of the two shares, rounded down: no file of 1 and 3 of 4 GiB give (0 + 75) / 2 = 37.
  // Nothing to do counts as finished, which also covers division by zero.
  const Case cases[] = {
      {{0, 0, 0, 0}, "100%"},
      {{0, 10, 0, 1000}, "  0%"},
      {{5, 10, 500, 1000}, " 50%"},
      {{0, 1, 3u << 30, 4ull << 30}, " 37%"},
      {{10, 10, 1000, 1000}, "100%"},
      {{12, 10, 2000, 1000}, "100%"},  // never beyond the end
  };
  for (const Case& c : cases) {
    const std::string line = RenderProgress(c.progress, 78);
    EXPECT_EQ(line.size(), 78u) << line;
    EXPECT_NE(line.find(c.percent), std::string::npos) << line;
  }
  EXPECT_NE(RenderProgress({3, 7, 3u << 30, 4ull << 30}, 78).find("3/7 files  3.0 GiB"), std::string::npos);
  // Work with no bytes in it, and a width too small for the text: the line is still exactly as
  // wide as asked.
  EXPECT_EQ(RenderProgress({1, 2, 0, 0}, 10).size(), 10u);
}

// MissingEngineFile gives the bare name of the first library not found, or an empty string once
// all are present. Index 2 needs two libraries, so adding HyCQSDK.dll only moves the answer on to
// cloudcom2.dll. The files hold just "x", so presence is what counts here, not whether they load.
TEST(EngineFiles, AnEngineIsAbsentUntilEveryLibraryItNeedsIsThere) {
  ScratchFolder folder;
  const std::wstring dir = FullPath(folder.Path()) + L"\\";
  EXPECT_EQ(MissingEngineFile(dir, 0), L"Nubrel.dll");
  EXPECT_EQ(MissingEngineFile(dir, 2), L"HyCQSDK.dll");
  folder.Write(L"Nubrel.dll", "x");
  folder.Write(L"HyCQSDK.dll", "x");
  folder.Folder(L"QmScan.dll");  // a folder of that name is no library
  EXPECT_EQ(MissingEngineFile(dir, 0), L"");
  EXPECT_EQ(MissingEngineFile(dir, 1), L"QmScan.dll");
  EXPECT_EQ(MissingEngineFile(dir, 2), L"cloudcom2.dll");
  folder.Write(L"cloudcom2.dll", "x");
  EXPECT_EQ(MissingEngineFile(dir, 2), L"");
}

}  // namespace
}  // namespace Scan
}  // namespace Vx
