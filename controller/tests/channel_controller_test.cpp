#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <utility>

#include "controller/channel_controller.h"
#include "hub/scan_item.h"

namespace {

using Vx::Controller::ChannelController;
using Vx::Controller::ChannelOptions;

uint32_t Read32(const uint8_t* bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

std::wstring ReadWide(const uint8_t* bytes, size_t at, size_t maxChars) {
  std::wstring text;
  for (size_t i = 0; i < maxChars; ++i) {
    const wchar_t c = static_cast<wchar_t>(bytes[at + 2 * i] | bytes[at + 2 * i + 1] << 8);
    if (!c) return text;
    text += c;
  }
  return L"<unterminated>";
}

// Read back at the published offsets, byte by byte, not through the struct.
TEST(ChannelController, CreateLaysTheHeaderOutAtThePublishedOffsets) {
  ChannelOptions options;
  options.enginePath = L"C:\\suite\\Tessark.dll";
  options.engineFlags = 5;
  options.requestCapacity = 10;
  options.resultCapacity = 3;
  ChannelController channel(options);
  ASSERT_TRUE(channel.Create()) << channel.LastErrorText();
  const uint8_t* v = channel.RawView();
  const size_t size = channel.RawViewSize();
  EXPECT_EQ(size % 4096, 0u);
  EXPECT_EQ(Read32(v, 0x00), 0x3D5u);
  EXPECT_EQ(Read32(v, 0x04), ::GetCurrentProcessId());
  EXPECT_EQ(v[0x08], 0);
  EXPECT_EQ(Read32(v, 0x09), 3u);
  EXPECT_EQ(Read32(v, 0x0D), 0u);
  EXPECT_EQ(Read32(v, 0x11), 0u);
  EXPECT_EQ(Read32(v, 0x15), 5u);
  const uint32_t requestOffset = Read32(v, 0x19);
  EXPECT_EQ(Read32(v, 0x1D), 0u);
  EXPECT_EQ(Read32(v, 0x21), 36u);
  const uint32_t resultOffset = Read32(v, 0x25);
  EXPECT_EQ(Read32(v, 0x29), 0u);
  EXPECT_EQ(Read32(v, 0x2D), 208u);
  EXPECT_EQ(Read32(v, 0x31), requestOffset + 9 * 36);  // the last record's start
  EXPECT_EQ(ReadWide(v, 0x35, 48), channel.RequestEventName());
  EXPECT_EQ(ReadWide(v, 0x95, 48), channel.ResultEventName());
  EXPECT_EQ(ReadWide(v, 0xF5, 48), channel.MutexName());
  EXPECT_EQ(ReadWide(v, 0x155, 520), options.enginePath);
  // The areas follow the path, do not overlap, and lie inside the view.
  EXPECT_GE(requestOffset, 0x155 + (options.enginePath.size() + 1) * 2);
  EXPECT_GE(resultOffset, requestOffset + 10 * 36);
  EXPECT_LE(resultOffset + 3 * 208, size);
  // Every name is distinct and fits its field with its terminator.
  const std::set<std::wstring> names = {channel.RequestEventName(), channel.ResultEventName(), channel.MutexName()};
  EXPECT_EQ(names.size(), 3u);
  for (const std::wstring& name : names) EXPECT_LE(name.size(), 47u);
}

TEST(ChannelController, NamesAreUniqueAndAnExistingMappingIsRefused) {
  ChannelController first{ChannelOptions{}}, second{ChannelOptions{}};
  ASSERT_TRUE(first.Create());
  ASSERT_TRUE(second.Create());
  EXPECT_NE(first.ChannelName(), second.ChannelName());
  EXPECT_NE(first.MutexName(), second.MutexName());
  ChannelOptions same;
  same.channelName = first.ChannelName();
  ChannelController clash(same);
  EXPECT_FALSE(clash.Create());
  EXPECT_NE(clash.LastErrorText().find(L"already exists"), std::wstring::npos);
}

TEST(ChannelController, SubmitAppendsBehindUntakenRequestsAndRefusesWhatDoesNotFit) {
  ChannelOptions options;
  options.requestCapacity = 3;
  ChannelController channel(options);
  ASSERT_TRUE(channel.Create());
  ASSERT_TRUE(channel.Submit({Vx::Controller::MakeRequest(1, {}), Vx::Controller::MakeRequest(2, {})}));
  EXPECT_FALSE(channel.Submit({Vx::Controller::MakeRequest(3, {}), Vx::Controller::MakeRequest(4, {})}));
  std::vector<uint32_t> tags;
  ASSERT_TRUE(channel.SubmitDigests({Vx::Controller::Digest{0xAB, 0xCD}}, &tags));
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(channel.Status().requestCount, 3u);
  EXPECT_EQ(channel.Outstanding(), 3u);
  const Vx::ChannelHeader* header = channel.RawHeader();
  const uint8_t* area = channel.RawView() + header->requestOffset;
  EXPECT_EQ(Read32(area, 0), 1u);
  EXPECT_EQ(Read32(area, 36), 2u);
  EXPECT_EQ(Read32(area, 72), tags[0]);
  EXPECT_EQ(area[72 + 20], 0xAB);
  EXPECT_EQ(area[72 + 21], 0xCD);
  EXPECT_EQ(area[72 + 22], 0x00);
}

TEST(ChannelController, ReceiveTakesEveryRecordAndMatchesTags) {
  ChannelOptions options;
  options.engineFlags = Vx::ENGINE_ND | Vx::ENGINE_QH;
  ChannelController channel(options);
  ASSERT_TRUE(channel.Create());
  std::vector<uint32_t> tags;
  ASSERT_TRUE(channel.SubmitDigests({Vx::Controller::FilledDigest(1), Vx::Controller::FilledDigest(2)}, &tags));
  {
    // What a host would write: both results, the second with names filled to the last unit.
    ChannelController::HeaderLock lock(channel.Mutex());
    Vx::ChannelHeader* header = channel.RawHeader();
    Vx::ChannelResult results[2] = {};
    results[0].userData0 = tags[1];
    results[0].ndVerdict = 3;
    results[1].userData0 = tags[0];
    for (wchar_t& c : results[1].qmThreatName) c = L'x';
    std::memcpy(channel.RawView() + header->resultOffset, results, sizeof(results));
    header->resultCount = 2;
  }
  ::SetEvent(channel.ResultEventHandle());
  std::vector<Vx::Controller::ScanResult> taken;
  ASSERT_TRUE(channel.Receive(&taken, 1000));
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].userData0, tags[1]);
  EXPECT_EQ(taken[0].ndVerdict, 3u);
  EXPECT_EQ(taken[1].qmThreatName, std::wstring(32, L'x'));  // bounded by the field, not by a NUL
  // The engine not selected is off, whatever its verdict field holds; the others keep theirs.
  for (const Vx::Controller::ScanResult& r : taken) {
    EXPECT_TRUE(r.ndSelected);
    EXPECT_FALSE(r.qmSelected);
    EXPECT_TRUE(r.qhSelected);
    EXPECT_EQ(Vx::Controller::VerdictText(r.qmSelected, r.qmVerdict), L"off");
  }
  EXPECT_EQ(Vx::Controller::VerdictText(taken[0].ndSelected, taken[0].ndVerdict), L"clean");
  EXPECT_EQ(Vx::Controller::VerdictText(taken[1].qhSelected, 1), L"no verdict");
  EXPECT_EQ(channel.Status().resultCount, 0u);
  EXPECT_EQ(channel.Outstanding(), 0u);
}

