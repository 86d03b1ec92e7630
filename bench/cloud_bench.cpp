// Cost per digest of the cloud client's two in-memory halves of a lookup: composing the signed body
// (batch JSON, field encodings, check field) and handling the server's wrapped answer (unwrapping,
// parsing, filling the records), for growing batches. No network: the answer is laid out here as
// the server lays it out, with every third digest answered. Each figure is the best of several runs;
// the last column compares the cost per digest with that of the 1 000-digest batch, so linear growth
// shows as a ratio near 1. Then the memory of handling one large answer: the process's committed
// private bytes, sampled on a second thread while the answer is handled, above what they were with
// the answer already in memory. Last, where the time of handling an answer goes at each batch size,
// part by part, to show what grows with the batch.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "testing/test_support/clock.h"
#include "cloud/answer_document.h"
#include "cloud/answer_handling.h"
#include "cloud/request_composer.h"
#include "cloud/response_unwrap.h"
#include "cloud/text/text_converter.h"
#include "testing/test_support/process_usage.h"

namespace {

using Vx::Testing::CommittedPrivateBytes;

double NowMicroseconds() { return Vx::Testing::NowSeconds() * 1e6; }

std::string Base64(const std::string& in) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const unsigned v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  if (i < in.size()) {
    unsigned v = uint8_t(in[i]) << 16;
    if (i + 1 < in.size()) v |= uint8_t(in[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The server's wrapping: base64, swaps before every position i with i mod 7 = 4, reversal.
std::string WrapAsServer(const std::string& document) {
  std::string x = Base64(document);
  for (size_t i = 4; i < x.size(); i += 7) std::swap(x[i - 1], x[i]);
  return std::string(x.rbegin(), x.rend());
}

std::vector<Vx::NdCloudQueryItem> MakeBatch(uint32_t count) {
  std::vector<Vx::NdCloudQueryItem> items(count);
  for (uint32_t i = 0; i < count; ++i) {
    std::memset(&items[i], 0, sizeof(Vx::NdCloudQueryItem));
    items[i].size = sizeof(Vx::NdCloudQueryItem);
    for (int b = 0; b < 16; ++b) items[i].digest[b] = static_cast<uint8_t>((i >> (8 * (b % 4))) + b * 13);
  }
  return items;
}

// Every third record answered; with `confinedTo` the ids run over the first `confinedTo` records
// only (the same elements and text, but the records written stay few).
std::string MakeAnswer(uint32_t count, uint32_t confinedTo = 0) {
  std::string json = "{\"head\":{\"status\":\"SUCC\"},\"body\":[";
  for (uint32_t i = 0; i < count; i += 3) {
    if (i) json += ',';
    json += "{\"id\":" + std::to_string(confinedTo ? i % confinedTo : i) + ",\"rl\":\"2\",\"tn\":\"Trojan.Generic." +
            std::to_string(i) + "\"}";
  }
  json += "]}";
  return WrapAsServer(json);
}

// The highest committed private bytes seen while it runs; it samples on its own thread.
class PeakSampler {
 public:
  PeakSampler() : peak_(CommittedPrivateBytes()), thread_([this] {
    while (!stop_.load()) {
      const uint64_t now = CommittedPrivateBytes();
      if (now > peak_.load()) peak_.store(now);
    }
  }) {}
  ~PeakSampler() { Stop(); }
  uint64_t Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    const uint64_t now = CommittedPrivateBytes();
    if (now > peak_.load()) peak_.store(now);
    return peak_.load();
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> peak_;
  std::thread thread_;
};

// A wrapped answer of about `bytes` bytes whose elements answer the batch's records over and over.
std::string MakeLargeAnswer(size_t bytes, uint32_t count) {
  std::string json = "{\"head\":{\"status\":\"SUCC\"},\"body\":[";
  json.reserve(bytes / 4 * 3 + 64);
  for (uint32_t i = 0; json.size() < bytes / 4 * 3; ++i) {
    if (i) json += ',';
    json += "{\"id\":" + std::to_string(i % count) + ",\"rl\":\"2\",\"tn\":\"Trojan.Generic." + std::to_string(i) + "\"}";
  }
  json += "]}";
  return WrapAsServer(json);
}

void MeasureAnswerMemory() {
  const uint32_t count = 100000;
  std::vector<Vx::NdCloudQueryItem> items = MakeBatch(count);
  std::printf("\n%12s %18s %18s %8s\n", "answer MiB", "before call MiB", "peak above MiB", "x size");
  for (const size_t mib : {8u, 32u, 64u}) {
    const std::string answer = MakeLargeAnswer(mib << 20, count);
    Vx::VxCloudCredentials credentials{L"s", L"d", {{L"sid", L"s"}, {L"dict", L"d"}}};
    bool relogin = false;
    const uint64_t before = CommittedPrivateBytes();
    PeakSampler sampler;
    const bool ok = Vx::HandleLookupAnswer(answer, {}, items.data(), count, relogin, credentials);
    const uint64_t peak = sampler.Stop();
    if (!ok) {
      std::printf("the large answer was not accepted\n");
      return;
    }
    const double above = static_cast<double>(peak > before ? peak - before : 0);
    std::printf("%12.1f %18.1f %18.1f %8.2f\n", answer.size() / 1048576.0, before / 1048576.0, above / 1048576.0,
                above / static_cast<double>(answer.size()));
  }
}

double MedianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct NoRecords : Vx::AnswerElementSink {
  void OnElement(const Vx::AnswerElement&) override {}
};

// The parts of handling one answer, each timed alone in every run (medians, ns per digest): a
// block of the unwrapped text's size made and zeroed; the unwrapping (which makes such a block);
// the outline; the walk over the elements without writing records; the whole handling with the
// records confined to the first 3 000 (which stay in the core's cache); the whole handling.
void MeasureAnswerParts() {
  std::printf("\nanswer handling by part, ns per digest (medians):\n");
  std::printf("%8s %10s %10s %10s %10s %12s %10s\n", "digests", "new block", "unwrap", "outline", "elements",
              "few records", "whole");
  for (const uint32_t count : {1000u, 10000u, 100000u}) {
    std::vector<Vx::NdCloudQueryItem> items = MakeBatch(count);
    const std::string answer = MakeAnswer(count);
    const std::string confined = MakeAnswer(count, 3000);
    const int runs = count >= 100000 ? 25 : count >= 10000 ? 50 : 200;
    std::vector<double> parts[6];
    for (int r = 0; r < runs; ++r) {
      double t0 = NowMicroseconds();
      {
        std::string block(answer.size() / 4 * 3 + 2, '\0');
        if (block[block.size() / 2] != '\0') std::printf("?");
      }
      parts[0].push_back(NowMicroseconds() - t0);
      t0 = NowMicroseconds();
      const std::string unwrapped = Vx::UnwrapResponse(answer);
      parts[1].push_back(NowMicroseconds() - t0);
      Vx::AnswerOutline outline;
      const char* end = unwrapped.data() + unwrapped.size();
      t0 = NowMicroseconds();
      const bool read = Vx::ReadAnswerOutline(unwrapped.data(), end, outline);
      parts[2].push_back(NowMicroseconds() - t0);
      NoRecords none;
      t0 = NowMicroseconds();
      if (read) Vx::ReadBodyElements(outline, end, none);
      parts[3].push_back(NowMicroseconds() - t0);
      for (int whole = 0; whole < 2; ++whole) {
        Vx::VxCloudCredentials credentials{L"s", L"d", {}};
        bool relogin = false;
        t0 = NowMicroseconds();
        Vx::HandleLookupAnswer(whole ? answer : confined, {}, items.data(), count, relogin, credentials);
        parts[4 + whole].push_back(NowMicroseconds() - t0);
      }
    }
    std::printf("%8u", count);
    for (int p = 0; p < 6; ++p) std::printf(p == 4 ? " %12.1f" : " %10.1f", MedianOf(parts[p]) * 1000.0 / count);
    std::printf("\n");
  }
}

}  // namespace

int main() {
  const std::wstring sid = L"3f1c0a9b7e6d5c4b3a29180716";
  const std::wstring dict = L"k3j2h1g0f9e8d7c6b5a4z3y2x1w0v9u8t7s6r5q4";
  const uint32_t counts[] = {1, 1000, 10000, 100000};
  double perDigestAt1000[2] = {0, 0};
  std::printf("%8s %14s %12s %8s %14s %12s %8s\n", "digests", "compose us", "ns/digest", "ratio", "answer us",
              "ns/digest", "ratio");
  for (const uint32_t count : counts) {
    std::vector<Vx::NdCloudQueryItem> items = MakeBatch(count);
    const std::string answer = MakeAnswer(count);
    // Enough runs at every size for the best of them to be a run the machine left alone.
    const int runs = count >= 100000 ? 25 : count >= 10000 ? 50 : 200;
    double compose = 1e300, handle = 1e300;
    size_t bodyBytes = 0;
    for (int r = 0; r < runs; ++r) {
      std::string body;
      double t0 = NowMicroseconds();
      if (!Vx::BuildLookupBody(sid, dict, items.data(), count, body)) {
        std::printf("composing failed\n");
        return 1;
      }
      compose = std::min(compose, NowMicroseconds() - t0);
      bodyBytes = body.size();

      Vx::VxCloudCredentials credentials{sid, dict, {{L"sid", sid}, {L"dict", dict}}};
      bool relogin = false;
      t0 = NowMicroseconds();
      const bool ok = Vx::HandleLookupAnswer(answer, {}, items.data(), count, relogin, credentials);
      handle = std::min(handle, NowMicroseconds() - t0);
      if (!ok || items[0].verdict != 3) {
        std::printf("the answer was not accepted\n");
        return 1;
      }
    }
    const double composeNs = compose * 1000.0 / count, handleNs = handle * 1000.0 / count;
    if (count == 1000) {
      perDigestAt1000[0] = composeNs;
      perDigestAt1000[1] = handleNs;
    }
    // The single digest shows the fixed cost of one request; the ratio starts with the 1 000 batch.
    if (perDigestAt1000[0] > 0) {
      std::printf("%8u %14.0f %12.0f %8.2f %14.0f %12.0f %8.2f   (body %zu bytes)\n", count, compose, composeNs,
                  composeNs / perDigestAt1000[0], handle, handleNs, handleNs / perDigestAt1000[1], bodyBytes);
    } else {
      std::printf("%8u %14.0f %12.0f %8s %14.0f %12.0f %8s   (body %zu bytes)\n", count, compose, composeNs, "-",
                  handle, handleNs, "-", bodyBytes);
    }
  }
  MeasureAnswerMemory();
  MeasureAnswerParts();
  return 0;
}
