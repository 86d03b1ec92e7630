/*
 * Shares one ChurnLedger between two processes through a named section backed by the paging file.
 * One side creates and zeroes it, the other attaches by name, and after that every field access
 * goes through Cell as an interlocked operation. The section lives as long as either side holds
 * it, so the creator can still read the counts after the other process has died.
 */
#include "tests/robustness_channel/churn_ledger.h"

#include "tests/robustness_channel/robustness_support.h"

namespace Vx {
namespace Testing {
namespace Channel {

namespace {

volatile LONG* Cell(ChurnLedger* ledger, uint32_t ChurnLedger::*field) {
  // Every field is a 32-bit value at a multiple of four in a page-aligned view.
  return reinterpret_cast<volatile LONG*>(&(ledger->*field));
}

}  // namespace

bool ChurnLedgerMapping::Create() {
  // CreateFileMappingW opens an existing section of the same name instead of failing, and the
  // zeroing below would then wipe it, hence the unique name.
  name_ = UniqueObjectName(L"ledger");
  mapping_.Reset(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(ChurnLedger),
                                      name_.c_str()));
  if (!mapping_.IsValid()) return false;
  view_.Reset(::MapViewOfFile(mapping_.Get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (!view_.IsValid()) return false;
  ledger_ = static_cast<ChurnLedger*>(view_.Get());
  *ledger_ = ChurnLedger{};
  // Stored after the zeroing, because Open takes the magic as its sign of a ledger.
  Store(&ChurnLedger::magic, kChurnLedgerMagic);
  return true;
}

bool ChurnLedgerMapping::Open(const std::wstring& name) {
  name_ = name;
  mapping_.Reset(::OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name.c_str()));
  if (!mapping_.IsValid()) return false;
  view_.Reset(::MapViewOfFile(mapping_.Get(), FILE_MAP_ALL_ACCESS, 0, 0, sizeof(ChurnLedger)));
  if (!view_.IsValid()) return false;
  ledger_ = static_cast<ChurnLedger*>(view_.Get());
  return ledger_->magic == kChurnLedgerMagic;
}

ChurnLedger ChurnLedgerMapping::Read() const {
  ChurnLedger copy{};
  if (!ledger_) return copy;
  // A field left out of this list would read as 0 in the copy.
  uint32_t ChurnLedger::*fields[] = {&ChurnLedger::magic,           &ChurnLedger::hostProcessId,
                                     &ChurnLedger::batchesAnswered, &ChurnLedger::requestsSubmitted,
                                     &ChurnLedger::resultsReceived, &ChurnLedger::duplicateResults,
                                     &ChurnLedger::strangerResults, &ChurnLedger::batchesUnanswered,
                                     &ChurnLedger::holdingMutex};
  for (auto field : fields) {
    // Exchanging 0 for 0 leaves any value as it was and returns it, an atomic read. Fields are
    // read one after another, so counts taken while the writer runs may be from different moments.
    copy.*field = static_cast<uint32_t>(::InterlockedCompareExchange(Cell(ledger_, field), 0, 0));
  }
  return copy;
}

void ChurnLedgerMapping::Store(uint32_t ChurnLedger::*field, uint32_t value) {
  if (ledger_) ::InterlockedExchange(Cell(ledger_, field), static_cast<LONG>(value));
}

void ChurnLedgerMapping::Add(uint32_t ChurnLedger::*field, uint32_t amount) {
  if (ledger_) ::InterlockedExchangeAdd(Cell(ledger_, field), static_cast<LONG>(amount));
}

}  // namespace Channel
}  // namespace Testing
}  // namespace Vx
