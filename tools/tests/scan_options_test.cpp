/*
 * Checks how command-line arguments become a ScanOptions and which input is refused with a reason.
 * The tests call ParseOptions directly with argument lists that leave out the program name, then
 * read the filled options or the error text. One test takes its arguments from UsageText instead,
 * which ties the parser to the help that users see. Each parse that must start from defaults gets
 * a fresh ScanOptions.
 */
#include "tools/scan/scan_options.h"

#include <gtest/gtest.h>

#include <sstream>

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

// scripts/scan.sh checks options against the usage text before any build; the parser must take
// exactly what the text lists, with a value where the text shows one.
TEST(ScanOptions, TakesEveryOptionTheUsageTextLists) {
  std::istringstream text(UsageText());
  int listed = 0;
  for (std::string line; std::getline(text, line);) {
    // Option lines are known by their layout alone, two spaces and a dash, so a change to the
    // indent of the usage text would hide them from this loop.
    if (line.compare(0, 3, "  -") != 0) continue;
    // The names run up to the next double space. From "  -a, --bb=N  words" this keeps "-a,
    // --bb=N", which the loop below splits at ", " into "-a" and "--bb=N".
    std::string names = line.substr(2, line.find("  ", 2) - 2);
    size_t start = 0;
    for (;;) {
      const size_t comma = names.find(", ", start);
      const std::string name = names.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      const size_t equals = name.find('=');
      const std::wstring option(name.begin(), name.begin() + (equals == std::string::npos ? name.size() : equals));
      SCOPED_TRACE(name);
      std::vector<std::wstring> arguments = {option};
      if (equals != std::string::npos) {
        // A value each option can accept: --engines wants an engine name, and "7" serves both as a
        // number and as a file name.
        arguments.push_back(option == L"--engines" ? L"nd" : option == L"--max-filesize" ? L"1K" : L"7");
      }
      // Without a path most options would be refused for having nothing to scan. It also exposes a
      // flag that wrongly takes a value: that would swallow "path" and leave none.
      arguments.push_back(L"path");
      ScanOptions options;
      std::string error;
      EXPECT_TRUE(ParseOptions(arguments, &options, &error)) << error;
      if (equals != std::string::npos) {
        ScanOptions alone;
        EXPECT_FALSE(ParseOptions({option}, &alone, &error)) << "a value is needed";
      }
      ++listed;
      if (comma == std::string::npos) break;
      start = comma + 2;
    }
  }
  // Keeps the test from passing on nothing, should the layout change and no line match. Names are
  // counted, not lines, so a short and a long form add two.
  EXPECT_GE(listed, 20);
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
    const char* reasonPart;
  };
  // The reason must name the option at fault. The trailing comma in "nd," leaves an empty engine
  // name. 99999999999 does not fit in 32 bits, and 99999999999999G is about 1.07e23 bytes, beyond
  // 64 bits, so neither may wrap round to a value that looks valid. A flag given a value, such as
  // --json=yes, is treated as unknown.
  const Case cases[] = {
      {{}, "no file or folder"},
      {{L"--json"}, "no file or folder"},
      {{L"--engines=", L"x"}, "--engines"},
      {{L"--engines=nd,", L"x"}, "--engines"},
      {{L"--engines=av", L"x"}, "--engines"},
      {{L"--batch-size=0", L"x"}, "--batch-size"},
      {{L"--batch-size=10001", L"x"}, "--batch-size"},
      {{L"--batch-size=12a", L"x"}, "--batch-size"},
      {{L"--batch-size=-1", L"x"}, "--batch-size"},
      {{L"--batch-size=99999999999", L"x"}, "--batch-size"},
      {{L"--batch-timeout=0", L"x"}, "--batch-timeout"},
      {{L"--host=", L"x"}, "--host needs a value"},
      {{L"--log", L"x"}, "no file or folder"},  // "x" is the log; no path is left
      {{L"x", L"--exclude"}, "--exclude needs a value"},
      {{L"--max-filesize=0", L"x"}, "--max-filesize"},
      {{L"--max-filesize=12Q", L"x"}, "--max-filesize"},
      {{L"--max-filesize=99999999999999G", L"x"}, "--max-filesize"},
      {{L"--json=yes", L"x"}, "unknown option"},
      {{L"-x", L"x"}, "unknown option"},
      {{L"--verbose", L"x"}, "unknown option"},
  };
  for (const Case& c : cases) {
    ScanOptions options;
    std::string error;
    EXPECT_FALSE(ParseOptions(c.arguments, &options, &error)) << c.reasonPart;
    EXPECT_NE(error.find(c.reasonPart), std::string::npos) << error;
  }
  ScanOptions options;
  std::string error;
  // Help and version are requests of their own, so they are accepted without a path, unlike the
  // bare --json above.
  EXPECT_TRUE(ParseOptions({L"--help"}, &options, &error));
  EXPECT_TRUE(options.help);
  EXPECT_TRUE(ParseOptions({L"--version"}, &options, &error));
  EXPECT_TRUE(options.version);
}

}  // namespace
}  // namespace Scan
}  // namespace Vx
