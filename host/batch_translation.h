// Translation between the channel's records and the engine hub's scan items, byte for byte.
//
//   FillScanItems(requests, items, count);        // before the engine's Query
//   FillResultsFromItems(items, results, count, engineAnswered, engineFlags);
//
// Pure functions over caller-owned arrays of `count` records; any thread.
#pragma once

#include <cstdint>

#include "host/channel_layout.h"
#include "hub/scan_item.h"

namespace Vx {

// Caller words and digest from each request; verdicts preset to 1; names empty. Request bytes
// 12..19 are never read.
void FillScanItems(const ChannelRequest* requests, ScanItem* items, uint32_t count);

// Each result gets its item's userData0. With `engineAnswered` the three verdicts and names are the
// item's. Without it (every engine the hub asked failed) the names are empty and the verdict of
// each engine that `engineFlags` selected is 0, "no answer", so the controller sees the failure;
// an engine that was not selected keeps 1. Nothing the items hold is carried then.
void FillResultsFromItems(const ScanItem* items, ChannelResult* results, uint32_t count, bool engineAnswered,
                          uint32_t engineFlags);

// The results of a batch for which no engine call was made: userData0 from the request, verdicts 1.
void FillDefaultResults(const ChannelRequest* requests, ChannelResult* results, uint32_t count);

}  // namespace Vx
