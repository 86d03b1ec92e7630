// A throw-away folder laid out as a suite installs the engine hub: a copy of the real Tessark.dll,
// a Nubrel.dll beside it (the stand-in or the real cloud client) and, where asked, the signed
// stand-ins of the Tencent engine and of the 360 component, with the scripts of the stand-ins that
// the host inherits through its environment (set before the host starts, for the folder's whole
// life).
//
//   Vx::Testing::HubFolderLayout layout;
//   layout.ndScript = "answer " + Vx::Testing::Hex(digest) + " 3 Nd.Trojan\n";
//   layout.qm = Vx::Testing::Qm::Copy::kSignedQm;
//   layout.qmScript = Vx::Testing::WideHex(digest) + L"=0,1,Qm.Worm";
//   Vx::Testing::HubFolder folder(layout);
//   ASSERT_TRUE(folder.Ready());
//   ChannelController channel(folder.Options(Vx::ENGINE_ND | Vx::ENGINE_QM));
//
// The folder and everything in it go with the object; the host that loaded the hub from it must
// have ended by then. The binaries are taken from the folder of the running program. One thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "controller/channel_controller.h"
#include "testing/hycqsdk/qh_stand_in_fixture.h"
#include "testing/qmscan/qm_stand_in_fixture.h"
#include "testing/test_support/scratch_directory.h"

namespace Vx {
namespace Testing {

enum class OwnCloud { kStandIn, kReal };  // which Nubrel.dll sits beside the hub

struct HubFolderLayout {
  OwnCloud ownCloud = OwnCloud::kStandIn;
  std::string ndScript;                            // the stand-in Nubrel's script
  Vx::Testing::Qm::Copy qm = Vx::Testing::Qm::Copy::kMissing;  // kMissing: no QmScan.dll
  std::wstring qmScript;                           // set only when a QmScan.dll is there
  bool qh = false;                                 // the 360 stand-ins signed by the vendor's name
  std::wstring qhScript;                           // set only with the 360 stand-ins
};

class HubFolder {
 public:
  explicit HubFolder(const HubFolderLayout& layout);
  HubFolder(const HubFolder&) = delete;
  HubFolder& operator=(const HubFolder&) = delete;

  bool Ready() const { return ready_; }
  const std::wstring& Path() const { return directory_.Path(); }  // with a trailing backslash
  std::wstring TessarkPath() const { return Path() + L"Tessark.dll"; }
  // Channel options that point the host at this folder's hub, with the given engine bits.
  Vx::Controller::ChannelOptions Options(uint32_t engineFlags) const;

  // The stand-in Nubrel's script (read afresh by each of its calls) and its journal.
  bool WriteNdScript(const std::string& text) const;
  std::vector<std::string> ReadNdLog() const;

 private:
  Vx::Testing::ScratchDirectory directory_;
  std::unique_ptr<Vx::Testing::Qm::QmScriptScope> qmScript_;
  std::unique_ptr<Vx::Testing::Qh::QhScriptScope> qhScript_;
  bool ready_ = false;
};

}  // namespace Testing
}  // namespace Vx
