// The engine adapter for the Tencent local scan engine (QmScan.dll beside the hub). It checks and
// binds the engine as a COM client, sends each batch's digests in requests of at most 30, and
// matches the engine's result events back to the items by digest, filling qmVerdict and
// qmThreatName.
//
//   auto adapter = Vx::CreateQmLocalQuery();      // the context does this for ENGINE_QM
//   adapter->SetModuleDirectory(hubDirectory);
//   if (adapter->Init(recordLock)) adapter->Query(items, count);   // on the slot's worker
//
// Threading: Init and Uninit on the context's caller, Query on the Tencent worker, Cancel from any
// thread; the result handlers run on the engine's event threads. Every access to the items, the
// pending indexes and the sequence happens under the context lock; Submit is called with it held,
// the waits are made without it.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/event.h"
#include "hub/file_security_query.h"
#include "hub/scan_item.h"
#include "hub/tencent/qm_scan_client.h"

namespace Vx {

class VxQmLocalQuery : public IFileSecurityQuery, public VxQmScanClient {
 public:
  static constexpr uint32_t kChunkSize = 30;
  static constexpr uint32_t kRequestOptions = 15;
  static constexpr DWORD kRequestWaitMs = 10000;

  VxQmLocalQuery();
  ~VxQmLocalQuery() override;

  bool Init(VxCriticalSection* recordLock) override;
  void Uninit() override;
  bool Query(ScanItem* items, uint32_t count) override;
  void Cancel() override;

  void OnEvent100(uint32_t, const wchar_t*, uint32_t, uint32_t, bool) override {}
  void OnEvent200(uint32_t) override {}
  void OnScanResult(uint32_t sequence, const wchar_t* digestText, uint32_t flag, uint32_t type,
                    const wchar_t* threatName) override;
  void OnScanFinished(uint32_t sequence, uint32_t b) override;

 protected:
  // Hands one request to the engine; called with the context lock held. The engine's result
  // decides whether the chunk waits for its answers; an error raised here ends the lookup with
  // false, after the same clean-up as any other ending.
  virtual HRESULT SubmitRequest(uint32_t sequence, const wchar_t* text);

 private:
  // False when the lookup was cancelled before the pass was through.
  bool ScanPass(ScanItem* items, uint32_t count);
  void SendChunk(ScanItem* items, uint32_t first, uint32_t size);
  bool CancelRequested();

  ScanItem* items_ = nullptr;                 // borrowed for one Query; guarded by the context lock
  VxCriticalSection* recordLock_ = nullptr;  // weak: the context's record lock
  VxEvent doneEvent_;                         // auto-reset: the request in flight was reported finished
  VxEvent cancelEvent_;                       // manual-reset: Cancel or Uninit
  uint32_t sequence_ = 0;                     // guarded by the context lock
  std::vector<int32_t> pending_;              // item indexes of the request in flight; -1 once answered
};

}  // namespace Vx
