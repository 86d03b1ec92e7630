// Decodes UTF-8 that arrives in pieces: a character whose bytes are split between two pieces is
// held back and decoded whole, once, with the next piece.
//
//   Vx::VxUtf8StreamDecoder decoder;
//   while (read(piece)) decoder.Append(piece, length, &text);
//   decoder.Finish(&text);
//
// Belongs to one thread; lives for one response.
#pragma once

#include <cstdint>
#include <string>

namespace Vx {

class VxUtf8StreamDecoder {
 public:
  // Appends the text of every complete character in `bytes` (after any bytes held back).
  void Append(const char* bytes, uint32_t length, std::wstring* text);
  // Appends whatever is still held back (an incomplete character at the end of the stream).
  void Finish(std::wstring* text);

 private:
  std::string pending_;
};

}  // namespace Vx
