/*
 * Drives a Python server process purely through HTTP POSTs to its "control" path. Start clears the
 * port, launches the process with a fresh token and pings until that token comes back; only then
 * is token_ set, and Stop does nothing without it. Pings, control requests and log reads all pass
 * through PostToLocalServer, one exchange per call, and a failed exchange comes back as an empty
 * string or a null value rather than an exception.
 */
#include "testing/cloud_server/cloud_server_fixture.h"

#include <json/reader.h>
#include <json/writer.h>

#include <cstdio>
#include <memory>

#include "testing/test_support/local_http.h"
#include "testing/test_support/poll_until.h"

namespace Vx {
namespace Testing {
namespace {

std::wstring Widen(const char* text) {
  std::wstring out;
  // Going through unsigned char keeps a byte above 0x7F from being sign-extended: 0xE9 becomes
  // 0x00E9, not 0xFFE9.
  for (; *text; ++text) out += static_cast<wchar_t>(static_cast<unsigned char>(*text));
  return out;
}

// A server that hangs must fail the test, not hold it until the run's time-out.
constexpr DWORD kReceiveTimeoutMs = 15000;

}  // namespace

bool PostToLocalServer(int port, const std::string& path, const std::string& body, std::string& response) {
  const std::string request = "POST /" + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  std::string all;
  if (!Vx::Testing::ExchangeWithLocalPort(port, request, kReceiveTimeoutMs, &all)) return false;
  // The status code is not examined: true means only that a complete header block arrived. The
  // body starts 4 characters after the match, past the blank line.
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
  // isObject comes first because JsonCpp rejects a key lookup on an array or a plain value. An
  // empty string means that no server gave its token.
  return answer.isObject() && answer["token"].isString() ? answer["token"].asString() : std::string();
}

bool VxCloudServerProcess::WaitUntilPortIsFree(DWORD milliseconds) {
  return Vx::Testing::PollUntil(
      [this] {
        std::string ignored;
        return !PostToLocalServer(port_, "control", R"({"op":"ping"})", ignored);
      },
      milliseconds);
}

bool VxCloudServerProcess::Start(const std::wstring& extraArguments) {
  Stop();
  // Stop has already ended this object's own server, so a token here belongs to another one that
  // still holds the port.
  if (!Ping().empty()) {
    std::string ignored;
    PostToLocalServer(port_, "control", R"({"op":"shutdown"})", ignored);
    WaitUntilPortIsFree(10000);
  }
  const std::string token = std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(::GetTickCount64());
  std::wstring command = Widen(VX_PYTHON_EXECUTABLE) + L" \"" + Widen(VX_CLOUD_SERVER_SCRIPT) + L"\" --port " +
                         std::to_wstring(port_) + L" --idle-exit 30 --bind-wait 40 --token " + Widen(token.c_str());
  if (!extraArguments.empty()) command += L" " + extraArguments;
  if (!Vx::Testing::StartUnixProgram(command)) {
    std::fprintf(stderr, "cloud server: CreateProcessW failed with %lu: %ls\n", ::GetLastError(), command.c_str());
    return false;
  }
  // Comparing with the new token, not just testing for an answer, keeps an older server that still
  // replies from being taken for the new one.
  if (!Vx::Testing::PollUntil([this, &token] { return Ping() == token; }, 45000)) {
    std::fprintf(stderr, "cloud server: no answer from %ls\n", command.c_str());
    return false;
  }
  token_ = token;
  return true;
}

void VxCloudServerProcess::Stop() {
  if (token_.empty()) return;
  // Cleared before the request, so a second Stop, such as the destructor's after an explicit one,
  // returns at once whatever happens below.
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
  // A failed parse may leave root partly filled, so a fresh null goes back instead.
  if (!reader->parse(response.data(), response.data() + response.size(), &root, &errors)) return Json::Value();
  return root;
}

Json::Value VxCloudServerProcess::Log() {
  return Control(R"({"op":"log"})")["log"];
}

int VxCloudServerProcess::CountExchanges(const char* type) {
  int n = 0;
  // After a failed request Log gives null, which iterates as empty, so 0 can also mean that the
  // log was not fetched.
  for (const Json::Value& entry : Log()) {
    if (entry["type"].isString() && entry["type"].asString() == type) ++n;
  }
  return n;
}

}  // namespace Testing
}  // namespace Vx
