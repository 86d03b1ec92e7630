// The real Tessark.dll, loaded from a folder where the stand-in Nubrel.dll sits beside it, driven
// through its five exports only.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <future>
#include <string>
#include <vector>

#include "foundation/get_function.h"
#include "foundation/scoped_handle.h"
#include "hub/scan_item.h"
#include "testing/stand_in_nubrel/stand_in_folder.h"
#include "testing/test_support/hex_text.h"

namespace {

using Vx::ENGINE_ND;
using Vx::ENGINE_QH;
using Vx::ENGINE_QM;
using Vx::ScanItem;
using Vx::Testing::Nd::Folder;

// Start value for the out handle where InitQuery must fail. Starting from null would not show
// whether a failing call had written null; this value is only compared, never dereferenced.
void* const kUntouchedHandle = reinterpret_cast<void*>(0x5A5A5A5A);

// The hub module and its exports, bound by their plain names.
class LoadedHub {
 public:
  explicit LoadedHub(const std::wstring& path) : module_(::LoadLibraryW(path.c_str())) {
    if (!module_.IsValid()) return;
    initQuery = Vx::VxGetFunction<Vx::InitQueryFn>(module_.Get(), "InitQuery");
    query = Vx::VxGetFunction<Vx::QueryFn>(module_.Get(), "Query");
    cancelQuery = Vx::VxGetFunction<Vx::CancelQueryFn>(module_.Get(), "CancelQuery");
    uninitQuery = Vx::VxGetFunction<Vx::UninitQueryFn>(module_.Get(), "UninitQuery");
    getScanVersion = Vx::VxGetFunction<Vx::GetScanVersionFn>(module_.Get(), "GetScanVersion");
  }
  bool IsReady() const { return initQuery && query && cancelQuery && uninitQuery && getScanVersion; }

  Vx::InitQueryFn initQuery = nullptr;
  Vx::QueryFn query = nullptr;
  Vx::CancelQueryFn cancelQuery = nullptr;
  Vx::UninitQueryFn uninitQuery = nullptr;
  Vx::GetScanVersionFn getScanVersion = nullptr;