// What a host does after a signal the controller has already answered: it claims one record
// where none can be read, so the controller's take finds nothing (and resets the count, which tells
// this helper that the take happened); then it writes the real result and signals.
struct LateResult {
  ChannelController* channel;
  uint32_t tag;
  uint32_t resultOffset;  // where the area really is
  bool written = false;
};

DWORD WINAPI WriteLateResult(void* argument) {
  LateResult* late = static_cast<LateResult*>(argument);
  HANDLE mutex = late->channel->Mutex()->Handle();
  const ULONGLONG deadline = ::GetTickCount64() + 20000;
  while (::GetTickCount64() < deadline) {
    if (::WaitForSingleObject(mutex, 5000) != WAIT_OBJECT_0) continue;
    Vx::ChannelHeader* header = late->channel->RawHeader();
    const bool taken = header->resultCount == 0;
    if (taken) {
      header->resultOffset = late->resultOffset;
      Vx::ChannelResult result = {};
      result.userData0 = late->tag;
      result.qhVerdict = 6;
      std::memcpy(late->channel->RawView() + header->resultOffset, &result, sizeof(result));
      header->resultCount = 1;
    }
    ::ReleaseMutex(mutex);
    if (taken) {
      ::SetEvent(late->channel->ResultEventHandle());
      late->written = true;
      return 0;
    }
    ::Sleep(5);
  }
  return 1;
}

