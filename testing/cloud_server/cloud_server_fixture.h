// Starts the reference cloud lookup server (a Python child process on 127.0.0.1) for a Windows
// test program under Wine, talks to its control endpoint and stops it again.
//
//   Vx::Testing::VxCloudServerProcess server;
//   ASSERT_TRUE(server.Start());                         // waits for "listening"
//   server.Control(R"({"op":"verdicts","add":[["00..0f","2","Trojan.X"]]})");
//   ... run the client ...
//   Json::Value log = server.Log();                      // every exchange the server saw
//
// Wine gives a Unix child neither a process handle nor pipes, so the server is driven over HTTP
// alone: Start waits until the server answers "ping" with this object's own token, Stop (also the
// destructor) asks it to shut down and waits until the port is free. A server whose test died
// stops by itself after half a minute without requests, and a new server waits for the port. Only
// tests that hold the port-80 lock start one, so a server of ours already on the port is such an
// orphan and is asked to stop first. One thread at a time.
#pragma once

#include <windows.h>

#include <json/value.h>

#include <string>


namespace Vx {
namespace Testing {

class VxCloudServerProcess {
 public:
  explicit VxCloudServerProcess(int port = 80);
  ~VxCloudServerProcess();
  VxCloudServerProcess(const VxCloudServerProcess&) = delete;
  VxCloudServerProcess& operator=(const VxCloudServerProcess&) = delete;

  // Starts the server with extra command-line arguments and waits until it listens.
  bool Start(const std::wstring& extraArguments = std::wstring());
  // Asks the server to shut down and waits (bounded) until nothing listens on the port.
  void Stop();

  // Sends one control request (a JSON object text); the parsed answer, null on failure.
  Json::Value Control(const std::string& request);
  Json::Value Log();
  // The number of logged exchanges of the given type ("login" or "query").
  int CountExchanges(const char* type);

  int port() const noexcept { return port_; }

 private:
  std::string Ping();
  bool WaitUntilPortIsFree(DWORD milliseconds);

  int port_;
  std::string token_;  // identifies the server this object started; empty when none
};

// One HTTP POST to 127.0.0.1:port over Winsock; the response body, or false.
bool PostToLocalServer(int port, const std::string& path, const std::string& body, std::string& response);

}  // namespace Testing
}  // namespace Vx
