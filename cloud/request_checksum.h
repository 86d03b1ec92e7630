// The lookup request's check field: a ten-character core mixed from the session's sid and dict,
// one MixTable entry and four single bytes of dict, chosen by two random draws i (0-9) and j
// (0-8) that the core itself carries in its first and last character, so that the server can
// rebuild it.
//
//   std::string field = Vx::BuildChecksum(dict, sid);   // "check_sum=" + encoded core
//
// BuildChecksum reseeds the run-time library's generator (per thread in this runtime) from the
// time in seconds; ChecksumCore is stateless.
#pragma once

#include <string>

namespace Vx {

// A dict under this many bytes gives an empty core.
constexpr size_t kChecksumMinDictBytes = 36;

// Digit i, eight lower-case hexadecimal characters, digit j; empty for a short dict or draws out
// of range. A dict byte position past the end of dict contributes nothing.
std::string ChecksumCore(const std::string& sid, const std::string& dict, int i, int j);

// "check_sum=" followed by the encoded core for the draws r1 and r2 (i = r1 mod 10,
// j = |r2| mod 9).
std::string BuildChecksumFromDraws(const std::wstring& dict, const std::wstring& sid, int r1, int r2);

// BuildChecksumFromDraws with two draws of the generator seeded from the current time.
std::string BuildChecksum(const std::wstring& dict, const std::wstring& sid);

}  // namespace Vx
