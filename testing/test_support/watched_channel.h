// A channel that another process (a controller of its own process) made, opened by name and kept
// open by a test, so that its header and its mutex can be looked at after that process has ended.
//
//   Vx::Testing::WatchedChannel channel;
//   ASSERT_TRUE(channel.Open(name));
//   ... end the controller ...
//   EXPECT_EQ(channel.Header().hostState, Vx::kHostStateClosing);
//   EXPECT_EQ(channel.TakeAndRelease(), static_cast<DWORD>(WAIT_OBJECT_0));
//
// The view is read-only. One thread uses it.
#pragma once

#include <windows.h>

#include <string>

#include "foundation/scoped_handle.h"
#include "host/channel_layout.h"

namespace Vx {
namespace Testing {

class WatchedChannel {
 public:
  // Opens the mapping `name`, maps it whole and opens the mutex its header names.
  bool Open(const std::wstring& name);

  // The header as it is now, copied out of the view.
  Vx::ChannelHeader Header() const;
  HANDLE Mutex() const { return mutex_.Get(); }  // weak: owned here

  // How a take of the mutex ends once nobody should hold it: WAIT_OBJECT_0 when the last owner
  // released it, WAIT_ABANDONED when it ended holding it.
  DWORD TakeAndRelease();

 private:
  Vx::VxUniqueHandle mapping_;
  Vx::VxUniqueView view_;
  Vx::VxUniqueHandle mutex_;
};

}  // namespace Testing
}  // namespace Vx
