#include "testing/test_support/local_http.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "foundation/scoped_handle.h"

namespace Vx {
namespace Testing {

namespace {

struct SocketTraits {
  using Type = SOCKET;
  static Type Invalid() noexcept { return INVALID_SOCKET; }
  static void Close(Type s) noexcept { ::closesocket(s); }
};
using UniqueSocket = Vx::VxScopedResource<SocketTraits>;

// Keeps Winsock initialised for the lifetime of one call.
class WinsockScope {
 public:
  WinsockScope() {
    WSADATA data;
    ok_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~WinsockScope() {
    if (ok_) ::WSACleanup();
  }
  WinsockScope(const WinsockScope&) = delete;
  WinsockScope& operator=(const WinsockScope&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

UniqueSocket ConnectToLocalPort(const char* host, int port, DWORD receiveTimeoutMs) {
  UniqueSocket socket(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!socket.IsValid()) return socket;
  if (receiveTimeoutMs > 0) {
    ::setsockopt(socket.Get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&receiveTimeoutMs),
                 sizeof(receiveTimeoutMs));
  }
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = ::inet_addr(host);
  if (reinterpret_cast<const unsigned char*>(&address.sin_addr)[0] != 127) {  // loopback only
    socket.Close();
    return socket;
  }
  if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    socket.Close();
  }
  return socket;
}

}  // namespace

bool ExchangeWithLocalPort(int port, const std::string& request, DWORD receiveTimeoutMs,
                           std::string* answer) {
  return ExchangeWithLocalAddress("127.0.0.1", port, request, receiveTimeoutMs, answer);
}

bool ExchangeWithLocalAddress(const char* address, int port, const std::string& request, DWORD receiveTimeoutMs,
                              std::string* answer) {
  WinsockScope winsock;
  if (!winsock.ok()) return false;
  UniqueSocket socket = ConnectToLocalPort(address, port, receiveTimeoutMs);
  if (!socket.IsValid()) return false;
  for (size_t sent = 0; sent < request.size();) {
    const int n = ::send(socket.Get(), request.data() + sent, static_cast<int>(request.size() - sent), 0);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  answer->clear();
  char piece[4096];
  for (;;) {
    const int n = ::recv(socket.Get(), piece, sizeof piece, 0);
    if (n < 0) return false;
    if (n == 0) return true;
    answer->append(piece, static_cast<size_t>(n));
  }
}

bool IsLocalPortOpen(int port) { return IsLocalAddressOpen("127.0.0.1", port); }

bool IsLocalAddressOpen(const char* address, int port) {
  WinsockScope winsock;
  return winsock.ok() && ConnectToLocalPort(address, port, 0).IsValid();
}

// Taken by value because CreateProcessW may write into the command-line buffer.
bool StartUnixProgram(std::wstring commandLine) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!::CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
    return false;
  }
  Vx::VxUniqueHandle processHandle(process.hProcess);
  Vx::VxUniqueHandle threadHandle(process.hThread);
  return true;
}

}  // namespace Testing
}  // namespace Vx
