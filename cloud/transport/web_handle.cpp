#include "cloud/transport/web_handle.h"

#include "cloud/transport/wininet_api.h"

namespace Vx {

VxWebHandle::~VxWebHandle() {
  // Not the virtual Close: a derived part is already gone here.
  VxWebHandle::Close();
}

void VxWebHandle::Close() {
  if (handle_ == nullptr) return;
  const DWORD lastError = ::GetLastError();
  VxWinInetApi::Get().close(handle_);
  handle_ = nullptr;
  ::SetLastError(lastError);
}

void VxWebHandle::Reset(HINTERNET handle) {
  if (handle == handle_) return;
  Close();
  handle_ = handle;
}

VxWebSession::VxWebSession() : VxWebHandle(VxWinInetApi::Get().open()) {}

VxWebSession::~VxWebSession() = default;

}  // namespace Vx
