// The ledger a churning controller keeps in a named mapping that the test created, so the test can
// read what the controller saw after killing it at any moment.
//
//   ChurnLedgerMapping ledger;                 // the test: creates the mapping under a unique name
//   ledger.Create();
//   ... start churn_controller.exe --ledger=<ledger.Name()> ...
//   ChurnLedger snapshot = ledger.Read();
//
// One writer (the controller, each field with an interlocked store, so a kill never tears a value)
// and one reader (the test).
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/scoped_handle.h"

namespace Vx {
namespace Testing {
namespace Channel {

constexpr uint32_t kChurnLedgerMagic = 0x4E524843;  // "CHRN"

#pragma pack(push, 1)
struct ChurnLedger {
  uint32_t magic;
  uint32_t hostProcessId;      // set once the host reported readiness
  uint32_t batchesAnswered;    // batches whose every request came back
  uint32_t requestsSubmitted;
  uint32_t resultsReceived;
  uint32_t duplicateResults;   // a tag answered a second time
  uint32_t strangerResults;    // a tag that was never submitted
  uint32_t batchesUnanswered;  // ReceiveAll gave up while the host ran
  uint32_t holdingMutex;       // 1 while the controller holds the channel's mutex on purpose
};
#pragma pack(pop)

static_assert(sizeof(ChurnLedger) == 36, "");
static_assert(offsetof(ChurnLedger, hostProcessId) == 4, "");
static_assert(offsetof(ChurnLedger, batchesAnswered) == 8, "");
static_assert(offsetof(ChurnLedger, requestsSubmitted) == 12, "");
static_assert(offsetof(ChurnLedger, resultsReceived) == 16, "");
static_assert(offsetof(ChurnLedger, duplicateResults) == 20, "");
static_assert(offsetof(ChurnLedger, strangerResults) == 24, "");
static_assert(offsetof(ChurnLedger, batchesUnanswered) == 28, "");
static_assert(offsetof(ChurnLedger, holdingMutex) == 32, "");

class ChurnLedgerMapping {
 public:
  ChurnLedgerMapping() = default;
  ChurnLedgerMapping(const ChurnLedgerMapping&) = delete;
  ChurnLedgerMapping& operator=(const ChurnLedgerMapping&) = delete;

  bool Create();                           // the test's side: a zeroed ledger under a unique name
  bool Open(const std::wstring& name);     // the controller's side
  const std::wstring& Name() const { return name_; }

  ChurnLedger Read() const;  // a copy, field by field
  void Store(uint32_t ChurnLedger::*field, uint32_t value);
  void Add(uint32_t ChurnLedger::*field, uint32_t amount);

 private:
  std::wstring name_;
  Vx::VxUniqueHandle mapping_;
  Vx::VxUniqueView view_;
  ChurnLedger* ledger_ = nullptr;  // weak, into view_
};

}  // namespace Channel
}  // namespace Testing
}  // namespace Vx