 private:
  Vx::VxUniqueModule module_;
};

// A folder with the hub and a stand-in, the hub loaded from it. Members go in reverse: the hub is
// unloaded before the folder is deleted.
struct HubInFolder {
  // Members are built in declaration order, so the folder exists before its TessarkPath is used to
  // load the hub; swapping the two declarations would break that.
  explicit HubInFolder(Folder::Build build = Folder::kWithDestroyObject) : folder(build), hub(folder.TessarkPath()) {}
  Folder folder;
  LoadedHub hub;
};

// Gives each seed its own 16 byte values: seed 1 yields 0x10 to 0x1F, seed 2 yields 0x20 to 0x2F.
// The cast wraps at 256, so seed 17 repeats seed 1; batches of up to 16 records keep distinct
// digests, which the scripted answers rely on to find a record.
void MakeDigest(uint8_t (&digest)[16], uint8_t seed) {
  for (int i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(seed * 16 + i);
}

std::vector<ScanItem> MakeBatch(uint32_t count) {
  std::vector<ScanItem> items(count);
  for (uint32_t i = 0; i < count; ++i) {
    std::memset(&items[i], 0, sizeof(ScanItem));
    items[i].userData0 = 1000 + i;
    items[i].userData1 = 0xA0000000u + i;
    items[i].userData2 = 0xB0000000u + i;
    MakeDigest(items[i].digest, static_cast<uint8_t>(i + 1));
    items[i].ndVerdict = items[i].qmVerdict = items[i].qhVerdict = 1;
  }
  return items;
}

std::wstring NdName(const ScanItem& item) {
  wchar_t name[32];
  std::memcpy(name, reinterpret_cast<const uint8_t*>(&item) + offsetof(ScanItem, ndThreatName), sizeof(name));
  // The field may lack a terminator, so the length is capped at its 32 characters.
  return std::wstring(name, wcsnlen(name, 32));
}

void SetNdName(ScanItem& item, const wchar_t* text) {
  wchar_t name[32] = {};
  // At most 31 characters are copied, and the zeroed last element keeps the name terminated. The
  // whole field is then written, so no tail of an earlier name survives.
  wcsncpy(name, text, 31);
  std::memcpy(reinterpret_cast<uint8_t*>(&item) + offsetof(ScanItem, ndThreatName), name, sizeof(name));
}

// Compares whole lines, so "query 2" does not match "query 20".
bool LogContains(const std::vector<std::string>& log, const std::string& line) {
  for (const std::string& entry : log) {
    if (entry == line) return true;
  }
  return false;
}

TEST(HubExportsTest, GetScanVersionRules) {
  HubInFolder setup(Folder::kNoNubrel);
  ASSERT_TRUE(setup.hub.IsReady());
  struct Case {
    const char* name;
    bool withBuild, withText;
    uint32_t textChars;
    bool expected;
    const wchar_t* expectedText;  // null: the buffer stays untouched
  };
  const Case cases[] = {
      {"nothing asked", false, false, 0, true, nullptr},
      {"build only", true, false, 0, true, nullptr},
      {"11 characters are too few", true, true, 11, false, nullptr},
      {"12 characters", true, true, 12, true, L"" VX_EXPECTED_VERSION_TEXT},
      {"large buffer without build", false, true, 64, true, L"" VX_EXPECTED_VERSION_TEXT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t build = 0;
    wchar_t text[64];
    wmemset(text, L'Z', 64);
    EXPECT_EQ(setup.hub.getScanVersion(c.withBuild ? &build : nullptr, c.withText ? text : nullptr, c.textChars),
              c.expected);
    if (c.withBuild) {
      EXPECT_EQ(build, static_cast<uint32_t>(VX_EXPECTED_VERSION_BUILD));
    }
    if (c.expectedText) {
      EXPECT_STREQ(text, c.expectedText);
    } else {
      EXPECT_EQ(text[0], L'Z');
    }
  }
}

TEST(HubExportsTest, InitQueryFailsWithoutAUsableEngineAndLeavesTheHandle) {
  struct Case {
    const char* name;
    Folder::Build build;
    const char* script;
    uint32_t flags;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"no engine bit", Folder::kWithDestroyObject, "", 0, {}},
      {"unknown bit", Folder::kWithDestroyObject, "", 8, {}},
      {"engines this build cannot drive", Folder::kWithDestroyObject, "", ENGINE_QM | ENGINE_QH, {}},
      {"no Nubrel.dll", Folder::kNoNubrel, "", ENGINE_ND, {}},
      {"CreateObject fails", Folder::kWithDestroyObject, "create fail\n", ENGINE_ND, {"create"}},
      {"CreateObject gives no object", Folder::kWithDestroyObject, "create null\n", ENGINE_ND, {"create"}},
      {"Initialize fails", Folder::kWithDestroyObject, "initialize fail\n", ENGINE_ND,
       {"create", "initialize", "destroy"}},
      {"Initialize fails, no DestroyObject", Folder::kWithoutDestroyObject, "initialize fail\n", ENGINE_ND,
       {"create", "initialize"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HubInFolder setup(c.build);
    ASSERT_TRUE(setup.hub.IsReady());
    ASSERT_TRUE(setup.folder.WriteScript(c.script));
    void* handle = kUntouchedHandle;
    EXPECT_FALSE(setup.hub.initQuery(&handle, c.flags));
    EXPECT_EQ(handle, kUntouchedHandle);
    EXPECT_EQ(setup.folder.ReadLog(), c.log);
  }
  HubInFolder setup;
  EXPECT_FALSE(setup.hub.initQuery(nullptr, ENGINE_ND));
  // A null out pointer is refused before any engine object is created.
  EXPECT_TRUE(setup.folder.ReadLog().empty());
}

TEST(HubExportsTest, CallsWithoutHandleOrBatchChangeNothing) {
  HubInFolder setup;
  ASSERT_TRUE(setup.hub.IsReady());
  void* handle = nullptr;
  ASSERT_TRUE(setup.hub.initQuery(&handle, ENGINE_ND));
  ASSERT_NE(handle, nullptr);
  std::vector<ScanItem> items = MakeBatch(2);
  const std::vector<ScanItem> before = items;
  EXPECT_FALSE(setup.hub.query(handle, items.data(), 0));
  EXPECT_FALSE(setup.hub.query(handle, nullptr, 2));
  EXPECT_FALSE(setup.hub.query(nullptr, items.data(), 2));
  EXPECT_EQ(std::memcmp(items.data(), before.data(), 2 * sizeof(ScanItem)), 0);
  setup.hub.cancelQuery(nullptr);
  setup.hub.uninitQuery(nullptr);
  EXPECT_FALSE(LogContains(setup.folder.ReadLog(), "query 2"));
  setup.hub.uninitQuery(handle);
}

TEST(HubExportsTest, OwnCloudAnswersArriveInTheOwnCloudFieldsOnly) {
  HubInFolder setup;
  ASSERT_TRUE(setup.hub.IsReady());
  const std::string forty = "Trojan.Forty.Characters.Long.Name.abcdef";  // 40 characters
  const std::string thirtyTwo = "Exactly.Thirty.Two.Characters.xx";        // fills the field, no NUL
  ASSERT_EQ(forty.size(), 40u);
  ASSERT_EQ(thirtyTwo.size(), 32u);
  struct Row {
    int verdictByte;  // -1: the stand-in does not answer this record
    std::string name;
    uint32_t expectedVerdict;
    std::wstring expectedName;
  };
  // Bytes 1 to 4 map to verdicts 3 to 6, that is byte plus 2. The other bytes here and the
  // unanswered record give 1, though a name is still taken over, as the row with byte 9 shows.
  // Names are cut to 31 characters to leave room for the terminator, so the 40-character and the
  // 32-character name both lose their end.
  const std::vector<Row> rows = {
      {0, "", 1, L""},
      {1, "Level.Zero", 3, L"Level.Zero"},
      {2, "Level.One", 4, L"Level.One"},
      {3, "Level.Two", 5, L"Level.Two"},
      {4, forty, 6, std::wstring(forty.begin(), forty.begin() + 31)},
      {9, "Odd.Byte", 1, L"Odd.Byte"},
      {255, "", 1, L""},
      {-1, "", 1, L""},
      {3, thirtyTwo, 5, std::wstring(thirtyTwo.begin(), thirtyTwo.begin() + 31)},
  };
  const uint32_t count = static_cast<uint32_t>(rows.size());
  std::vector<ScanItem> items = MakeBatch(count);
  std::string script;
  for (uint32_t i = 0; i < count; ++i) {
    // A stale name in each record: rows that expect an empty name prove that the lookup clears the
    // field.
    SetNdName(items[i], L"Preset");
    // Marks another engine's name field, so that clearing it would show in the byte comparison
    // below.
    items[i].qmThreatName[0] = L'Q';
    if (rows[i].verdictByte >= 0) {
      script += "answer " + Vx::Testing::HexText(items[i].digest) + " " + std::to_string(rows[i].verdictByte) +
                (rows[i].name.empty() ? "" : " " + rows[i].name) + "\n";
    }
  }
  ASSERT_TRUE(setup.folder.WriteScript(script));
  const std::vector<ScanItem> before = items;

  void* handle = nullptr;
  ASSERT_TRUE(setup.hub.initQuery(&handle, ENGINE_ND));
  EXPECT_TRUE(setup.hub.query(handle, items.data(), count));
  setup.hub.uninitQuery(handle);

  for (uint32_t i = 0; i < count; ++i) {
    SCOPED_TRACE(testing::Message() << "item " << i);
    EXPECT_EQ(items[i].ndVerdict, rows[i].expectedVerdict);
    EXPECT_EQ(NdName(items[i]), rows[i].expectedName);
    // Nothing else in the record moves: the caller's words, the digest, the other engines' fields.
    EXPECT_EQ(std::memcmp(&items[i], &before[i], offsetof(ScanItem, ndVerdict)), 0);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(&items[i]) + offsetof(ScanItem, qmVerdict),
                          reinterpret_cast<const uint8_t*>(&before[i]) + offsetof(ScanItem, qmVerdict), 8),
              0);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(&items[i]) + offsetof(ScanItem, qmThreatName),
                          reinterpret_cast<const uint8_t*>(&before[i]) + offsetof(ScanItem, qmThreatName), 128),
              0);
  }

