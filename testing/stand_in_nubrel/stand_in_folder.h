// A throw-away folder that holds a copy of the real engine hub Tessark.dll with a build of the
// stand-in Nubrel.dll beside it, so that the hub finds the stand-in as its own-cloud library. Tests
// script the stand-in through the folder and read its journal back (stand_in_script.h).
//
//   Vx::Testing::Nd::Folder folder(Vx::Testing::Nd::Folder::kWithDestroyObject);
//   ASSERT_TRUE(folder.IsReady());
//   folder.WriteScript("answer " + Vx::Testing::Nd::DigestHex(digest) + " 3 Trojan.Test\n");
//   ... load folder.TessarkPath() (in this process or in Corvane.exe) ...
//   EXPECT_EQ(folder.ReadLog()[0], "create");
//
// The binaries are taken from the folder of the running program (the build's bin folder). The
// destructor deletes the folder; whoever loaded the hub from it must have unloaded it by then.
// One thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Vx {
namespace Testing {
namespace Nd {

class Folder {
 public:
  enum Build { kWithDestroyObject, kWithoutDestroyObject, kNoNubrel };

  explicit Folder(Build build);
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  bool IsReady() const { return ready_; }
  const std::wstring& Directory() const { return directory_; }  // with its trailing backslash
  std::wstring TessarkPath() const { return directory_ + L"Tessark.dll"; }

  bool WriteScript(const std::string& text) const;
  std::vector<std::string> ReadLog() const;
  void ClearLog() const;

 private:
  std::wstring directory_;
  bool ready_ = false;
};

// The same for a stand-in that a test placed in a folder of its own making.
bool WriteScriptIn(const std::wstring& directory, const std::string& text);
std::vector<std::string> ReadLogIn(const std::wstring& directory);

// 32 lower-case hex digits, as the stand-in's script and journal write digests.
std::string DigestHex(const uint8_t (&digest)[16]);

// The folder of the running program, with its trailing backslash.
std::wstring ProgramDirectory();

}  // namespace Nd
}  // namespace Testing
}  // namespace Vx
