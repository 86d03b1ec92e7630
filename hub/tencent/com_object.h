// The COM object plumbing of the engine client: a root with the object's own critical section, a
// heap object that counts its references, and a stack object that counts nothing.
//
// A class that implements COM interfaces derives from VxComObjectRoot and its interfaces and
// provides `void* FindInterface(REFIID iid)` (the interface pointer, without a reference, or null).
// It is then made concrete by one of the two wrappers:
//
//   VxComObject<Sink>* sink = nullptr;
//   if (FAILED(VxComObject<Sink>::CreateInstance(&sink))) ...;  // count 0: the creator adds the first
//   VxComPtr<Sink> holder(sink);
//
//   VxComObjectStack<Params> params;  // lives for one call; AddRef/Release are no-ops
//
// Threading: reference counts change with interlocked operations from any thread; Lock/Unlock guard
// whatever the derived class says they guard.
#pragma once

#include <unknwn.h>
#include <windows.h>

#include <new>

#include "foundation/critical_section.h"

namespace Vx {

class VxComObjectRoot {
 public:
  VxComObjectRoot(const VxComObjectRoot&) = delete;
  VxComObjectRoot& operator=(const VxComObjectRoot&) = delete;

  void Lock() noexcept { lock_.Enter(); }
  void Unlock() noexcept { lock_.Leave(); }

 protected:
  VxComObjectRoot() = default;
  ~VxComObjectRoot() = default;

  // Whether the critical section could be set up; the wrappers ask before the object is handed out.
  HRESULT InitializeLock() noexcept { return lock_.IsValid() ? S_OK : E_OUTOFMEMORY; }

 private:
  VxCriticalSection lock_;
};

template <typename Base>
class VxComObject final : public Base {
 public:
  // A new object with count 0, or the error of setting up its lock (then *out is null).
  static HRESULT CreateInstance(VxComObject** out) noexcept {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* object = new (std::nothrow) VxComObject();
    if (!object) return E_OUTOFMEMORY;
    const HRESULT hr = object->InitializeLock();
    if (FAILED(hr)) {
      delete object;
      return hr;
    }
    *out = object;
    return S_OK;
  }

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = this->FindInterface(iid);
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(::InterlockedIncrement(&refCount_)); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG after = ::InterlockedDecrement(&refCount_);
    if (after == 0) delete this;
    return static_cast<ULONG>(after);
  }

 private:
  VxComObject() = default;
  ~VxComObject() = default;

  volatile LONG refCount_ = 0;
};

// An object on the caller's stack, passed to a peer for the duration of one call. The peer may
// AddRef and Release it as COM demands, but the count means nothing: the object ends with its scope,
// and QueryInterface refuses every interface so nobody can keep another view of it.
template <typename Base>
class VxComObjectStack final : public Base {
 public:
  VxComObjectStack() = default;
  VxComObjectStack(const VxComObjectStack&) = delete;
  VxComObjectStack& operator=(const VxComObjectStack&) = delete;

  STDMETHODIMP QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 0; }
  STDMETHODIMP_(ULONG) Release() override { return 0; }
};

}  // namespace Vx
