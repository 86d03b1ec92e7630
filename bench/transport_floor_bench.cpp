// The cloud client's share of one exchange against the platform's: the same POST (a 2 KiB form
// body, a 1 KiB answer) made in turn by the client's transport (asynchronous WinINet, cancel event,
// deadline, streamed UTF-8 check) and by the smallest synchronous WinINet program that can make it,
// against the scripted HTTP server on 127.0.0.1 port 80. Medians of alternating runs.
#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "testing/test_support/clock.h"
#include "cloud/transport/web_connection.h"
#include "cloud/transport/web_handle.h"
#include "testing/http_server/scripted_http_server_fixture.h"

namespace {

const std::string kBody = "type=query&md5=" + std::string(2048 - 15, 'a');

// The platform alone: one synchronous POST, the answer read to its end.
bool MinimalPost(HINTERNET root, std::string* answer) {
  HINTERNET connection = ::InternetConnectW(root, L"127.0.0.1", 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  if (!connection) return false;
  bool ok = false;
  HINTERNET request = ::HttpOpenRequestW(connection, L"POST", L"query.php", nullptr, nullptr, nullptr,
                                         INTERNET_FLAG_NO_COOKIES, 0);
  if (request) {
    const wchar_t headers[] = L"Content-Type: application/x-www-form-urlencoded";
    if (::HttpSendRequestW(request, headers, static_cast<DWORD>(wcslen(headers)), const_cast<char*>(kBody.data()),
                           static_cast<DWORD>(kBody.size()))) {
      answer->clear();
      char piece[512];
      DWORD n = 0;
      while (::InternetReadFile(request, piece, 511, &n) && n > 0) answer->append(piece, n);
      ok = true;
    }
    ::InternetCloseHandle(request);
  }
  ::InternetCloseHandle(connection);
  return ok;
}

bool TransportPost(Vx::VxWebSession& session, std::string* answer) {
  Vx::VxWebConnection connection(session.GetHandle(), session.Limits());
  Vx::VxCookieList cookies;
  const bool ok = connection.Connect(L"127.0.0.1") && connection.Post(L"query.php", kBody, *answer, cookies);
  connection.Disconnect();
  return ok;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main() {
  Vx::Testing::VxScriptedHttpServer server;
  if (!server.IsRunning()) {
    std::fprintf(stderr, "the scripted HTTP server did not start on port 80\n");
    return 1;
  }
  const int rounds = 200;
  Vx::Testing::VxScriptedResponse response;
  response.body = std::string(1024, 'r');
  std::vector<Vx::Testing::VxScriptedResponse> script(2 * rounds + 20, response);
  if (!server.Script(script)) return 1;

  HINTERNET root = ::InternetOpenW(nullptr, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  Vx::VxWebSession session;
  if (!root || !session.IsValid()) return 1;
  std::string answer;
  for (int i = 0; i < 10; ++i) {  // warm-up
    MinimalPost(root, &answer);
    TransportPost(session, &answer);
  }
  std::vector<double> minimal;
  std::vector<double> transport;
  int failures = 0;
  for (int i = 0; i < rounds; ++i) {
    double t = Vx::Testing::NowSeconds();
    failures += !MinimalPost(root, &answer) || answer.size() != 1024;
    minimal.push_back((Vx::Testing::NowSeconds() - t) * 1000.0);
    t = Vx::Testing::NowSeconds();
    failures += !TransportPost(session, &answer) || answer.size() != 1024;
    transport.push_back((Vx::Testing::NowSeconds() - t) * 1000.0);
  }
  ::InternetCloseHandle(root);
  const double m = Median(minimal);
  const double c = Median(transport);
  std::printf("one POST of %u bytes, answer of 1024 bytes, %d alternating runs each (median):\n",
              static_cast<unsigned>(kBody.size()), rounds);
  std::printf("    minimal synchronous WinINet   %8.3f ms\n", m);
  std::printf("    the client's transport        %8.3f ms   = %.2f x the minimal program\n", c, m > 0 ? c / m : 0);
  std::printf("    failed exchanges: %d\n", failures);
  return failures == 0 ? 0 : 1;
}
