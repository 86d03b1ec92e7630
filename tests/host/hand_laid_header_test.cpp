// A channel laid out byte by byte, as a controller written in another language would lay it out
// from the published offsets alone (no struct of ours), served by the real Corvane.exe: the host
// must find every field where the bytes put it and write its own fields and the results there.
#include "tests/host/host_fixture.h"

#include <cstring>

#include "controller/host_process.h"
#include "foundation/scoped_handle.h"

namespace Vx {
namespace Testing {
namespace Host {
namespace {

constexpr uint32_t kViewSize = 0x2000;
constexpr uint32_t kRequestOffset = 0x401;  // odd: records need no alignment
constexpr uint32_t kResultOffset = 0x803;
constexpr uint32_t kResultCapacity = 4;

void Put32(uint8_t* view, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) view[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t Get32(const uint8_t* view, size_t at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(view[at + i]) << (8 * i);
  return value;
}

void PutWide(uint8_t* view, size_t at, const std::wstring& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    view[at + 2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
    view[at + 2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
  }
  view[at + 2 * text.size()] = view[at + 2 * text.size() + 1] = 0;
}

class HandLaidHeaderTest : public HostFixture {
 protected:
  // Runs `step` on the view under the channel's mutex.
  template <typename Step>
  void Locked(Step step) {
    ASSERT_EQ(::WaitForSingleObject(mutex_.Get(), 20000), WAIT_OBJECT_0);
    step(static_cast<uint8_t*>(view_.Get()));
    ::ReleaseMutex(mutex_.Get());
  }

  // Polls a 32-bit field under the mutex until it holds `value`, within a generous bound.
  bool WaitField(size_t offset, uint32_t value) {
    const ULONGLONG deadline = ::GetTickCount64() + 20000;
    for (;;) {
      uint32_t now = 0;
      Locked([&](uint8_t* view) { now = Get32(view, offset); });
      if (now == value) return true;
      if (::GetTickCount64() >= deadline) return false;
      ::Sleep(5);
    }
  }

  Vx::VxUniqueHandle mapping_, requestEvent_, resultEvent_, mutex_;
  Vx::VxUniqueView view_;
};

TEST_F(HandLaidHeaderTest, TheHostReadsAndWritesEveryFieldAtItsPublishedOffset) {
  script_->verdicts[0] = 3;
  script_->verdicts[1] = 5;
  script_->verdicts[2] = 6;
  wcscpy(script_->names[0], L"Nd.%u");
  wcscpy(script_->names[1], L"Qm.%u");
  wcscpy(script_->names[2], L"Qh.%u");

  const std::wstring channelName = UniqueName(L"hl-map");
  const std::wstring requestName = UniqueName(L"hl-req");
  const std::wstring resultName = UniqueName(L"hl-res");
  const std::wstring mutexName = UniqueName(L"hl-mtx");
  mapping_.Reset(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kViewSize,
                                      channelName.c_str()));
  ASSERT_TRUE(mapping_.IsValid());
  view_.Reset(::MapViewOfFile(mapping_.Get(), FILE_MAP_ALL_ACCESS, 0, 0, kViewSize));
  requestEvent_.Reset(::CreateEventW(nullptr, FALSE, FALSE, requestName.c_str()));
  resultEvent_.Reset(::CreateEventW(nullptr, FALSE, FALSE, resultName.c_str()));
  mutex_.Reset(::CreateMutexW(nullptr, FALSE, mutexName.c_str()));
  ASSERT_TRUE(view_.IsValid() && requestEvent_.IsValid() && resultEvent_.IsValid() && mutex_.IsValid());

  uint8_t* view = static_cast<uint8_t*>(view_.Get());
  std::memset(view, 0xA5, kViewSize);  // everything not laid out below is the controller's noise
  Put32(view, 0x00, 0x3D5);            // magic
  Put32(view, 0x04, ::GetCurrentProcessId());
  view[0x08] = 0;                      // stopFlag
  Put32(view, 0x09, kResultCapacity);
  Put32(view, 0x0D, 0);                // hostState
  Put32(view, 0x11, 0x77777777);       // errorCode: the host writes 0 at its first batch
  Put32(view, 0x15, Vx::ENGINE_ND | Vx::ENGINE_QH);
  Put32(view, 0x19, kRequestOffset);
  Put32(view, 0x1D, 0);                // requestCount
  Put32(view, 0x21, 36);
  Put32(view, 0x25, kResultOffset);
  Put32(view, 0x29, 0);                // resultCount
  Put32(view, 0x2D, 208);
  Put32(view, 0x31, kRequestOffset + 36);  // requestLimit: the second record starts exactly there
  PutWide(view, 0x35, requestName);
  PutWide(view, 0x95, resultName);
  PutWide(view, 0xF5, mutexName);
  PutWide(view, 0x155, EnginePath());
  const std::vector<uint8_t> before(view, view + kViewSize);

  Vx::Controller::HostProcess host;
  ASSERT_TRUE(host.Start(Vx::Testing::ProgramFolder() + L"Corvane.exe", L"--shm=" + channelName));
  ASSERT_TRUE(WaitField(0x0D, Vx::kHostStateReady));
  EXPECT_EQ(script_->initFlags, Vx::ENGINE_ND | Vx::ENGINE_QH);

  Locked([](uint8_t* v) {
    for (uint32_t r = 0; r < 2; ++r) {
      const size_t at = kRequestOffset + 36 * r;
      Put32(v, at + 0, 500 + r);
      Put32(v, at + 4, 0xD1D1D1D1);
      Put32(v, at + 8, 0xD2D2D2D2);
      for (int i = 0; i < 16; ++i) v[at + 20 + i] = static_cast<uint8_t>(0x30 + 16 * r + i);
    }
    Put32(v, 0x1D, 2);
  });
  ::SetEvent(requestEvent_.Get());
  ASSERT_TRUE(WaitField(0x29, 2)) << "resultCount";
  ASSERT_TRUE(WaitField(0x0D, Vx::kHostStateWriteDone));

  // The engine saw each record's words and digest.
  ASSERT_EQ(script_->queryCalls, 1u);
  ASSERT_EQ(script_->queryCounts[0], 2u);
  for (uint32_t r = 0; r < 2; ++r) {
    EXPECT_EQ(script_->items[r].userData0, 500 + r);
    EXPECT_EQ(script_->items[r].userData1, 0xD1D1D1D1u);
    EXPECT_EQ(script_->items[r].digest[15], 0x30 + 16 * r + 15);
  }

  std::vector<uint8_t> expected = before;
  Locked([&](uint8_t* v) {
    // What the controller wrote after the start, then the host's own fields and results.
    for (uint32_t r = 0; r < 2; ++r) std::memcpy(&expected[kRequestOffset + 36 * r], v + kRequestOffset + 36 * r, 36);
    Put32(expected.data(), 0x0D, Vx::kHostStateWriteDone);
    Put32(expected.data(), 0x11, Vx::kChannelErrorNone);
    Put32(expected.data(), 0x1D, 0);
    Put32(expected.data(), 0x29, 2);
    for (uint32_t r = 0; r < 2; ++r) {
      const size_t at = kResultOffset + 208 * r;
      std::fill(expected.begin() + at, expected.begin() + at + 208, 0);
      Put32(expected.data(), at + 0, 500 + r);
      Put32(expected.data(), at + 4, 3);
      Put32(expected.data(), at + 8, 5);
      Put32(expected.data(), at + 12, 6);
      PutWide(expected.data(), at + 16, L"Nd." + std::to_wstring(500 + r));
      PutWide(expected.data(), at + 80, L"Qm." + std::to_wstring(500 + r));
      PutWide(expected.data(), at + 144, L"Qh." + std::to_wstring(500 + r));
    }
    const std::vector<uint8_t> now(v, v + kViewSize);
    for (size_t i = 0; i < kViewSize; ++i) {
      if (now[i] != expected[i]) {
        ADD_FAILURE() << "byte 0x" << std::hex << i << " is 0x" << int(now[i]) << ", expected 0x" << int(expected[i]);
        break;
      }
    }
  });

  Locked([](uint8_t* v) { v[0x08] = 1; });
  ::SetEvent(requestEvent_.Get());
  DWORD exitCode = 1;
  ASSERT_TRUE(host.WaitForExit(20000, &exitCode));
  EXPECT_EQ(exitCode, 0u);
  Locked([](uint8_t* v) { EXPECT_EQ(Get32(v, 0x0D), Vx::kHostStateClosing); });
}

}  // namespace
}  // namespace Host
}  // namespace Testing
}  // namespace Vx
