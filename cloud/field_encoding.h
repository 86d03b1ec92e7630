// The cloud protocol's field encoding: every encoded form field is the message sealed with an MD5
// digest over the message and two keys (the session's dict and sid, or the built-in default keys
// before login), then wrapped in base64 with a second digest. The server undoes both layers and
// checks both digests.
//
//   std::string code = Vx::EncodeField(Vx::Settings::kClientConstantA, dict, sid);
//
// Deterministic (equal inputs give equal output) and stateless; safe on any number of threads.
#pragma once

#include <string>

namespace Vx {

// Lower-case hexadecimal MD5 (32 characters) of `bytes`.
std::string LowerMd5Hex(const std::string& bytes);

// Every complete group of three bytes (a, b, c) becomes (b, c, a); a final pair is swapped, a final
// single byte stays.
std::string PermuteTriples(std::string bytes);

// Appends the digest of the message and both keys, reverses, and applies PermuteTriples.
std::string SealText(const std::string& message, const std::wstring& keyA, const std::wstring& keyB);

// Base64 with '|' for '=', followed by 16 characters of the base64 text's digest, reversed, with
// two fixed swaps. An empty input gives an empty output.
std::string WrapText(const std::string& bytes);

// WrapText(SealText(message, A, B)); an empty A or B stands for DefaultKeyA or DefaultKeyB.
std::string EncodeField(const std::string& message, const std::wstring& keyA, const std::wstring& keyB);

}  // namespace Vx