// A pending signal with nothing behind it (a readiness signal, or one for results taken already)
// must not end a wait for results before its time.
TEST(ChannelController, ReceiveWaitsPastASignalWithNothingToTake) {
  ChannelController channel{ChannelOptions{}};
  ASSERT_TRUE(channel.Create());
  std::vector<uint32_t> tags;
  ASSERT_TRUE(channel.SubmitDigests({Vx::Controller::FilledDigest(5)}, &tags));

  // Nothing comes: false, but only once the time is up.
  ::SetEvent(channel.ResultEventHandle());
  std::vector<Vx::Controller::ScanResult> taken;
  const ULONGLONG askedAt = ::GetTickCount64();
  EXPECT_FALSE(channel.Receive(&taken, 600));
  EXPECT_GE(::GetTickCount64() - askedAt, 550u);
  EXPECT_TRUE(taken.empty());

  // The result comes after a take that found nothing: Receive still gets it within its time.
  uint32_t resultOffset = 0;
  {
    ChannelController::HeaderLock lock(channel.Mutex());
    resultOffset = channel.RawHeader()->resultOffset;
    channel.RawHeader()->resultOffset = static_cast<uint32_t>(channel.RawViewSize());
    channel.RawHeader()->resultCount = 1;
  }
  ::SetEvent(channel.ResultEventHandle());
  LateResult late{&channel, tags[0], resultOffset};
  Vx::VxUniqueHandle helper(::CreateThread(nullptr, 0, &WriteLateResult, &late, 0, nullptr));
  ASSERT_TRUE(helper.IsValid());
  EXPECT_TRUE(channel.Receive(&taken, 20000));
  ASSERT_EQ(::WaitForSingleObject(helper.Get(), 30000), WAIT_OBJECT_0);
  EXPECT_TRUE(late.written);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].userData0, tags[0]);
  EXPECT_EQ(taken[0].qhVerdict, 6u);
  EXPECT_EQ(channel.Outstanding(), 0u);
}

TEST(ChannelController, EveryCodeTheHostWritesHasWords) {
  std::set<std::wstring> texts;
  for (uint32_t state = 0; state <= 6; ++state) texts.insert(Vx::Controller::HostStateText(state));
  EXPECT_EQ(texts.size(), 7u);
  for (uint32_t code : {0u, 2u, 3u, 4u, 5u}) {
    EXPECT_EQ(Vx::Controller::ErrorCodeText(code).find(L"unknown"), std::wstring::npos) << code;
  }
  EXPECT_NE(Vx::Controller::ErrorCodeText(1).find(L"unknown"), std::wstring::npos);
  EXPECT_NE(Vx::Controller::HostStateText(7).find(L"unknown"), std::wstring::npos);
  const std::pair<uint32_t, const wchar_t*> verdicts[] = {
      {0, L"no answer"},  {1, L"no verdict"},         {2, L"unknown verdict 2"}, {3, L"clean"},
      {4, L"grey"},       {5, L"suspicious"},         {6, L"malicious"},         {7, L"unknown verdict 7"}};
  for (const auto& v : verdicts) {
    EXPECT_EQ(Vx::Controller::VerdictText(true, v.first), v.second) << v.first;
    EXPECT_EQ(Vx::Controller::VerdictText(false, v.first), L"off") << v.first;
  }
}

}  // namespace
