// The cloud protocol's field encoding: every encoded form field is the message sealed with an MD5
// digest over the message and two keys (the session's dict and sid, or the built-in default keys
// before login), then wrapped in base64 with a second digest. The server undoes both layers and
// checks both digests.
//
//   std::string code = Vx::EncodeField(Vx::Settings::kClientConstantA, dict, sid);
//
// Deterministic (equal inputs give equal output) and stateless; safe on any number of threads.
#pragma once

#include <cstddef>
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

// The length of EncodeField's output for a message of `messageBytes` bytes.
size_t EncodedFieldLength(size_t messageBytes);

// EncodeField for messages too large to copy, in place: the message fills the last `messageBytes`
// bytes of the EncodedFieldLength(messageBytes) bytes at `region`, and the region receives the
// encoding, byte for byte what EncodeField gives. False when the MD5 functions cannot be bound;
// the region is then untouched.
bool EncodeFieldInPlace(char* region, size_t messageBytes, const std::wstring& keyA, const std::wstring& keyB);

}  // namespace Vx
