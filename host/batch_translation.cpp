#include "host/batch_translation.h"

#include <cstring>

namespace Vx {

static_assert(sizeof(ChannelResult::ndThreatName) == sizeof(ScanItem::ndThreatName), "");
// What an answered result is written from: the tag, three verdicts, three names, nothing else.
static_assert(sizeof(ChannelResult) == 4 * sizeof(uint32_t) + 3 * sizeof(ChannelResult::ndThreatName),
              "every byte of an answered result is written");

void FillScanItems(const ChannelRequest* requests, ScanItem* items, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    ScanItem& item = items[i];
    std::memset(&item, 0, sizeof(item));
    item.userData0 = requests[i].userData0;
    item.userData1 = requests[i].userData1;
    item.userData2 = requests[i].userData2;
    std::memcpy(item.digest, requests[i].digest, sizeof(item.digest));
    item.ndVerdict = kVerdictNone;
    item.qmVerdict = kVerdictNone;
    item.qhVerdict = kVerdictNone;
  }
}

static uint32_t FailedVerdict(uint32_t engineFlags, uint32_t engineBit) {
  return (engineFlags & engineBit) ? kVerdictNoAnswer : kVerdictNone;
}

void FillResultsFromItems(const ScanItem* items, ChannelResult* results, uint32_t count, bool engineAnswered,
                          uint32_t engineFlags) {
  for (uint32_t i = 0; i < count; ++i) {
    ChannelResult& result = results[i];
    // An answered result is written field by field, every byte of it; only the default one needs
    // its names zeroed. The records come from buffers kept between batches, never zeroed before.
    if (!engineAnswered) std::memset(&result, 0, sizeof(result));
    result.userData0 = items[i].userData0;
    if (engineAnswered) {
      result.ndVerdict = items[i].ndVerdict;
      result.qmVerdict = items[i].qmVerdict;
      result.qhVerdict = items[i].qhVerdict;
      std::memcpy(result.ndThreatName, items[i].ndThreatName, sizeof(result.ndThreatName));
      std::memcpy(result.qmThreatName, items[i].qmThreatName, sizeof(result.qmThreatName));
      std::memcpy(result.qhThreatName, items[i].qhThreatName, sizeof(result.qhThreatName));
    } else {
      result.ndVerdict = FailedVerdict(engineFlags, ENGINE_ND);
      result.qmVerdict = FailedVerdict(engineFlags, ENGINE_QM);
      result.qhVerdict = FailedVerdict(engineFlags, ENGINE_QH);
    }
  }
}

void FillDefaultResults(const ChannelRequest* requests, ChannelResult* results, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    std::memset(&results[i], 0, sizeof(results[i]));
    results[i].userData0 = requests[i].userData0;
    results[i].ndVerdict = kVerdictNone;
    results[i].qmVerdict = kVerdictNone;
    results[i].qhVerdict = kVerdictNone;
  }
}

}  // namespace Vx
