/*
 * Checks and stores a body piece by piece. Append counts the piece against the limit, runs its
 * bytes through Check up to the first NUL and hands the accepted ones to Keep; Finish joins the
 * blocks. A failure is final: later Append and Finish calls return false.
 */
#include "cloud/transport/answer_body.h"

namespace Vx {

bool VxAnswerBody::Check(unsigned char byte) noexcept {
  // Inside a character. A narrowed range applies to the first continuation byte only: E0 80 fails
  // because 80 is below A0, while E2 82 AC takes expected_ through 2, 1 and 0.
  if (expected_ > 0) {
    if (byte < low_ || byte > high_) return false;
    --expected_;
    low_ = 0x80;
    high_ = 0xBF;
    return true;
  }
  if (byte < 0x80) return true;
  if (byte >= 0xC2 && byte <= 0xDF) {
    expected_ = 1;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    expected_ = 2;
    if (byte == 0xE0) low_ = 0xA0;   // no overlong form
    if (byte == 0xED) high_ = 0x9F;  // no surrogate
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    expected_ = 3;
    if (byte == 0xF0) low_ = 0x90;   // no overlong form
    if (byte == 0xF4) high_ = 0x8F;  // nothing above U+10FFFF
  } else {
    return false;
  }
  return true;
}

void VxAnswerBody::Keep(const char* bytes, size_t length) {
  while (length > 0) {
    if (blocks_.empty() || blocks_.back().size() == kBlockBytes) {
      blocks_.emplace_back();
      blocks_.back().reserve(kBlockBytes);
    }
    std::string& block = blocks_.back();
    const size_t room = kBlockBytes - block.size();
    const size_t n = length < room ? length : room;
    block.append(bytes, n);
    bytes += n;
    length -= n;
  }
}

bool VxAnswerBody::Append(const char* bytes, uint32_t length) {
  if (failed_) return false;
  received_ += length;
  if (received_ > limit_) {
    failed_ = true;
    return false;
  }
  if (ended_) return true;
  uint32_t kept = 0;
  for (; kept < length; ++kept) {
    const unsigned char byte = static_cast<unsigned char>(bytes[kept]);
    // A NUL inside a character does not end the text; Check refuses it as out of range.
    if (byte == 0 && expected_ == 0) {
      ended_ = true;
      break;
    }
    if (!Check(byte)) {
      failed_ = true;
      return false;
    }
  }
  Keep(bytes, kept);
  return true;
}

bool VxAnswerBody::Finish(std::string* text) {
  text->clear();
  if (failed_ || expected_ != 0) return false;
  if (blocks_.size() == 1) {
    // A body of up to 65536 bytes is handed over without a copy.
    text->swap(blocks_.front());
  } else if (!blocks_.empty()) {
    size_t total = 0;
    for (const std::string& block : blocks_) total += block.size();
    text->reserve(total);
    // Each block is freed as soon as it is copied, so the peak stays near twice the body.
    for (std::string& block : blocks_) {
      text->append(block);
      std::string().swap(block);
    }
  }
  blocks_.clear();
  return true;
}

}  // namespace Vx
