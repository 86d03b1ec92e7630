#include "cloud/request_checksum.h"

#include <windows.h>

#include <cstdlib>
#include <ctime>

#include "cloud/field_encoding.h"
#include "cloud/text/code_page.h"
#include "vx_build_settings.h"

namespace Vx {
namespace {

// Piece codes of the arrangement rows in the build settings.
constexpr int kPieceDict = 0;
constexpr int kPieceSid = 8;
constexpr int kPieceMixEntry = 9;

static_assert(Settings::kMixTableCount == 10, "one MixTable entry per value of the first draw");
static_assert(Settings::kChecksumCoreCount == 10, "one arrangement per value of the first draw");
static_assert(sizeof(Settings::kChecksumCore[0]) / sizeof(Settings::kChecksumCore[0][0]) == 7,
              "an arrangement orders seven pieces");

}  // namespace

std::string ChecksumCore(const std::string& sid, const std::string& dict, int i, int j) {
  if (dict.size() < kChecksumMinDictBytes || i < 0 || i > 9 || j < 0 || j > 8) return std::string();
  std::string mixed;
  mixed.reserve(dict.size() + sid.size() + 32);
  for (const int piece : Settings::kChecksumCore[i]) {
    if (piece == kPieceDict) {
      mixed += dict;
    } else if (piece == kPieceSid) {
      mixed += sid;
    } else if (piece == kPieceMixEntry) {
      mixed += Settings::kMixTableA[i];
    } else {
      const size_t at = static_cast<size_t>(4 * j + piece);
      if (at < dict.size()) mixed += dict[at];
    }
  }
  const std::string h = LowerMd5Hex(mixed);
  if (h.size() != 32) return std::string();
  std::string kept;
  for (size_t x = static_cast<size_t>(i % 2); x < h.size(); x += 2) kept += h[x];
  std::string core(1, static_cast<char>('0' + i));
  // The second choice counts positions within the 16 characters the first one kept.
  for (size_t x = static_cast<size_t>(j % 2); x < kept.size(); x += 2) core += kept[x];
  core += static_cast<char>('0' + j);
  return core;
}

std::string BuildChecksumFromDraws(const std::wstring& dict, const std::wstring& sid, int r1, int r2) {
  // r1 mod 10 of a negative draw would be negative; the runtime's draws are never negative, but a
  // draw from elsewhere must still select an entry.
  const int i = ((r1 % 10) + 10) % 10;
  const int j = std::abs(r2 % 9);
  const std::string core = ChecksumCore(ToNarrow(sid, CP_UTF8), ToNarrow(dict, CP_UTF8), i, j);
  return "check_sum=" + EncodeField(core, dict, sid);
}

std::string BuildChecksum(const std::wstring& dict, const std::wstring& sid) {
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  const int r1 = std::rand();
  const int r2 = std::rand();
  return BuildChecksumFromDraws(dict, sid, r1, r2);
}

}  // namespace Vx
