#include "cloud_server_fixture.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <json/reader.h>
#include <json/writer.h>

#include "foundation/scoped_handle.h"

#include <cstdio>
#include <cstring>

namespace Vx {
namespace Testing {
namespace {

struct VxSocketTraits {
  using Type = SOCKET;
  static Type Invalid() noexcept { return INVALID_SOCKET; }
  static void Close(Type s) noexcept { ::closesocket(s); }
};
using VxUniqueSocket = VxScopedResource<VxSocketTraits>;

class WinsockScope {
 public:
  WinsockScope() {
    WSADATA data;
    ok_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~WinsockScope() {
    if (ok_) ::WSACleanup();
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

std::wstring Widen(const char* text) {
  std::wstring out;
  for (; *text; ++text) out += static_cast<wchar_t>(static_cast<unsigned char>(*text));
  return out;
}

}  // namespace

bool PostToLocalServer(int port, const std::string& path, const std::string& body, std::string& response) {
  WinsockScope winsock;
  if (!winsock.ok()) return false;
  VxUniqueSocket s(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!s.IsValid()) return false;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A server that hangs must fail the test, not hold it until the run's time-out.
  const DWORD timeoutMs = 15000;
  ::setsockopt(s.Get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeoutMs), sizeof(timeoutMs));
  if (::connect(s.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return false;
  const std::string request = "POST /" + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  for (size_t sent = 0; sent < request.size();) {
    const int n = ::send(s.Get(), request.data() + sent, static_cast<int>(request.size() - sent), 0);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  std::string all;
  char buffer[4096];
  for (;;) {
    const int n = ::recv(s.Get(), buffer, sizeof(buffer), 0);
    if (n < 0) return false;
    if (n == 0) break;
    all.append(buffer, static_cast<size_t>(n));
  }
  const size_t end = all.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  response = all.substr(end + 4);
  return true;
}

VxCloudServerProcess::VxCloudServerProcess(int port) : port_(port) {}

VxCloudServerProcess::~VxCloudServerProcess() {
  Stop();
}

std::string VxCloudServerProcess::Ping() {
  const Json::Value answer = Control(R"({"op":"ping"})");
  return answer.isObject() && answer["token"].isString() ? answer["token"].asString() : std::string();
}

bool VxCloudServerProcess::WaitUntilPortIsFree(DWORD milliseconds) {
  const ULONGLONG deadline = ::GetTickCount64() + milliseconds;
  std::string ignored;
  while (PostToLocalServer(port_, "control", R"({"op":"ping"})", ignored)) {
    if (::GetTickCount64() >= deadline) return false;
    ::Sleep(100);
  }
  return true;
}

bool VxCloudServerProcess::Start(const std::wstring& extraArguments) {
  Stop();
  if (!Ping().empty()) {
    std::string ignored;
    PostToLocalServer(port_, "control", R"({"op":"shutdown"})", ignored);
    WaitUntilPortIsFree(10000);
  }
  const std::string token = std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(::GetTickCount64());
  std::wstring command = Widen(VX_PYTHON_EXECUTABLE) + L" \"" + Widen(VX_CLOUD_SERVER_SCRIPT) + L"\" --port " +
                         std::to_wstring(port_) + L" --idle-exit 30 --bind-wait 40 --token " + Widen(token.c_str());
  if (!extraArguments.empty()) command += L" " + extraArguments;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!::CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    std::fprintf(stderr, "cloud server: CreateProcessW failed with %lu: %ls\n", ::GetLastError(), command.c_str());
    return false;
  }
  // For a Unix child Wine hands back handles that name no process; they are closed all the same.
  VxUniqueHandle processHandle(process.hProcess);
  VxUniqueHandle threadHandle(process.hThread);
  const ULONGLONG deadline = ::GetTickCount64() + 45000;
  while (Ping() != token) {
    if (::GetTickCount64() >= deadline) {
      std::fprintf(stderr, "cloud server: no answer from %ls\n", command.c_str());
      return false;
    }
    ::Sleep(100);
  }
  token_ = token;
  return true;
}

void VxCloudServerProcess::Stop() {
  if (token_.empty()) return;
  token_.clear();
  std::string ignored;
  PostToLocalServer(port_, "control", R"({"op":"shutdown"})", ignored);
  WaitUntilPortIsFree(10000);
}

Json::Value VxCloudServerProcess::Control(const std::string& request) {
  std::string response;
  Json::Value root;
  if (!PostToLocalServer(port_, "control", request, response)) return Json::Value();
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!reader->parse(response.data(), response.data() + response.size(), &root, &errors)) return Json::Value();
  return root;
}

Json::Value VxCloudServerProcess::Log() {
  return Control(R"({"op":"log"})")["log"];
}

int VxCloudServerProcess::CountExchanges(const char* type) {
  int n = 0;
  for (const Json::Value& entry : Log()) {
    if (entry["type"].isString() && entry["type"].asString() == type) ++n;
  }
  return n;
}

}  // namespace Testing
}  // namespace Vx
