// The COM surface of the Tencent local scan engine (QmScan.dll) as the engine hub calls it: class
// and interface identifiers, the engine object's interface, the parameter-bag interfaces and the
// dispatch ids of the engine's events. The order of the methods is the engine's vtable and must not
// change. The engine's own names, outside the hub's namespace. Shared by the hub's client and the stand-in engine of the tests.
#pragma once

#include <oaidl.h>
#include <unknwn.h>
#include <windows.h>

// {7F3FFA15-2645-4AFC-9FD8-1C54D722F5FA}
inline constexpr CLSID CLSID_QmScanEngine = {
    0x7F3FFA15, 0x2645, 0x4AFC, {0x9F, 0xD8, 0x1C, 0x54, 0xD7, 0x22, 0xF5, 0xFA}};
// {4F459A36-3A6B-4F97-9BCB-D8296C585820}
inline constexpr IID IID_IQmScanEngine = {
    0x4F459A36, 0x3A6B, 0x4F97, {0x9B, 0xCB, 0xD8, 0x29, 0x6C, 0x58, 0x58, 0x20}};
// {0334FAA0-2645-4AFC-9FD8-1C54D722F5FA}: the event dispinterface.
inline constexpr IID IID_IQmScanEngineEvent = {
    0x0334FAA0, 0x2645, 0x4AFC, {0x9F, 0xD8, 0x1C, 0x54, 0xD7, 0x22, 0xF5, 0xFA}};

// Dispatch ids of the events the engine raises on IQmScanEngineEvent.
enum QmEventId : DISPID {
  kQmEvent100 = 100,
  kQmEvent200 = 200,
  kQmEventScanResult = 201,
  kQmEventScanFinished = 202,
};

// Parameter ids in the bags the client builds.
enum QmParamId : ULONG {
  kQmParamInitVersion = 0,   // initialisation bag: 32-bit signed 10001
  kQmParamSequence = 0,      // request bag: 32-bit unsigned sequence number
  kQmParamRequestKind = 1,   // request bag: 32-bit signed 2
  kQmParamOptions = 2,       // request bag: 32-bit unsigned options, present only when not zero
  kQmParamRequestText = 201, // request bag: the digests, lower-case hex joined by "|"
};

// Called once per entry by ICommonParam::EnumParams (its only method, vtable slot 0).
struct ICommonParamCallback {
  virtual HRESULT STDMETHODCALLTYPE OnParam(ULONG id, const VARIANT* value) = 0;
};

struct ICommonParam : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetParam(ULONG id, VARIANT* value) = 0;             // slot 3
  virtual HRESULT STDMETHODCALLTYPE SetParam(ULONG id, const VARIANT* value) = 0;       // slot 4
  virtual HRESULT STDMETHODCALLTYPE EnumParams(ICommonParamCallback* callback) = 0;     // slot 5
};

struct ICommonParam2 : public ICommonParam {
  virtual HRESULT STDMETHODCALLTYPE SetParamIfAbsent(ULONG id, const VARIANT* value) = 0;  // slot 6
};

struct IQmScanEngine : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Halt() = 0;                             // slot 3, before shutdown
  virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;                        // slot 4, not called
  virtual HRESULT STDMETHODCALLTYPE Reserved5() = 0;                        // slot 5, not called
  virtual HRESULT STDMETHODCALLTYPE Initialize(ICommonParam2* params) = 0;  // slot 6
  virtual HRESULT STDMETHODCALLTYPE Uninitialize() = 0;                     // slot 7
  virtual HRESULT STDMETHODCALLTYPE Submit(ICommonParam2* params) = 0;      // slot 8
};

// The event dispinterface: IDispatch, named by its own identifier.
struct IQmScanEngineEvent : public IDispatch {};

