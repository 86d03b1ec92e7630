// Collects an answer body as it streams in: checks that the bytes are well-formed UTF-8 across
// read boundaries, ends the text at the first NUL byte, and refuses a body longer than its limit
// the moment the limit is passed.
//
//   Vx::VxAnswerBody body(limits.answerLimitBytes);
//   while (read(piece)) if (!body.Append(piece, length)) fail;
//   std::string text;
//   if (!body.Finish(&text)) fail;
//
// The text is kept in blocks of a fixed size and joined once at the end, so an answer costs its
// size in blocks plus its size joined, never a growing buffer's doubled copies. Belongs to one
// thread; lives for one response.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Vx {

class VxAnswerBody {
 public:
  static constexpr size_t kBlockBytes = 64 * 1024;

  explicit VxAnswerBody(uint64_t limitBytes) : limit_(limitBytes) {}

  // False once the body has passed the limit or a byte before the first NUL is not part of
  // well-formed UTF-8 (overlong forms, surrogates and code points above U+10FFFF included). Bytes
  // after the first NUL count towards the limit and are not kept.
  bool Append(const char* bytes, uint32_t length);
  // The text before the first NUL; false when it ends inside a character or Append failed.
  bool Finish(std::string* text);

  uint64_t Received() const noexcept { return received_; }

 private:
  bool Check(unsigned char byte) noexcept;
  void Keep(const char* bytes, size_t length);

  uint64_t limit_;
  uint64_t received_ = 0;
  bool failed_ = false;
  bool ended_ = false;  // a NUL was seen: nothing more is kept
  // The character in progress: continuation bytes still expected, and the range the next must
  // fall in (narrower than 80..BF right after some lead bytes).
  uint32_t expected_ = 0;
  unsigned char low_ = 0x80;
  unsigned char high_ = 0xBF;
  std::vector<std::string> blocks_;
};

}  // namespace Vx
