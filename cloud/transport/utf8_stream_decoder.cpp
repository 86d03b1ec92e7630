#include "cloud/transport/utf8_stream_decoder.h"

#include "cloud/text/text_converter.h"

namespace Vx {
namespace {

// Bytes a sequence announces by its lead byte; 0 for a continuation or invalid lead byte.
uint32_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Where the incomplete character at the end of `bytes` starts, or `bytes.size()` if it ends on a
// character boundary. Only the last three bytes can start a character that is still unfinished.
size_t IncompleteTailStart(const std::string& bytes) {
  const size_t size = bytes.size();
  for (size_t back = 1; back <= 3 && back <= size; ++back) {
    const unsigned char c = static_cast<unsigned char>(bytes[size - back]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte: look further back
    const uint32_t length = SequenceLength(c);
    return length > back ? size - back : size;
  }
  return size;
}

void AppendDecoded(const char* bytes, size_t length, std::wstring* text) {
  if (length == 0) return;
  std::wstring decoded;
  if (Utf8ToWide(bytes, static_cast<uint32_t>(length), decoded)) *text += decoded;
}

}  // namespace

void VxUtf8StreamDecoder::Append(const char* bytes, uint32_t length, std::wstring* text) {
  pending_.append(bytes, length);
  const size_t complete = IncompleteTailStart(pending_);
  AppendDecoded(pending_.data(), complete, text);
  pending_.erase(0, complete);
}

void VxUtf8StreamDecoder::Finish(std::wstring* text) {
  AppendDecoded(pending_.data(), pending_.size(), text);
  pending_.clear();
}

}  // namespace Vx
