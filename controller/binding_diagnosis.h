// Why the host could not bind its engine hub (errorCode 2), found out on the controller's side.
//
//   Vx::Controller::BindingDiagnosis d = Vx::Controller::DiagnoseEngineBinding(hostPath, enginePath);
//   report(d.text);   // e.g. "refused by the trust check: signed by "Other Ltd" ..."
//
// The host reports only the code. The controller repeats the host's steps that it can repeat
// without running the hub's code: the file is there, the trust check the host applies (the hub's
// signature judged against the host program's own, by the same policy and the same trusted
// names), the four exports (the hub mapped without running its start-up code or resolving its
// imports). When all of those pass, what is left is the engine's own start: InitQuery gave no
// engine handle. Any thread; it verifies signatures, so it takes as long as a first trust check.
#pragma once

#include <string>

namespace Vx {
namespace Controller {

struct BindingDiagnosis {
  enum class Step {
    kHubMissing,         // no file at the engine path (or a folder)
    kTrustRefused,       // the trust check refuses the hub for this host
    kHubNotLoadable,     // the file is no library the system can map
    kExportMissing,      // one of InitQuery, UninitQuery, Query, CancelQuery is missing
    kEngineStartFailed,  // all of the above pass: InitQuery gave no engine handle
  };
  Step step = Step::kEngineStartFailed;
  std::wstring hubSigner;      // the signer the trust check saw on the hub; empty when unsigned
  std::wstring hostSigner;     // the same for the host program
  std::wstring missingExport;  // kExportMissing: the first missing name
  std::wstring text;           // the step in words
};

BindingDiagnosis DiagnoseEngineBinding(const std::wstring& hostPath, const std::wstring& enginePath);

}  // namespace Controller
}  // namespace Vx
