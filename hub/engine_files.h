// The file names of the engines' libraries, which lie beside the engine hub: what the adapters load
// and what the scan command looks for to tell an engine as present or absent.
#pragma once

namespace Vx {

constexpr wchar_t kNubrelFileName[] = L"Nubrel.dll";         // the own cloud's client
constexpr wchar_t kQmEngineFileName[] = L"QmScan.dll";       // the Tencent local engine's COM server
constexpr wchar_t kQhSdkFileName[] = L"HyCQSDK.dll";         // the 360 cloud component
constexpr wchar_t kQhCompanionFileName[] = L"cloudcom2.dll"; // the library the 360 component loads itself

}  // namespace Vx
