// The controller's mapped view, as many bytes as it has: the header's names and engine path, the
// request records the header points at and the result area it declares, read and written the way
// the scan host's channel does (host/shm_channel.cpp: Open, ReaderLoop and FlushResults, whose
// conditions are restated here since that file needs the kernel objects), through the same view
// bounds, bounded copies and batch translation. The view is a heap block of exactly its size, so
// any read or write outside it is an AddressSanitizer finding; a write into the header or its
// engine path is one of ours.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/batch_translation.h"
#include "host/channel_layout.h"
#include "host/view_bounds.h"
#include "foundation/trust_path.h"
#include "fuzz_check.h"

namespace {

constexpr size_t kEnginePathChars = Vx::kTrustPathBuffer;  // the host's path buffer

// The units of a name field as far as its terminator, when it has one within `bytes`.
bool TerminatedWithin(const uint8_t* at, size_t bytes, size_t maxChars, size_t* length) {
  for (size_t i = 0; i < maxChars && (i + 1) * 2 <= bytes; ++i) {
    if (at[2 * i] == 0 && at[2 * i + 1] == 0) {
      *length = i;
      return true;
    }
  }
  return false;
}

void CheckName(const uint8_t* view, uint64_t available, size_t fieldBytes, size_t maxChars) {
  std::vector<wchar_t> name(maxChars + 1, L'\x5A5A');
  size_t read = 99;
  const bool copied = Vx::CopyBoundedWideString(view, std::min<uint64_t>(available, fieldBytes), name.data(),
                                                maxChars, &read);
  size_t length = 0;
  const bool expected = TerminatedWithin(view, static_cast<size_t>(std::min<uint64_t>(available, fieldBytes)),
                                         maxChars, &length);
  VX_FUZZ_CHECK(copied == expected, "a name is taken exactly when its terminator lies within its bounds");
  VX_FUZZ_CHECK(name[0] == L'\0' || copied, "a refused name is left empty");
  VX_FUZZ_CHECK(name[maxChars] == L'\x5A5A', "a name copy wrote past its buffer");
  if (copied) {
    VX_FUZZ_CHECK(read == length && std::memcmp(name.data(), view, 2 * length) == 0 && name[length] == 0,
                  "the name copied is the field's");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < Vx::kEnginePathOffset + sizeof(wchar_t)) return 0;
  std::vector<uint8_t> block(data, data + size);
  uint8_t* view = block.data();
  std::vector<uint8_t> before(block);
  Vx::ChannelHeader header;
  std::memcpy(&header, view, sizeof header);

  CheckName(view + offsetof(Vx::ChannelHeader, requestEventName), size - offsetof(Vx::ChannelHeader, requestEventName),
            sizeof header.requestEventName, Vx::kChannelObjectNameChars);
  CheckName(view + offsetof(Vx::ChannelHeader, resultEventName), size - offsetof(Vx::ChannelHeader, resultEventName),
            sizeof header.resultEventName, Vx::kChannelObjectNameChars);
  CheckName(view + offsetof(Vx::ChannelHeader, mutexName), size - offsetof(Vx::ChannelHeader, mutexName),
            sizeof header.mutexName, Vx::kChannelObjectNameChars);

  Vx::VxViewBounds bounds(size, Vx::kEnginePathOffset);
  std::vector<wchar_t> path(kEnginePathChars);
  size_t pathChars = 0;
  if (!Vx::CopyBoundedWideString(view + Vx::kEnginePathOffset, size - Vx::kEnginePathOffset, path.data(),
                                 kEnginePathChars, &pathChars)) {
    return 0;  // the host binds no engine and closes
  }
  bounds.SetHeaderEnd(Vx::kEnginePathOffset + (pathChars + 1) * sizeof(wchar_t));
  VX_FUZZ_CHECK(bounds.HeaderEnd() <= size, "the engine path ends inside the view");

  // The reader: the batch the header points at.
  std::vector<Vx::ChannelRequest> requests;
  const uint64_t count = header.requestCount;
  if (count != 0) {
    const uint64_t first = header.requestOffset;
    const uint64_t last = first + (count - 1) * Vx::kChannelRequestSize;
    if (last > header.requestLimit || !bounds.Fits(last, Vx::kChannelRequestSize)) return 0;
    VX_FUZZ_CHECK(first + count * Vx::kChannelRequestSize <= size, "requests taken from outside the view");
    const Vx::ChannelRequest* records = reinterpret_cast<const Vx::ChannelRequest*>(view + first);
    requests.assign(records, records + count);
  }

  // The engine's answer: the items as the hub leaves them, names of any units.
  std::vector<Vx::ScanItem> items(requests.size());
  Vx::FillScanItems(requests.data(), items.data(), static_cast<uint32_t>(requests.size()));
  for (size_t i = 0; i < items.size(); ++i) {
    VX_FUZZ_CHECK(items[i].userData0 == requests[i].userData0 && items[i].ndVerdict == Vx::kVerdictNone &&
                      std::memcmp(items[i].digest, requests[i].digest, 16) == 0,
                  "scan item from its request");
    std::memcpy(reinterpret_cast<uint8_t*>(&items[i]) + offsetof(Vx::ScanItem, ndVerdict),
                view + (i * 7) % (size - 64), 64);
  }
  if (items.empty()) return 0;
  // Whether the engines answered is the hub's say, not the view's: the input's last byte stands for it.
  const bool answered = data[size - 1] & 1;
  const uint32_t engineFlags = header.engineFlags;
  std::vector<Vx::ChannelResult> results(items.size());
  std::memset(results.data(), 0xCC, results.size() * sizeof(Vx::ChannelResult));
  Vx::FillResultsFromItems(items.data(), results.data(), static_cast<uint32_t>(items.size()), answered,
                           engineFlags);
  for (size_t i = 0; i < results.size(); ++i) {
    VX_FUZZ_CHECK(results[i].userData0 == requests[i].userData0, "result tag");
    if (answered) {
      VX_FUZZ_CHECK(results[i].qmVerdict == items[i].qmVerdict &&
                        std::memcmp(results[i].qhThreatName, items[i].qhThreatName, 64) == 0,
                    "answered result from its item");
    } else {
      // Every engine the flags selected failed: "no answer" from each of them, 1 from the others.
      const auto failed = [&](uint32_t bit) { return (engineFlags & bit) ? Vx::kVerdictNoAnswer : Vx::kVerdictNone; };
      VX_FUZZ_CHECK(results[i].ndVerdict == failed(Vx::ENGINE_ND) && results[i].qmVerdict == failed(Vx::ENGINE_QM) &&
                        results[i].qhVerdict == failed(Vx::ENGINE_QH),
                    "a failed batch's verdicts follow the engine flags");
      VX_FUZZ_CHECK(results[i].ndThreatName[0] == 0 && results[i].qmThreatName[0] == 0 &&
                        results[i].qhThreatName[0] == 0,
                    "a failed batch carries no name");
    }
  }

  // No engine bound, or the call not made: the defaults, tagged from the requests.
  std::vector<Vx::ChannelResult> defaults(requests.size());
  std::memset(defaults.data(), 0xCC, defaults.size() * sizeof(Vx::ChannelResult));
  Vx::FillDefaultResults(requests.data(), defaults.data(), static_cast<uint32_t>(requests.size()));
  for (size_t i = 0; i < defaults.size(); ++i) {
    Vx::ChannelResult expected{};
    expected.userData0 = requests[i].userData0;
    expected.ndVerdict = expected.qmVerdict = expected.qhVerdict = Vx::kVerdictNone;
    VX_FUZZ_CHECK(std::memcmp(&defaults[i], &expected, sizeof expected) == 0,
                  "a default result is zero but its tag and verdicts 1");
  }

  // The writer: the results into the area the header declares.
  const uint64_t written = header.resultCount;
  const uint64_t capacity = header.resultCapacity;
  const uint64_t areaOffset = header.resultOffset;
  const bool areaSound =
      capacity == 0 || bounds.UsableResultSlots(areaOffset, capacity, Vx::kChannelResultSize) == capacity;
  if (written > capacity || !areaSound) return 0;
  const size_t copied = static_cast<size_t>(std::min<uint64_t>(results.size(), capacity - written));
  if (copied) {
    const uint64_t at = areaOffset + written * Vx::kChannelResultSize;
    VX_FUZZ_CHECK(at >= bounds.HeaderEnd(), "results written over the header");
    VX_FUZZ_CHECK(at + copied * Vx::kChannelResultSize <= size, "results written past the view");
    std::memcpy(view + at, results.data(), copied * Vx::kChannelResultSize);
  }
  VX_FUZZ_CHECK(std::memcmp(view, before.data(), static_cast<size_t>(bounds.HeaderEnd())) == 0,
                "the header or its engine path changed");
  return 0;
}
