// Plain exchanges with a test server on 127.0.0.1 over Winsock, a fresh connection each, and the
// start of such a server: a Python program that Wine runs as a Unix process.
//
//   if (!Vx::Testing::StartUnixProgram(L"/usr/bin/python3 server.py --port 80")) return false;
//   std::string answer;
//   Vx::Testing::ExchangeWithLocalPort(80, "GET /ping HTTP/1.0\r\n\r\n", 0, &answer);
//
// Plain functions: each call has its own socket and its own Winsock reference. Any thread.
#pragma once

#include <windows.h>

#include <string>

namespace Vx {
namespace Testing {

// Connects to 127.0.0.1:port, sends `request` and reads until the server closes the connection;
// `answer` gets every byte received. A `receiveTimeoutMs` above 0 bounds each wait for data, so a
// server that hangs fails the call rather than holding the test until the run's time-out.
bool ExchangeWithLocalPort(int port, const std::string& request, DWORD receiveTimeoutMs,
                           std::string* answer);
// The same with another loopback address ("127.0.0.2"): a second host on the same machine.
bool ExchangeWithLocalAddress(const char* address, int port, const std::string& request, DWORD receiveTimeoutMs,
                              std::string* answer);

// True while something accepts connections on 127.0.0.1:port (or `address`:port).
bool IsLocalPortOpen(int port);
bool IsLocalAddressOpen(const char* address, int port);

// Starts `commandLine` (a Unix path and its arguments). Wine hands back handles that name no
// process for a Unix program, so they are closed at once and the server is watched through its
// port instead. False, with the thread's last error, when the program could not be started.
bool StartUnixProgram(std::wstring commandLine);

}  // namespace Testing
}  // namespace Vx
