// What the scan host may change in the controller's mapping, and the byte-exact comparison of a
// view against the bytes a test expects there.
//
//   std::vector<uint8_t> before = SnapshotView(channel);
//   ... run the host ...
//   std::vector<uint8_t> expected = before;
//   SetHeaderField(&expected, offsetof(Vx::ChannelHeader, hostState), Vx::kHostStateClosing);
//   EXPECT_EQ(FirstDifference(expected, SnapshotView(channel)), "");
//
// Pure functions over byte vectors; snapshots take the controller's mutex. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "controller/channel_controller.h"

namespace Vx {
namespace Testing {
namespace Channel {

// The whole view, copied under the named mutex.
std::vector<uint8_t> SnapshotView(Vx::Controller::ChannelController& channel);

uint32_t HeaderField(const std::vector<uint8_t>& view, size_t offset);
void SetHeaderField(std::vector<uint8_t>* view, size_t offset, uint32_t value);

// The request tags (userData0) of `count` records at `offset` in the view.
std::vector<uint32_t> RequestTags(const std::vector<uint8_t>& view, uint64_t offset, uint64_t count);

// Lays out, at `offset`, the results an engine without verdicts gives: each tag with verdicts 1
// and empty names.
void PlaceUnjudgedResults(std::vector<uint8_t>* view, uint64_t offset, const std::vector<uint32_t>& tags);

// "" when both are equal; otherwise where they first differ and how many bytes differ, named by
// the header field or area the first one falls in.
std::string FirstDifference(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual);

}  // namespace Channel
}  // namespace Testing
}  // namespace Vx
