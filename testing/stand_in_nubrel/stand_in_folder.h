// A throw-away folder that holds a copy of the real engine hub Tessark.dll with a build of the
// stand-in Nubrel.dll beside it, so that the hub finds the stand-in as its own-cloud library. Tests
// script the stand-in through the folder and read its journal back (stand_in_script.h).
//
//   Vx::Testing::Nd::Folder folder(Vx::Testing::Nd::Folder::kWithDestroyObject);
//   ASSERT_TRUE(folder.IsReady());
//   folder.WriteScript("answer " + Vx::Testing::HexText(digest) + " 3 Trojan.Test\n");
//   ... load folder.TessarkPath() (in this process or in Corvane.exe) ...
//   EXPECT_EQ(folder.ReadLog()[0], "create");
//
// The binaries are taken from the folder of the running program (the build's bin folder). The
// destructor deletes the folder; whoever loaded the hub from it must have unloaded it by then.
// One thread at a time.
#pragma once

#include <string>
#include <vector>

#include "testing/test_support/scratch_directory.h"

namespace Vx {
namespace Testing {
namespace Nd {

class Folder {
 public:
  enum Build { kWithDestroyObject, kWithoutDestroyObject, kNoNubrel };

  explicit Folder(Build build);
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  bool IsReady() const { return ready_; }
  const std::wstring& Directory() const { return directory_.Path(); }  // with its trailing backslash
  std::wstring TessarkPath() const { return Directory() + L"Tessark.dll"; }

  bool WriteScript(const std::string& text) const;
  std::vector<std::string> ReadLog() const;
  void ClearLog() const;

 private:
  ScratchDirectory directory_;  // deleted with everything in it
  bool ready_ = false;
};

// The same for a stand-in that a test placed in a folder of its own making.
bool WriteScriptIn(const std::wstring& directory, const std::string& text);
std::vector<std::string> ReadLogIn(const std::wstring& directory);

}  // namespace Nd
}  // namespace Testing
}  // namespace Vx
