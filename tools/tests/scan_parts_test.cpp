// Small parts of the scan command: the --exclude globs, the JSON text writer (key order, escapes)
// and the canary's judgement.
#include <gtest/gtest.h>
#include <json/json.h>

#include <sstream>

#include "tools/scan/json_text.h"
#include "tools/scan/lookup_canary.h"
#include "tools/scan/name_glob.h"
#include "tools/scan/report_format.h"
#include "tools/scan/stop_request.h"

namespace Vx {
namespace Scan {
namespace {

TEST(NameGlob, MatchesOneNameWithoutRegardToCase) {
  struct Case {
    const wchar_t* pattern;
    const wchar_t* name;
    bool matches;
  };
  // An asterisk stands for any run of characters, even none, so it matches the empty name and
  // "**x" matches "x". A question mark needs exactly one character and fails on the empty name.
  // The last case has many asterisks and no "b" in the name, so a matcher that tried every split
  // between the asterisks would do a great deal of work before answering false.
  const Case cases[] = {
      {L"*.tmp", L"a.tmp", true},     {L"*.tmp", L"A.TMP", true},    {L"*.tmp", L"a.tmpx", false},
      {L"cache", L"cache", true},     {L"cache", L"cache2", false},  {L"c?che", L"cAche", true},
      {L"*", L"", true},              {L"?", L"", false},            {L"a*b*c", L"aXbYbZc", true},
      {L"a*b*c", L"aXbYbZ", false},   {L"**x", L"x", true},          {L"*a*a*a*a*a*b", L"aaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  for (const Case& c : cases) EXPECT_EQ(GlobMatches(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
}

// The first path is the folder given to the scan, the second a path under it. Below C:\data, the
// path C:\data\cache\x.bin leaves the names "cache" and "x.bin", and one matching name is enough,
// whether it is a folder on the way or the last name.
TEST(NameGlob, LooksOnlyAtNamesBelowTheGivenFolder) {
  const std::vector<std::wstring> cache = {L"cache"};
  EXPECT_TRUE(ExcludedBelow(L"C:\\data", L"C:\\data\\cache\\x.bin", cache));
  EXPECT_TRUE(ExcludedBelow(L"C:\\data", L"C:\\data\\sub\\cache", cache));
  EXPECT_FALSE(ExcludedBelow(L"C:\\cache", L"C:\\cache\\x.bin", cache)) << "the named folder itself is scanned";
  // A pattern must cover a whole name: "cache" is only the start of "cache2".
  EXPECT_FALSE(ExcludedBelow(L"C:\\data", L"C:\\data\\cache2\\x.bin", cache));
  EXPECT_FALSE(ExcludedBelow(L"C:\\data", L"C:\\data\\x.bin", {}));
}

TEST(JsonText, KeepsKeysInTheirOrderAndEscapesEverythingJsonNeeds) {
  JsonObjectText inner;
  inner.Number("z", 1);
  JsonObjectText line;
  line.String("type", "file");
  // The length 11 counts the bytes after unescaping, the two-byte UTF-8 letter at the end
  // included. It must change together with the literal, or the string is cut short or reads past
  // it.
  line.String("path", std::string("a\"b\\c\nd\x01\x7f\xc3\xa9", 11));
  line.Bool("flagged", false);
  line.Object("engines", inner);
  line.Integer("exit", -1);
  const std::string text = line.Text();
  EXPECT_EQ(text, "{\"type\":\"file\",\"path\":\"a\\\"b\\\\c\\nd\\u0001\\u007f\xc3\xa9\",\"flagged\":false,"
                  "\"engines\":{\"z\":1},\"exit\":-1}");
  // Reading the text back with a separate parser shows that it is valid JSON and that the escapes
  // restore the original bytes.
  Json::Value parsed;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in(text);
  ASSERT_TRUE(Json::parseFromStream(builder, in, &parsed, &errors)) << errors;
  EXPECT_EQ(parsed["path"].asString(), std::string("a\"b\\c\nd\x01\x7f\xc3\xa9", 11));
}

TEST(JsonLines, KeysComeInTheDocumentedOrder) {
  EngineColumn engines[kEngineCount];
  engines[0].state = EngineState::kActive;
  engines[1].state = EngineState::kAbsent;
  // The absent engine is given a file name so that its entry has a "missing" key, expected between
  // "qm" and "qh".
  engines[1].missingFile = L"QmScan.dll";
  FileRecord record;
  record.path = L"C:\\x";
  record.status = FileStatus::kScanned;
  record.hasDigest = true;
  record.answers[0] = {6, L"T"};
  const std::string line = FormatJsonLine(record, engines);
  const char* keys[] = {"\"type\"", "\"path\"", "\"status\"", "\"size\"", "\"md5\"", "\"flagged\"", "\"engines\"",
                        "\"nd\"", "\"state\"", "\"verdict\"", "\"word\"", "\"name\"", "\"qm\"", "\"missing\"", "\"qh\""};
  // Each search starts where the previous key was found, so a key that stands only earlier in the
  // line gives npos. Extra keys between the listed ones go unnoticed.
  size_t at = 0;
  for (const char* key : keys) {
    const size_t found = line.find(key, at);
    ASSERT_NE(found, std::string::npos) << key << " after " << at << " in " << line;
    at = found;
  }
  ScanSummary summary;
  summary.engines[0].state = EngineState::kActive;
  const std::string total = FormatSummaryJson(summary, 0);
  at = 0;
  for (const char* key : {"\"type\"", "\"files\"", "\"scanned\"", "\"unreadable\"", "\"noResult\"", "\"notScanned\"",
                          "\"skipped\"", "\"excluded\"", "\"unanswered\"", "\"flagged\"", "\"nothingAnswered\"",
                          "\"seconds\"", "\"exit\"", "\"engines\"", "\"counts\"", "\"failed\"", "\"errors\""}) {
    const size_t found = total.find(key, at);
    ASSERT_NE(found, std::string::npos) << key << " in " << total;
    at = found;
  }
}

TEST(LookupCanary, AVerdictOrANameShowsALookupThatWasMade) {
  struct Case {
    uint32_t verdict;
    const wchar_t* name;
    bool answered;
  };
  // Verdict 0 is no answer even with a name, verdict 1 counts only with a name, and 3, 6 and 9
  // count without one.
  const Case cases[] = {{0, L"", false}, {0, L"X", false}, {1, L"", false}, {1, L"X", true},
                        {3, L"", true},  {6, L"", true},   {9, L"", true}};
  for (const Case& c : cases) EXPECT_EQ(CanaryAnswered(c.verdict, c.name), c.answered) << c.verdict;
}

}  // namespace
// The note is consulted first and the console event decides when the note gives no known name:
// "SIGTERM" wins over CTRL_C_EVENT, but an empty note with CTRL_BREAK_EVENT gives "Ctrl-Break". A
// trailing newline is accepted, other trailing text is not.
TEST(StopRequest, TheSummaryNamesWhatStoppedTheScan) {
  struct Case {
    const char* note;
    DWORD event;
    const char* words;
  } cases[] = {
      {"SIGTERM\n", CTRL_C_EVENT, "SIGTERM"},
      {"SIGHUP", CTRL_C_EVENT, "SIGHUP"},
      {"SIGINT\n", CTRL_C_EVENT, "Ctrl-C"},
      {"", CTRL_C_EVENT, "Ctrl-C"},
      {"", CTRL_BREAK_EVENT, "Ctrl-Break"},
      {"", CTRL_CLOSE_EVENT, "its console was closed"},
      // Only a known signal's name is taken from the note.
      {"SIGTERM and more", CTRL_BREAK_EVENT, "Ctrl-Break"},
      {"\x1b[2J", CTRL_C_EVENT, "Ctrl-C"},
  };
  for (const Case& c : cases) EXPECT_EQ(StopCauseWords(c.note, c.event), c.words) << c.note;
}

}  // namespace Scan
}  // namespace Vx
