// The Windows side of the race watcher (testing/signing/race_watcher.py): a process outside Wine
// that turns a path the moment a Windows program first opens or closes a file there, which no hold
// of a Windows program can stop. The watcher and the test share a folder under Z:\tmp\.
//
//   Vx::Testing::RaceWatcher watcher;
//   ASSERT_TRUE(watcher.Start(L"vx-race", Widen(VX_PYTHON), Widen(VX_RACE_WATCHER)));
//   ASSERT_TRUE(watcher.Arm(n, L"swap", "x.dll"));   // then load root()\<n>\dir\x.dll
//
// One thread at a time.
#pragma once

#include <string>

namespace Vx {
namespace Testing {

class RaceWatcher {
 public:
  RaceWatcher() = default;
  RaceWatcher(const RaceWatcher&) = delete;
  RaceWatcher& operator=(const RaceWatcher&) = delete;
  // Tells the watcher to stop (it removes the shared folder as it ends); without a watcher, the
  // folder is removed from here.
  ~RaceWatcher();

  // Makes the folder Z:\tmp\<prefix>-<process>-<tick>\ and starts `python script <unix folder>`;
  // true once the watcher says it is ready (up to 30 seconds).
  bool Start(const std::wstring& prefix, const std::wstring& python, const std::wstring& script);

  // The shared folder, with its trailing backslash.
  const std::wstring& Root() const { return root_; }

  // Arms attempt `n`: the watcher acts `kind` ("link", "rename", "swap", see race_watcher.py) on
  // `name` in that attempt's folder; true once it says it is armed (up to 30 seconds).
  bool Arm(int n, const std::wstring& kind, const std::string& name) const;

 private:
  std::wstring root_;
  bool watching_ = false;
};

// True when both paths name one file (same volume and file index).
bool SameFile(const std::wstring& a, const std::wstring& b);

// A new file holding `bytes`; false when it exists already or cannot be written whole.
bool WriteNewFile(const std::wstring& path, const std::string& bytes);

}  // namespace Testing
}  // namespace Vx
