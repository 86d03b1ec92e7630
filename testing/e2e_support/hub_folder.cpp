#include "testing/e2e_support/hub_folder.h"

#include "testing/stand_in_nubrel/stand_in_folder.h"
#include "testing/test_support/program_folder.h"

namespace Vx {
namespace Testing {

HubFolder::HubFolder(const HubFolderLayout& layout)
    : directory_(Vx::Testing::TempDirectory(), L"vx-e2e-") {
  const std::wstring bin = Vx::Testing::ProgramFolder();
  if (!directory_.CopyIn(bin + L"Tessark.dll", L"Tessark.dll")) return;
  if (layout.ownCloud == OwnCloud::kReal) {
    if (!directory_.CopyIn(bin + L"Nubrel.dll", L"Nubrel.dll")) return;
  } else if (!directory_.CopyIn(bin + L"stand_in_nubrel.dll", L"Nubrel.dll") ||
             !WriteNdScript(layout.ndScript)) {
    return;
  }
  if (layout.qm != Vx::Testing::Qm::Copy::kMissing) {
    if (!directory_.CopyIn(Vx::Testing::Qm::BuiltCopyPath(layout.qm), L"QmScan.dll")) return;
    // Held as a member so that the script stays set until the folder object is destroyed; a local
    // scope would end with the constructor.
    qmScript_ = std::make_unique<Vx::Testing::Qm::QmScriptScope>(layout.qmScript);
  }
  if (layout.qh) {
    for (const wchar_t* name : {L"HyCQSDK.dll", L"cloudcom2.dll"}) {
      if (!directory_.CopyIn(Vx::Testing::Qh::BuiltCopyPath(Vx::Testing::Qh::Copy::kSignedQh, name), name)) return;
    }
    qhScript_ = std::make_unique<Vx::Testing::Qh::QhScriptScope>(layout.qhScript);
  }
  ready_ = true;
}

Vx::Controller::ChannelOptions HubFolder::Options(uint32_t engineFlags) const {
  Vx::Controller::ChannelOptions options;
  options.enginePath = TessarkPath();
  options.engineFlags = engineFlags;
  return options;
}

bool HubFolder::WriteNdScript(const std::string& text) const {
  return Vx::Testing::Nd::WriteScriptIn(Path(), text);
}

std::vector<std::string> HubFolder::ReadNdLog() const { return Vx::Testing::Nd::ReadLogIn(Path()); }

}  // namespace Testing
}  // namespace Vx
