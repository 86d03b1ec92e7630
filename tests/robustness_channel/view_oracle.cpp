/*
 * Works on byte copies of a channel's view, so that a test can build the view it expects and hold
 * it against the one the host left. SnapshotView takes the copy, the readers pull header fields
 * and request tags out of it, and the setters write predicted values and results into the expected
 * one. FirstDifference then compares the two. Apart from the snapshot, these functions touch only
 * the vectors they are given and need no lock.
 */
#include "tests/robustness_channel/view_oracle.h"

#include <cstring>

namespace Vx {
namespace Testing {
namespace Channel {

namespace {

struct FieldName {
  size_t offset;
  size_t size;
  const char* name;
};

// Offsets follow the struct, but sizes are written by hand and must be kept in step with it. A
// name's 96 bytes are 48 two-byte characters. A byte that no row covers gets Describe's general
// text.
const FieldName kFields[] = {
    {offsetof(Vx::ChannelHeader, magic), 4, "magic"},
    {offsetof(Vx::ChannelHeader, controllerPid), 4, "controllerPid"},
    {offsetof(Vx::ChannelHeader, stopFlag), 1, "stopFlag"},
    {offsetof(Vx::ChannelHeader, resultCapacity), 4, "resultCapacity"},
    {offsetof(Vx::ChannelHeader, hostState), 4, "hostState"},
    {offsetof(Vx::ChannelHeader, errorCode), 4, "errorCode"},
    {offsetof(Vx::ChannelHeader, engineFlags), 4, "engineFlags"},
    {offsetof(Vx::ChannelHeader, requestOffset), 4, "requestOffset"},
    {offsetof(Vx::ChannelHeader, requestCount), 4, "requestCount"},
    {offsetof(Vx::ChannelHeader, requestRecordSize), 4, "requestRecordSize"},
    {offsetof(Vx::ChannelHeader, resultOffset), 4, "resultOffset"},
    {offsetof(Vx::ChannelHeader, resultCount), 4, "resultCount"},
    {offsetof(Vx::ChannelHeader, resultRecordSize), 4, "resultRecordSize"},
    {offsetof(Vx::ChannelHeader, requestLimit), 4, "requestLimit"},
    {offsetof(Vx::ChannelHeader, requestEventName), 96, "requestEventName"},
    {offsetof(Vx::ChannelHeader, resultEventName), 96, "resultEventName"},
    {offsetof(Vx::ChannelHeader, mutexName), 96, "mutexName"},
};

std::string Describe(size_t offset) {
  for (const FieldName& field : kFields) {
    if (offset >= field.offset && offset < field.offset + field.size) return field.name;
  }
  return "the area behind the fixed header";
}

}  // namespace

std::vector<uint8_t> SnapshotView(Vx::Controller::ChannelController& channel) {
  // Held until the copy is complete, so a writer that takes the same mutex cannot change the view
  // halfway through.
  Vx::Controller::ChannelController::HeaderLock lock(channel.Mutex());
  const uint8_t* view = channel.RawView();
  return std::vector<uint8_t>(view, view + channel.RawViewSize());
}

uint32_t HeaderField(const std::vector<uint8_t>& view, size_t offset) {
  uint32_t value = 0;
  // A field that does not fit wholly in the view reads as 0. Copying bytes also allows unaligned
  // offsets, which random request areas produce.
  if (offset + sizeof(value) <= view.size()) std::memcpy(&value, view.data() + offset, sizeof(value));
  return value;
}

void SetHeaderField(std::vector<uint8_t>* view, size_t offset, uint32_t value) {
  // This flag is one byte wide; a four-byte write would also change the three bytes after it and
  // show up as a false difference.
  if (offset == offsetof(Vx::ChannelHeader, stopFlag)) {
    (*view)[offset] = static_cast<uint8_t>(value);
    return;
  }
  if (offset + sizeof(value) <= view->size()) std::memcpy(view->data() + offset, &value, sizeof(value));
}

std::vector<uint32_t> RequestTags(const std::vector<uint8_t>& view, uint64_t offset, uint64_t count) {
  std::vector<uint32_t> tags;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t at = offset + i * Vx::kChannelRequestSize;
    // Stops at the first record that crosses the end, so a huge count stays bounded. With 36-byte
    // records, a 4096-byte view and offset 4000, records at 4000 and 4036 fit; the next would end
    // at 4108, giving two tags.
    if (at + Vx::kChannelRequestSize > view.size()) break;
    tags.push_back(HeaderField(view, static_cast<size_t>(at)));
  }
  return tags;
}

void PlaceUnjudgedResults(std::vector<uint8_t>* view, uint64_t offset, const std::vector<uint32_t>& tags) {
  for (size_t i = 0; i < tags.size(); ++i) {
    Vx::ChannelResult result;
    // Clears padding and unset fields too, since the views are compared byte for byte.
    std::memset(&result, 0, sizeof(result));
    result.userData0 = tags[i];
    result.ndVerdict = result.qmVerdict = result.qhVerdict = 1;
    const uint64_t at = offset + i * Vx::kChannelResultSize;
    if (at + sizeof(result) > view->size()) return;
    std::memcpy(view->data() + at, &result, sizeof(result));
  }
}

std::string FirstDifference(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual) {
  if (expected.size() != actual.size()) {
    return "view sizes differ: " + std::to_string(expected.size()) + " expected, " +
           std::to_string(actual.size()) + " seen";
  }
  // The size itself stands for "nothing found yet", as no index can equal it.
  size_t first = expected.size();
  size_t differing = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] == actual[i]) continue;
    if (first == expected.size()) first = i;
    ++differing;
  }
  if (differing == 0) return "";
  char text[160];
  std::snprintf(text, sizeof(text), "%zu bytes differ, the first at offset 0x%zX (%s): 0x%02X expected, 0x%02X seen",
                differing, first, Describe(first).c_str(), expected[first], actual[first]);
  return text;
}

}  // namespace Channel
}  // namespace Testing
}  // namespace Vx