  // What the stand-in received: one record per item, filled from the item and zero elsewhere.
  const std::vector<std::string> log = setup.folder.ReadLog();
  ASSERT_TRUE(LogContains(log, "query " + std::to_string(count)));
  for (uint32_t i = 0; i < count; ++i) {
    // For item 0 the caller words appear as 1000, 2684354560 and 2952790016, the last two being
    // 0xA0000000 and 0xB0000000 in decimal. They can be read from items after the query because
    // the loop above has compared them with the batch as sent.
    const std::string expected = "record " + std::to_string(i) + " 105 " + std::to_string(items[i].userData0) + " " +
                                 std::to_string(items[i].userData1) + " " + std::to_string(items[i].userData2) +
                                 " " + Vx::Testing::HexText(items[i].digest) + " 0 1 1";
    EXPECT_TRUE(LogContains(log, expected)) << expected;
  }
  EXPECT_EQ(log.back(), "destroy");
  EXPECT_EQ(log[log.size() - 2], "uninitialize");
}

TEST(HubExportsTest, AFailedLookupLeavesZeroAndTheNextBatchIsServed) {
  HubInFolder setup;
  ASSERT_TRUE(setup.hub.IsReady());
  void* handle = nullptr;
  ASSERT_TRUE(setup.hub.initQuery(&handle, ENGINE_ND));

  ASSERT_TRUE(setup.folder.WriteScript("query fail\n"));
  std::vector<ScanItem> items = MakeBatch(3);
  for (ScanItem& item : items) SetNdName(item, L"Stale.Name");
  EXPECT_FALSE(setup.hub.query(handle, items.data(), 3));
  for (const ScanItem& item : items) {
    // 0 marks a failed lookup, unlike the 1 given to an unanswered record in a lookup that worked;
    // the old name is cleared as well.
    EXPECT_EQ(item.ndVerdict, 0u);
    EXPECT_EQ(NdName(item), L"");
    EXPECT_EQ(item.qmVerdict, 1u);
    EXPECT_EQ(item.qhVerdict, 1u);
  }

  std::vector<ScanItem> next = MakeBatch(3);
  // Replaces the failing script. Only the middle record has an answer, byte 4, which gives verdict
  // 6, while next[0] gets 1.
  ASSERT_TRUE(setup.folder.WriteScript("answer " + Vx::Testing::HexText(next[1].digest) + " 4 Worm.Next\n"));
  EXPECT_TRUE(setup.hub.query(handle, next.data(), 3));
  EXPECT_EQ(next[0].ndVerdict, 1u);
  EXPECT_EQ(next[1].ndVerdict, 6u);
  EXPECT_EQ(NdName(next[1]), L"Worm.Next");
  setup.hub.uninitQuery(handle);
}

