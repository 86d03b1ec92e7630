// The cloud client's share of one exchange against the platform's: the same POST (a 2 KiB form
// body) made in turn by the client's transport (asynchronous WinINet, cancel event, deadline,
// streamed UTF-8 check) and by the smallest synchronous WinINet program that can make it, against
// the scripted HTTP server on 127.0.0.1 port 80, for answers of 1 KiB, of the size a 10 000-digest
// lookup gets (about 800 KB) and of the client's answer limit (the build settings'). Both read the
// answer in pieces of 64 KiB. Medians of alternating runs.
#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "testing/test_support/clock.h"
#include "cloud/transport/web_connection.h"
#include "cloud/transport/web_handle.h"
#include "cloud/transport/wininet_api.h"
#include "testing/http_server/scripted_http_server_fixture.h"

namespace {

const std::string kBody = "type=query&md5=" + std::string(2048 - 15, 'a');
constexpr DWORD kPieceBytes = 64 * 1024;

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
      static char piece[kPieceBytes];
      DWORD n = 0;
      while (::InternetReadFile(request, piece, kPieceBytes, &n) && n > 0) answer->append(piece, n);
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
  if (!ok) std::printf("    the transport's exchange failed: lastError %lu\n", connection.lastError);
  connection.Disconnect();
  return ok;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Row {
  const char* label;
  unsigned answerBytes;
  int rounds;
};

}  // namespace

int main() {
  Vx::Testing::VxScriptedHttpServer server;
  if (!server.IsRunning()) {
    std::fprintf(stderr, "the scripted HTTP server did not start on port 80\n");
    return 1;
  }
  HINTERNET root = ::InternetOpenW(nullptr, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  Vx::VxWebSession session;
  if (!root || !session.IsValid()) return 1;
  // The largest answer is whatever the settings bound it to; its label follows.
  const unsigned limitBytes = static_cast<unsigned>(session.Limits().answerLimitBytes);
  char limitLabel[48];
  std::snprintf(limitLabel, sizeof limitLabel, "the answer limit (%u MiB)", limitBytes >> 20);
  const Row rows[] = {
      {"1 KiB", 1024, 200},
      {"a 10 000-digest lookup's (800 KB)", 800000, 20},
      {limitLabel, limitBytes, 3},
  };
  std::printf("one POST of %u bytes, both reading the answer %u bytes at a time (client's piece: %u bytes);\n"
              "medians of alternating runs:\n",
              static_cast<unsigned>(kBody.size()), static_cast<unsigned>(kPieceBytes),
              static_cast<unsigned>(Vx::VxWinInetApi::kReadChunk));
  std::printf("    %-36s %6s %14s %14s %8s\n", "answer", "runs", "minimal ms", "transport ms", "ratio");
  int failures = 0;
  std::string answer;
  for (const Row& row : rows) {
    const int warmUp = row.rounds > 10 ? 5 : 1;
    Vx::Testing::VxScriptedResponse response;
    response.fillBytes = row.answerBytes;  // made by the server, never held whole by the script
    std::vector<Vx::Testing::VxScriptedResponse> script(2 * (row.rounds + warmUp), response);
    if (!server.Reset() || !server.Script(script)) return 1;
    for (int i = 0; i < warmUp; ++i) {
      MinimalPost(root, &answer);
      TransportPost(session, &answer);
    }
    std::vector<double> minimal;
    std::vector<double> transport;
    for (int i = 0; i < row.rounds; ++i) {
      double t = Vx::Testing::NowSeconds();
      if (!MinimalPost(root, &answer) || answer.size() != row.answerBytes) {
        ++failures;
        std::printf("    the minimal program's exchange %d failed: %zu bytes\n", i, answer.size());
      }
      minimal.push_back((Vx::Testing::NowSeconds() - t) * 1000.0);
      t = Vx::Testing::NowSeconds();
      if (!TransportPost(session, &answer) || answer.size() != row.answerBytes) {
        ++failures;
        std::printf("    the transport's exchange %d failed: %zu bytes\n", i, answer.size());
      }
      transport.push_back((Vx::Testing::NowSeconds() - t) * 1000.0);
      std::string().swap(answer);
    }
    const double m = Median(minimal);
    const double c = Median(transport);
    std::printf("    %-36s %6d %14.3f %14.3f %8.2f\n", row.label, row.rounds, m, c, m > 0 ? c / m : 0);
  }
  ::InternetCloseHandle(root);
  std::printf("    failed exchanges: %d\n", failures);
  return failures == 0 ? 0 : 1;
}
