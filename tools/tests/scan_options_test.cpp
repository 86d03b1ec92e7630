#include "tools/scan/scan_options.h"

#include <gtest/gtest.h>

#include "hub/scan_item.h"

namespace Vx {
namespace Scan {
namespace {

TEST(ScanOptions, AcceptsEveryOptionAndKeepsPathsInOrder) {
  ScanOptions options;
  std::string error;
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
      {{L"--host=", L"x"}, "unknown option"},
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
  EXPECT_TRUE(ParseOptions({L"--help"}, &options, &error));
  EXPECT_TRUE(options.help);
}

}  // namespace
}  // namespace Scan
}  // namespace Vx