TEST(HubExportsTest, CancelQueryEndsABlockedLookup) {
  HubInFolder setup;
  ASSERT_TRUE(setup.hub.IsReady());
  // The process id keeps test runs side by side from sharing the named event.
  const std::string eventName = "vx-hub-blocked-" + std::to_string(::GetCurrentProcessId());
  Vx::VxUniqueHandle blocked(::CreateEventA(nullptr, TRUE, FALSE, eventName.c_str()));
  ASSERT_TRUE(blocked.IsValid());
  ASSERT_TRUE(setup.folder.WriteScript("query block " + eventName + "\n"));
  void* handle = nullptr;
  ASSERT_TRUE(setup.hub.initQuery(&handle, ENGINE_ND));

  std::vector<ScanItem> items = MakeBatch(2);
  auto query = std::async(std::launch::async, [&] { return setup.hub.query(handle, items.data(), 2); });
  ASSERT_EQ(::WaitForSingleObject(blocked.Get(), 20000), WAIT_OBJECT_0);
  setup.hub.cancelQuery(handle);
  // get() waits for the query thread to finish, so the records can be read without a race.
  EXPECT_FALSE(query.get());
  EXPECT_EQ(items[0].ndVerdict, 0u);
  EXPECT_EQ(items[1].ndVerdict, 0u);
  setup.hub.uninitQuery(handle);

  const std::vector<std::string> log = setup.folder.ReadLog();
  const std::vector<std::string> tail(log.end() - 4, log.end());
  // Cancel comes before unblocked: the lookup ended after the cancel, and teardown followed only
  // once it had been let go.
  EXPECT_EQ(tail, (std::vector<std::string>{"cancel", "unblocked", "uninitialize", "destroy"}));
}

TEST(HubExportsTest, UninitQueryReleasesTheLookupObjectThroughTheLibrary) {
  struct Case {
    const char* name;
    Folder::Build build;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"with DestroyObject", Folder::kWithDestroyObject, {"create", "initialize", "uninitialize", "destroy"}},
      {"without DestroyObject", Folder::kWithoutDestroyObject, {"create", "initialize", "uninitialize"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HubInFolder setup(c.build);
    ASSERT_TRUE(setup.hub.IsReady());
    void* handle = nullptr;
    // Asks for all three engines although the QM and QH bits alone are refused in the failure test
    // above: one engine that starts is enough for a handle.
    ASSERT_TRUE(setup.hub.initQuery(&handle, ENGINE_ND | ENGINE_QM | ENGINE_QH));
    setup.hub.uninitQuery(handle);
    EXPECT_EQ(setup.folder.ReadLog(), c.log);
  }
}

TEST(HubExportsTest, HandlesSideBySideHaveTheirOwnEngines) {
  HubInFolder setup;
  ASSERT_TRUE(setup.hub.IsReady());
  std::vector<ScanItem> items = MakeBatch(1);
  ASSERT_TRUE(setup.folder.WriteScript("answer " + Vx::Testing::HexText(items[0].digest) + " 2 Side.By.Side\n"));
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_TRUE(setup.hub.initQuery(&first, ENGINE_ND));
  ASSERT_TRUE(setup.hub.initQuery(&second, ENGINE_ND));
  EXPECT_NE(first, second);
  // Closing the first handle must leave the second one's engine object alive, so the query comes
  // after it.
  setup.hub.uninitQuery(first);
  EXPECT_TRUE(setup.hub.query(second, items.data(), 1));
  EXPECT_EQ(items[0].ndVerdict, 4u);
  setup.hub.uninitQuery(second);
  const std::vector<std::string> log = setup.folder.ReadLog();
  // One destroy for each handle shows that they did not share an object.
  EXPECT_EQ(std::count(log.begin(), log.end(), "destroy"), 2);
}

}  // namespace
