#include "tools/scan/scan_options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <tuple>

#include "hub/scan_item.h"

namespace Vx {
namespace Scan {
namespace {

TEST(ScanOptions, AcceptsEveryOptionAndKeepsPathsInOrder) {
  ScanOptions options;
  std::string error;
  // Options and paths may be mixed, and engine names are accepted in either case. After "--"
  // everything is a path, even "--json"; options.json is true because of the earlier one.
  ASSERT_TRUE(ParseOptions({L"--engines=qh,ND", L"a", L"--batch-size=7", L"--json", L"--no-progress",
                            L"--host=C:\\h.exe", L"--engine=C:\\e.dll", L"--batch-timeout=9", L"--",
                            L"--json", L"-"},
                           &options, &error))
      << error;
  EXPECT_EQ(options.engineMask, static_cast<uint32_t>(ENGINE_QH | ENGINE_ND));
  EXPECT_EQ(options.batchSize, 7u);
  EXPECT_EQ(options.batchTimeoutSeconds, 9u);
  EXPECT_TRUE(options.json);
  EXPECT_EQ(options.progress, ProgressMode::kNever);
  EXPECT_EQ(options.hostPath, L"C:\\h.exe");
  EXPECT_EQ(options.enginePath, L"C:\\e.dll");
  const std::vector<std::wstring> paths = {L"a", L"--json", L"-"};
  EXPECT_EQ(options.paths, paths);
}

// Every option that takes a value takes it in both forms, with the same result.
TEST(ScanOptions, ValuesComeAfterAnEqualsSignOrAsTheNextArgument) {
  // The two lists must stay equal in meaning, since one set of expectations serves both. The
  // trailing "p" shows that the separate form takes exactly one argument as its value and leaves
  // the next alone.
  const std::vector<std::vector<std::wstring>> forms = {
      {L"--engines=nd", L"--batch-size=5", L"--batch-timeout=7", L"--log=l.txt", L"--exclude=*.tmp",
       L"--exclude=cache", L"--max-filesize=2M", L"--file-list=list.txt", L"--host=h.exe", L"--engine=e.dll", L"p"},
      {L"--engines", L"nd", L"--batch-size", L"5", L"--batch-timeout", L"7", L"--log", L"l.txt", L"--exclude",
       L"*.tmp", L"--exclude", L"cache", L"--max-filesize", L"2M", L"--file-list", L"list.txt", L"--host", L"h.exe",
       L"--engine", L"e.dll", L"p"},
  };
  for (const std::vector<std::wstring>& arguments : forms) {
    ScanOptions options;
    std::string error;
    ASSERT_TRUE(ParseOptions(arguments, &options, &error)) << error;
    EXPECT_EQ(options.engineMask, static_cast<uint32_t>(ENGINE_ND));
    EXPECT_EQ(options.batchSize, 5u);
    EXPECT_EQ(options.batchTimeoutSeconds, 7u);
    EXPECT_EQ(options.logPath, L"l.txt");
    // A repeated --exclude adds to the list in the order given; it does not replace the earlier
    // pattern.
    EXPECT_EQ(options.excludes, (std::vector<std::wstring>{L"*.tmp", L"cache"}));
    EXPECT_EQ(options.maxFileSize, 2u << 20);
    EXPECT_EQ(options.fileLists, std::vector<std::wstring>{L"list.txt"});
    EXPECT_EQ(options.hostPath, L"h.exe");
    EXPECT_EQ(options.enginePath, L"e.dll");
    EXPECT_EQ(options.paths, std::vector<std::wstring>{L"p"});
  }
  // Flags, and a file list alone is enough to scan.
  ScanOptions options;
  std::string error;
  // The "-" here is the value of --file-list although it starts with a dash, so it must not turn
  // up among the paths.
  ASSERT_TRUE(ParseOptions({L"-i", L"--quiet", L"--unix-paths", L"--file-list", L"-"}, &options, &error)) << error;
  EXPECT_TRUE(options.infectedOnly);
  EXPECT_TRUE(options.quiet);
  EXPECT_TRUE(options.unixPaths);
  EXPECT_TRUE(options.paths.empty());
  // Suffixes are powers of 1024 in either case: 3k is 3 * 1024 = 3072. Without a suffix the number
  // is in bytes.
  uint64_t bytes = 0;
  EXPECT_TRUE(ParseSize(L"10", &bytes));
  EXPECT_EQ(bytes, 10u);
  EXPECT_TRUE(ParseSize(L"3k", &bytes));
  EXPECT_EQ(bytes, 3072u);
  EXPECT_TRUE(ParseSize(L"1G", &bytes));
  EXPECT_EQ(bytes, 1ull << 30);
}

struct UsageOption {
  std::wstring name;
  bool takesValue;  // shown as --name=VALUE
};

// The options the usage text lists, as scripts/scan_options.sh reads them: "  -i, --infected ..."
// and "  --log=FILE ...", where a short name shares its long name's form.
std::vector<UsageOption> UsageOptions() {
  std::vector<UsageOption> listed;
  std::istringstream text(UsageText());
  for (std::string line; std::getline(text, line);) {
    if (line.compare(0, 3, "  -") != 0) continue;
    std::string form = line.substr(2);
    std::string shortName;
    if (form.size() > 4 && form[1] != '-' && form.compare(2, 2, ", ") == 0) {
      shortName = form.substr(0, 2);
      form = form.substr(4);
    }
    form = form.substr(0, form.find(' '));
    const size_t equals = form.find('=');
    const bool takesValue = equals != std::string::npos;
    const std::string name = form.substr(0, equals);
    listed.push_back({std::wstring(name.begin(), name.end()), takesValue});
    if (!shortName.empty()) listed.push_back({std::wstring(shortName.begin(), shortName.end()), takesValue});
  }
  return listed;
}

// scripts/scan.sh checks options against the usage text before any build; the parser must take
// exactly what the text lists, with a value where the text shows one.
TEST(ScanOptions, TakesEveryOptionTheUsageTextLists) {
  int listed = 0;
  for (const UsageOption& option : UsageOptions()) {
    SCOPED_TRACE(testing::PrintToString(option.name));
    std::vector<std::wstring> arguments = {option.name};
    if (option.takesValue) {
      arguments.push_back(option.name == L"--engines" ? L"nd" : option.name == L"--max-filesize" ? L"1K" : L"7");
    }
    arguments.push_back(L"path");
    ScanOptions options;
    std::string error;
    EXPECT_TRUE(ParseOptions(arguments, &options, &error)) << error;
    if (option.takesValue) {
      ScanOptions alone;
      EXPECT_FALSE(ParseOptions({option.name}, &alone, &error)) << "a value is needed";
    }
    ++listed;
  }
  EXPECT_GE(listed, 20);
}

// The usage text is the help and the list the scripts read: each option row is named there, in
// the same form, and each option it names is a row.
TEST(ScanOptions, OptionRowsAndTheUsageTextNameTheSameOptions) {
  const std::vector<UsageOption> listed = UsageOptions();
  auto inUsage = [&](const std::wstring& name, bool takesValue) {
    for (const UsageOption& option : listed) {
      if (option.name == name) return option.takesValue == takesValue;
    }
    return false;
  };
  for (const OptionRow& row : OptionRows()) {
    EXPECT_TRUE(inUsage(row.name, row.takesValue)) << testing::PrintToString(std::wstring(row.name));
    if (row.shortName) {
      EXPECT_TRUE(inUsage(row.shortName, row.takesValue)) << testing::PrintToString(std::wstring(row.shortName));
    }
  }
  for (const UsageOption& option : listed) {
    bool hasRow = false;
    for (const OptionRow& row : OptionRows()) {
      hasRow = hasRow || option.name == row.name || (row.shortName && option.name == row.shortName);
    }
    EXPECT_TRUE(hasRow) << testing::PrintToString(option.name);
  }
}

TEST(ScanOptions, DefaultsAskAllThreeEngines) {
  ScanOptions options;
  std::string error;
  ASSERT_TRUE(ParseOptions({L"x"}, &options, &error));
  EXPECT_EQ(options.engineMask, static_cast<uint32_t>(ENGINE_QM | ENGINE_QH | ENGINE_ND));
  EXPECT_EQ(options.batchSize, 100u);
  EXPECT_FALSE(options.json);
  EXPECT_EQ(options.progress, ProgressMode::kAuto);
}

TEST(ScanOptions, RefusesBadInputWithAReason) {
  struct Case {
    std::vector<std::wstring> arguments;
    const char* reason;
  };
  const Case cases[] = {
      {{}, "no file or folder to scan"},
      {{L"--json"}, "no file or folder to scan"},
      {{L"--engines=", L"x"}, "--engines takes a comma-separated list of nd, qm, qh or all, not \"\""},
      {{L"--engines=nd,", L"x"}, "--engines takes a comma-separated list of nd, qm, qh or all, not \"nd,\""},
      {{L"--engines=av", L"x"}, "--engines takes a comma-separated list of nd, qm, qh or all, not \"av\""},
      {{L"--engines=\u00e4", L"x"}, "--engines takes a comma-separated list of nd, qm, qh or all, not \"\xC3\xA4\""},
      {{L"--batch-size=0", L"x"}, "--batch-size takes a number from 1 to 10000, not \"0\""},
      {{L"--batch-size=10001", L"x"}, "--batch-size takes a number from 1 to 10000, not \"10001\""},
      {{L"--batch-size=12a", L"x"}, "--batch-size takes a number from 1 to 10000, not \"12a\""},
      {{L"--batch-size=-1", L"x"}, "--batch-size takes a number from 1 to 10000, not \"-1\""},
      {{L"--batch-size=99999999999", L"x"}, "--batch-size takes a number from 1 to 10000, not \"99999999999\""},
      // An empty next argument is a value all the same, held to the option's rule.
      {{L"--batch-size", L"", L"x"}, "--batch-size takes a number from 1 to 10000, not \"\""},
      {{L"--batch-timeout=0", L"x"}, "--batch-timeout takes a number of seconds from 1 to 86400, not \"0\""},
      {{L"--batch-timeout=86401", L"x"}, "--batch-timeout takes a number of seconds from 1 to 86400, not \"86401\""},
      {{L"--host=", L"x"}, "--host needs a value"},
      {{L"--engine=", L"x"}, "--engine needs a value"},
      {{L"--log=", L"x"}, "--log needs a value"},
      {{L"--file-list="}, "--file-list needs a value"},
      {{L"--exclude", L"", L"x"}, "--exclude needs a value"},
      {{L"--log", L"x"}, "no file or folder to scan"},  // "x" is the log; no path is left
      {{L"x", L"--exclude"}, "--exclude needs a value"},
      {{L"x", L"--engines"}, "--engines needs a value"},
      {{L"--max-filesize=0", L"x"}, "--max-filesize takes a size in bytes with an optional K, M or G, not \"0\""},
      {{L"--max-filesize=12Q", L"x"}, "--max-filesize takes a size in bytes with an optional K, M or G, not \"12Q\""},
      {{L"--max-filesize=99999999999999G", L"x"},
       "--max-filesize takes a size in bytes with an optional K, M or G, not \"99999999999999G\""},
      {{L"--json=yes", L"x"}, "unknown option \"--json=yes\""},
      {{L"--help=x"}, "unknown option \"--help=x\""},
      {{L"-i=x", L"x"}, "unknown option \"-i=x\""},
      {{L"--=x", L"x"}, "unknown option \"--=x\""},
      {{L"-x", L"x"}, "unknown option \"-x\""},
      {{L"--verbose", L"x"}, "unknown option \"--verbose\""},
      {{L"--verbose=1", L"x"}, "unknown option \"--verbose=1\""},
      {{L"--JSON", L"x"}, "unknown option \"--JSON\""},
      {{L"-json", L"x"}, "unknown option \"-json\""},
      {{L"--i", L"x"}, "unknown option \"--i\""},
      // The first fault is the one named.
      {{L"--batch-size=0", L"--verbose"}, "--batch-size takes a number from 1 to 10000, not \"0\""},
      {{L"--verbose", L"--batch-size=0"}, "unknown option \"--verbose\""},
  };
  for (const Case& c : cases) {
    ScanOptions options;
    std::string error;
    EXPECT_FALSE(ParseOptions(c.arguments, &options, &error)) << c.reason;
    EXPECT_EQ(error, c.reason);
  }
  ScanOptions options;
  std::string error;
  EXPECT_TRUE(ParseOptions({L"--help"}, &options, &error));
  EXPECT_TRUE(options.help);
  EXPECT_TRUE(ParseOptions({L"--version"}, &options, &error));
  EXPECT_TRUE(options.version);
}

// Every field, so that each case also shows what its options leave alone.
auto Fields(const ScanOptions& o) {
  return std::tie(o.paths, o.engineMask, o.batchSize, o.batchTimeoutSeconds, o.json, o.help, o.version,
                  o.infectedOnly, o.quiet, o.unixPaths, o.logPath, o.excludes, o.maxFileSize, o.fileLists,
                  o.progress, o.hostPath, o.enginePath);
}

TEST(ScanOptions, EachCommandLineSetsExactlyItsFields) {
  struct Case {
    const char* name;
    std::vector<std::wstring> arguments;
    void (*expect)(ScanOptions& defaults);
  };
  const Case cases[] = {
      {"-h", {L"-h"}, [](ScanOptions& o) { o.help = true; }},
      {"-V", {L"-V"}, [](ScanOptions& o) { o.version = true; }},
      {"--infected and --progress",
       {L"--infected", L"--progress", L"x"},
       [](ScanOptions& o) {
         o.infectedOnly = true;
         o.progress = ProgressMode::kAlways;
         o.paths = {L"x"};
       }},
      {"the last progress option wins",
       {L"--progress", L"--no-progress", L"x"},
       [](ScanOptions& o) {
         o.progress = ProgressMode::kNever;
         o.paths = {L"x"};
       }},
      {"the last progress option wins, the other way round",
       {L"--no-progress", L"--progress", L"x"},
       [](ScanOptions& o) {
         o.progress = ProgressMode::kAlways;
         o.paths = {L"x"};
       }},
      {"a later value replaces an earlier one",
       {L"--engines=qm", L"--engines", L"qh", L"--batch-size=5", L"--batch-size=6", L"--batch-timeout=3",
        L"--batch-timeout", L"4", L"--log=a", L"--log=b", L"--max-filesize=1K", L"--max-filesize=2",
        L"--host=a", L"--host=b", L"--engine=a", L"--engine", L"b", L"x"},
       [](ScanOptions& o) {
         o.engineMask = ENGINE_QH;
         o.batchSize = 6;
         o.batchTimeoutSeconds = 4;
         o.logPath = L"b";
         o.maxFileSize = 2;
         o.hostPath = L"b";
         o.enginePath = L"b";
         o.paths = {L"x"};
       }},
      {"file lists and excludes add up in order",
       {L"--file-list=a", L"--exclude", L"c", L"--file-list", L"b", L"--exclude=d"},
       [](ScanOptions& o) {
         o.fileLists = {L"a", L"b"};
         o.excludes = {L"c", L"d"};
       }},
      {"the next argument is the value whatever it looks like",
       {L"--log", L"--json", L"--exclude", L"--", L"--host", L"-", L"--engine", L"-i", L"x"},
       [](ScanOptions& o) {
         o.logPath = L"--json";
         o.excludes = {L"--"};
         o.hostPath = L"-";
         o.enginePath = L"-i";
         o.paths = {L"x"};
       }},
      {"a value keeps its own equals signs",
       {L"--log=a=b", L"--exclude", L"c=d", L"x"},
       [](ScanOptions& o) {
         o.logPath = L"a=b";
         o.excludes = {L"c=d"};
         o.paths = {L"x"};
       }},
      {"an empty argument and a lone dash are paths", {L"", L"-"}, [](ScanOptions& o) { o.paths = {L"", L"-"}; }},
      {"after -- every argument is a path",
       {L"a", L"--", L"--", L"-i", L"--log", L"--json=1"},
       [](ScanOptions& o) { o.paths = {L"a", L"--", L"-i", L"--log", L"--json=1"}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanOptions options;
    std::string error;
    ASSERT_TRUE(ParseOptions(c.arguments, &options, &error)) << error;
    ScanOptions expected;
    c.expect(expected);
    EXPECT_EQ(Fields(options), Fields(expected));
  }
}

}  // namespace
}  // namespace Scan
}  // namespace Vx
