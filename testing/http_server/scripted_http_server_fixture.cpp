#include "testing/http_server/scripted_http_server_fixture.h"

#include <windows.h>

#include <json/json.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "testing/test_support/hex_text.h"
#include "testing/test_support/local_http.h"
#include "testing/test_support/poll_until.h"

namespace Vx {
namespace Testing {
namespace {

constexpr int kPort = 80;
constexpr DWORD kStartTimeoutMs = 20000;
constexpr DWORD kStopTimeoutMs = 10000;
constexpr DWORD kPollMs = 100;

std::wstring Widen(const std::string& text) {
  return std::wstring(text.begin(), text.end());  // the paths and token are ASCII
}

}  // namespace

bool VxRecordedRequest::Header(const std::string& name, std::string* value) const {
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  for (const auto& header : headers) {
    // The first match wins, so of two Set-Cookie lines only the earlier value is returned; callers
    // that need both walk headers themselves.
    if (lower(header.first) == lower(name)) {
      *value = header.second;
      return true;
    }
  }
  return false;
}

namespace {

bool SendRawHttpTo(const char* address, const std::string& method, const std::string& path, const std::string& body,
                   int* status, std::string* responseBody) {
  std::ostringstream request;
  request << method << " " << path << " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Length: " << body.size()
          << "\r\nConnection: close\r\n\r\n"
          << body;
  std::string answer;
  if (!Vx::Testing::ExchangeWithLocalAddress(address, kPort, request.str(), 0, &answer)) return false;
  const size_t headEnd = answer.find("\r\n\r\n");
  if (headEnd == std::string::npos || answer.compare(0, 9, "HTTP/1.1 ") != 0) return false;
  *status = std::atoi(answer.c_str() + 9);
  *responseBody = answer.substr(headEnd + 4);
  return true;
}

}  // namespace

bool VxSendRawHttp(const std::string& method, const std::string& path, const std::string& body,
                   int* status, std::string* responseBody) {
  return SendRawHttpTo("127.0.0.1", method, path, body, status, responseBody);
}

bool VxScriptedHttpServer::Send(const std::string& method, const std::string& path, const std::string& body,
                                int* status, std::string* responseBody) const {
  return SendRawHttpTo(address_.c_str(), method, path, body, status, responseBody);
}

bool VxIsPort80Open() { return Vx::Testing::IsLocalPortOpen(kPort); }

VxScriptedHttpServer::VxScriptedHttpServer(const char* address) : address_(address) {
  token_ = "vx-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(::GetTickCount());
  const std::wstring commandLine = Widen(std::string("\"") + VX_PYTHON3_EXECUTABLE + "\" \"" +
                                         VX_SCRIPTED_HTTP_SERVER_SCRIPT + "\" --port 80 --host " + address_ +
                                         " --idle-timeout 60 --token " + token_);
  if (!Vx::Testing::StartUnixProgram(commandLine)) return;
  running_ = Vx::Testing::PollUntil(
      [this] {
        int status = 0;
        std::string answer;
        return Send("GET", "/__control/ping", "", &status, &answer) && status == 200 && answer == token_;
      },
      kStartTimeoutMs, kPollMs);
}

VxScriptedHttpServer::~VxScriptedHttpServer() { Stop(); }

bool VxScriptedHttpServer::Script(const std::vector<VxScriptedResponse>& responses) {
  Json::Value list(Json::arrayValue);
  for (const VxScriptedResponse& response : responses) {
    Json::Value item(Json::objectValue);
    item["status"] = response.status;
    item["reason"] = response.reason;
    Json::Value headers(Json::arrayValue);
    for (const auto& header : response.headers) {
      Json::Value line(Json::arrayValue);
      line.append(header.first);
      line.append(header.second);
      headers.append(line);
    }
    item["headers"] = headers;
    item["body_hex"] = HexText(response.body);
    if (response.omitContentLength) {
      item["content_length"] = Json::Value(Json::nullValue);
    } else if (response.contentLength >= 0) {
      item["content_length"] = response.contentLength;
    }
    if (response.sendBodyBytes >= 0) item["send_body_bytes"] = response.sendBodyBytes;
    if (response.closeWithoutResponse) item["close_without_response"] = true;
    if (response.delayMs > 0) item["delay_seconds"] = response.delayMs / 1000.0;
    if (response.holdMs > 0) item["hold_seconds"] = response.holdMs / 1000.0;
    if (response.dripMs > 0) item["drip_seconds"] = response.dripMs / 1000.0;
    if (response.fillBytes > 0) {
      item["fill_bytes"] = response.fillBytes;
      item["fill_byte"] = std::string(1, response.fillByte);
    }
    if (response.closeOnAccept) item["close_on_accept"] = true;
    if (response.stopReading) item["stop_reading"] = true;
    list.append(item);
  }
  int status = 0;
  std::string answer;
  return running_ && Send("POST", "/__control/script", Json::FastWriter().write(list), &status, &answer) &&
         status == 200;
}

bool VxScriptedHttpServer::Requests(std::vector<VxRecordedRequest>* requests) {
  int status = 0;
  std::string answer;
  if (!running_ || !Send("GET", "/__control/requests", "", &status, &answer) || status != 200) return false;
  Json::Value list;
  if (!Json::Reader().parse(answer, list) || !list.isArray()) return false;
  requests->clear();
  for (const Json::Value& item : list) {
    VxRecordedRequest request;
    request.method = item["method"].asString();
    request.path = item["path"].asString();
    request.version = item["version"].asString();
    for (const Json::Value& line : item["headers"]) {
      request.headers.emplace_back(line[0].asString(), line[1].asString());
    }
    request.head = BytesFromHex(item["head_hex"].asString());
    request.body = BytesFromHex(item["body_hex"].asString());
    requests->push_back(std::move(request));
  }
  return true;
}

bool VxScriptedHttpServer::Reset() {
  int status = 0;
  std::string answer;
  return running_ && Send("POST", "/__control/reset", "", &status, &answer) && status == 200;
}

bool VxScriptedHttpServer::Stop() {
  if (!running_) return true;
  int status = 0;
  std::string answer;
  Send("POST", "/__control/shutdown", "", &status, &answer);
  running_ = false;
  return Vx::Testing::PollUntil([this] { return !IsLocalAddressOpen(address_.c_str(), kPort); }, kStopTimeoutMs,
                                kPollMs);
}

}  // namespace Testing
}  // namespace Vx
