// Engine adapters of the tests' own for the engine context: each records what the context asks of
// it in a shared journal and answers a batch as the test scripts it.
//
//   FakeEngines engines;
//   engines.Script(Vx::ENGINE_ND).query = [](FakeEngine& e, Vx::ScanItem* items, uint32_t n) {...};
//   Vx::VxQueryContext context(engines.Factory());
//
// The scripts and the journal live in FakeEngines, which must outlive the context; the journal may
// be written from any thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/scoped_handle.h"
#include "hub/file_security_query.h"
#include "hub/query_context.h"
#include "hub/scan_item.h"

namespace Vx {
namespace Testing {
namespace Hub {

class FakeEngine;

struct EngineScript {
  bool initResult = true;
  bool initThrows = false;
  bool cancelThrows = false;
  // Default: writes `verdict` into the engine's own field of every item and returns true.
  std::function<bool(FakeEngine&, Vx::ScanItem*, uint32_t)> query;
  std::function<void(FakeEngine&)> cancel;
  uint32_t verdict = 3;
};

class Journal {
 public:
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> guard(mutex_);
    events_.push_back(event);
  }
  std::vector<std::string> Events() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

inline std::string TagOf(uint32_t engineBit) {
  switch (engineBit) {
    case Vx::ENGINE_ND: return "nd";
    case Vx::ENGINE_QM: return "qm";
    case Vx::ENGINE_QH: return "qh";
    default: return "?";
  }
}

class FakeEngine final : public Vx::IFileSecurityQuery {
 public:
  FakeEngine(uint32_t engineBit, const EngineScript* script, Journal* journal)
      : bit_(engineBit), tag_(TagOf(engineBit)), script_(script), journal_(journal) {}
  ~FakeEngine() override { journal_->Add("destroy " + tag_); }

  bool Init(Vx::VxCriticalSection* recordLock) override {
    recordLock_ = recordLock;
    journal_->Add("init " + tag_ + " " + std::string(ModuleDirectory().begin(), ModuleDirectory().end()));
    if (script_->initThrows) throw std::runtime_error("engine set-up failed");
    return script_->initResult;
  }
  void Uninit() override { journal_->Add("uninit " + tag_); }
  bool Query(Vx::ScanItem* items, uint32_t count) override {
    journal_->Add("query " + tag_);
    if (script_->query) return script_->query(*this, items, count);
    WriteVerdicts(items, count, script_->verdict);
    return true;
  }
  void Cancel() override {
    journal_->Add("cancel " + tag_);
    if (script_->cancel) script_->cancel(*this);
    if (script_->cancelThrows) throw std::runtime_error("cancel failed");
  }

  // Writes this engine's own verdict field of every item, under the context lock.
  void WriteVerdicts(Vx::ScanItem* items, uint32_t count, uint32_t verdict) {
    Vx::VxAutoLock lock(recordLock_);
    for (uint32_t i = 0; i < count; ++i) {
      if (bit_ == Vx::ENGINE_ND) items[i].ndVerdict = verdict;
      if (bit_ == Vx::ENGINE_QM) items[i].qmVerdict = verdict;
      if (bit_ == Vx::ENGINE_QH) items[i].qhVerdict = verdict;
    }
  }

  Vx::VxCriticalSection* RecordLock() const { return recordLock_; }
  const std::string& Tag() const { return tag_; }

 private:
  const uint32_t bit_;
  const std::string tag_;
  const EngineScript* script_;  // weak: owned by FakeEngines
  Journal* journal_;            // weak: owned by FakeEngines
  Vx::VxCriticalSection* recordLock_ = nullptr;
};

class FakeEngines {
 public:
  EngineScript& Script(uint32_t engineBit) { return scripts_[engineBit]; }
  Journal& Log() { return journal_; }

  Vx::VxQueryContext::AdapterFactory Factory() {
    return [this](uint32_t engineBit) -> std::unique_ptr<Vx::IFileSecurityQuery> {
      return std::make_unique<FakeEngine>(engineBit, &scripts_[engineBit], &journal_);
    };
  }

 private:
  std::map<uint32_t, EngineScript> scripts_;
  Journal journal_;
};

// A manual-reset event for the tests' own hand-offs.
class Signal {
 public:
  Signal() : handle_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  void Set() { ::SetEvent(handle_.Get()); }
  // Waits long enough for any correct run; false means the awaited step never came.
  bool Wait(DWORD milliseconds = 20000) { return ::WaitForSingleObject(handle_.Get(), milliseconds) == WAIT_OBJECT_0; }
  bool IsSet() { return Wait(0); }

 private:
  Vx::VxUniqueHandle handle_;
};

}  // namespace Hub
}  // namespace Testing
}  // namespace Vx
