// The answer body as it streams in, in pieces of the sizes the server's sends give, against a
// whole-text reading: accepted exactly when the body stays within its limit and the text before
// the first NUL byte is complete, well-formed UTF-8; then the text is exactly that prefix.
//
// Input: two bytes of limit (little-endian, in units of 16 bytes), one byte whose low seven bits
// seed the piece sizes and whose high bit repeats the body until it passes one kept block (64 KiB),
// so the blocks are joined, then the body.
#include <cstdint>
#include <cstring>
#include <string>

#include "cloud/transport/answer_body.h"
#include "fuzz_check.h"

namespace {

// RFC 3629 well-formedness of the whole of `text`, character by character.
bool WellFormedUtf8(const std::string& text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t cp;
    size_t length;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + length > n) return false;
    for (size_t k = 1; k < length; ++k) {
      const unsigned char d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    const uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint64_t limit = (static_cast<uint64_t>(data[0]) | static_cast<uint64_t>(data[1]) << 8) * 16;
  uint32_t seed = data[2] & 0x7F;
  std::string input(reinterpret_cast<const char*>(data + 3), size - 3);
  if ((data[2] & 0x80) && !input.empty()) {
    const std::string once = input;
    while (input.size() <= Vx::VxAnswerBody::kBlockBytes) input += once;
  }
  const char* body = input.data();
  const size_t length = input.size();

  Vx::VxAnswerBody answer(limit);
  bool appended = true;
  for (size_t at = 0; at < length;) {
    seed = seed * 1103515245u + 12345u;
    // Mostly small pieces, so characters straddle the boundaries; now and then a large one.
    size_t piece = (seed >> 16) % 8 == 0 ? (seed >> 8) % 70000 : (seed >> 16) % 5;
    if (piece > length - at) piece = length - at;
    // Pieces come in chunks the platform delivers: heap copies of exactly their size.
    std::string chunk(body + at, piece);
    appended = answer.Append(chunk.data(), static_cast<uint32_t>(chunk.size())) && appended;
    at += piece;
  }
  std::string text;
  const bool finished = answer.Finish(&text);

  const std::string whole(body, length);
  const std::string prefix = whole.substr(0, whole.find('\0'));
  const bool accepted = length <= limit && WellFormedUtf8(prefix);
  if (finished) VX_FUZZ_CHECK(answer.Received() == length, "bytes counted");
  VX_FUZZ_CHECK(finished == accepted, "accepted exactly the bodies within the limit that are whole UTF-8");
  if (finished) VX_FUZZ_CHECK(text == prefix, "the text is the body before its first NUL");
  if (!finished) VX_FUZZ_CHECK(text.empty(), "a refused body gives no text");
  VX_FUZZ_CHECK(appended || !finished, "a failed append is never followed by a finished body");
  return 0;
}
