// Test-side owner of one scripted HTTP server process on 127.0.0.1 port 80: starts it, scripts
// its responses, reads back the requests it recorded, and stops it and waits for the port to be
// released in its destructor, so a failing test never leaves a server behind.
//
//   Vx::Testing::VxScriptedHttpServer server;
//   ASSERT_TRUE(server.IsRunning());
//   Vx::Testing::VxScriptedResponse response;
//   response.headers = {{"Set-Cookie", "sid=1; path=/"}};
//   ASSERT_TRUE(server.Script({response}));
//   ... exchange ...
//   std::vector<Vx::Testing::VxRecordedRequest> requests;
//   ASSERT_TRUE(server.Requests(&requests));
//
// Tests that use it hold the port80 lock. One thread drives the fixture; the server itself answers
// any number of connections at once.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Vx {
namespace Testing {

using VxHeaderLines = std::vector<std::pair<std::string, std::string>>;

struct VxScriptedResponse {
  int status = 200;
  std::string reason = "OK";
  VxHeaderLines headers;
  std::string body;                     // bytes
  int contentLength = -1;               // -1: the body's length
  bool omitContentLength = false;
  int sendBodyBytes = -1;               // >= 0: send this many body bytes, then close
  bool closeWithoutResponse = false;    // read the request, then close without a word
  int delayMs = 0;                      // > 0: wait this long after the request, then go on as above
  int holdMs = 0;                       // > 0: after what was sent, keep the connection open this long
                                        //      (or until the client closes it), then close
  int dripMs = 0;                       // > 0: the body one byte at a time, this long between bytes
  unsigned fillBytes = 0;               // this many copies of fillByte after the body, made by the server
  char fillByte = 'x';
  bool closeOnAccept = false;           // the next connection is closed once its request starts, unread
  bool stopReading = false;             // the next connection: read the head only, then nothing more
                                        //      (recorded with an empty body; holdMs applies)
};

// A cloud login answered as the client expects it: status SUCC with the session and dictionary
// cookies (sid=5e55101d, a 40-character dict), for tests that script a login before what they test.
inline VxScriptedResponse ScriptedLoginAnswer() {
  VxScriptedResponse r;
  r.body = R"({"head":{"status":"SUCC"}})";
  r.headers = {{"Set-Cookie", "sid=5e55101d; path=/"},
               {"Set-Cookie", "dict=0123456789abcdefghijklmnopqrstuvwxyz0123; path=/"}};
  return r;
}

struct VxRecordedRequest {
  std::string method;
  std::string path;
  std::string version;
  VxHeaderLines headers;  // in arrival order, values without the blank after ':'
  std::string head;       // raw bytes up to, not including, the blank line
  std::string body;       // raw bytes

  // The value of the first header with this name (case-insensitive); false if there is none.
  bool Header(const std::string& name, std::string* value) const;
};

class VxScriptedHttpServer {
 public:
  // On 127.0.0.1, or on another loopback address ("127.0.0.2": a second host on this machine).
  explicit VxScriptedHttpServer(const char* address = "127.0.0.1");
  ~VxScriptedHttpServer();
  VxScriptedHttpServer(const VxScriptedHttpServer&) = delete;
  VxScriptedHttpServer& operator=(const VxScriptedHttpServer&) = delete;

  // True once this fixture's own server (recognised by its token) answers on its address, port 80.
  bool IsRunning() const { return running_; }

  // Appends responses for the next requests, in order.
  bool Script(const std::vector<VxScriptedResponse>& responses);
  bool Requests(std::vector<VxRecordedRequest>* requests);
  bool Reset();

  // Asks the server to stop and waits (bounded) until port 80 refuses connections.
  bool Stop();

 private:
  bool Send(const std::string& method, const std::string& path, const std::string& body, int* status,
            std::string* responseBody) const;

  std::string address_;
  bool running_ = false;
  std::string token_;
};

// One plain request to 127.0.0.1 port 80 over a fresh connection; the answer's status and body.
bool VxSendRawHttp(const std::string& method, const std::string& path, const std::string& body,
                   int* status, std::string* responseBody);

// True while something accepts connections on 127.0.0.1 port 80.
bool VxIsPort80Open();

}  // namespace Testing
}  // namespace Vx
