// Code-page converter opened by encoding names from a fixed table of nine encodings, the encoding
// ids that name them, byte-order-mark detection, and the UTF-8 <-> UTF-16 conversions built on it.
//
//   Vx::VxTextConverter converter;
//   if (converter.OpenById(9, 6)) {          // from UTF-8 to host-order UTF-16
//     converter.ConvertToWide(bytes, length, text);
//     converter.Close();
//   }
//
// A converter serves one thread at a time; the free functions keep no state and may run on any
// number of threads at once. Failures are false results; the reason is left in errno (EINVAL for a
// name that is not in the table or is refused, EBADF for a broken handle, EILSEQ for UTF-16 input
// of odd length).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cloud/text/buffer.h"

namespace Vx {

// The table name for an encoding id 1 to 18; "" (the system ANSI code page) for any other id.
// Never null.
const char* EncodingName(int32_t id);

class VxTextConverter {
 public:
  // Source code page in the high 16 bits, target in the low 16 bits.
  static constexpr int32_t kInvalidHandle = -1;

  VxTextConverter();
  ~VxTextConverter();
  VxTextConverter(const VxTextConverter&) = delete;
  VxTextConverter& operator=(const VxTextConverter&) = delete;

  // Names are matched byte for byte against the table; null or "" stands for the system ANSI code
  // page. Refused while open.
  bool Open(const char* targetName, const char* sourceName);
  bool OpenById(int32_t targetId, int32_t sourceId);

  // Converts `length` bytes into `out`. Multibyte and UTF-16 targets are followed by a 0 byte or
  // unit beyond Size(); a copy between equal code pages is not. Input that the platform cannot
  // convert gives an empty `out` and true.
  bool Convert(const void* data, uint32_t length, VxDynamicBuffer<char>& out);
  // As Convert, taking the result up to its first 0 byte (or 0 unit); `out` is untouched on
  // failure.
  bool ConvertToString(const void* data, uint32_t length, std::string& out);
  bool ConvertToWide(const void* data, uint32_t length, std::wstring& out);

  // True if it was open.
  bool Close();

  bool IsOpen() const noexcept;
  int32_t Handle() const noexcept;

 private:
  struct State {
    int32_t handle = 0;
    bool open = false;
  };
  std::unique_ptr<State> state_;
};

// Recognises a byte-order mark at the start of `bytes`: id 6 (UTF-8), 8 (UTF-16 BE), 9 (UTF-16
// LE), 11 (UTF-32 BE) or 12 (UTF-32 LE). `markLength` may be null.
bool DetectBom(const void* bytes, uint32_t length, int32_t* id, int32_t* markLength = nullptr);

// UTF-8 bytes to host-order UTF-16, up to the first NUL. False for empty input.
bool Utf8ToWide(const char* bytes, uint32_t length, std::wstring& out);
bool Utf8ToWide(const std::string& bytes, std::wstring& out);

// `count` UTF-16 units to UTF-8. A leading byte-order mark chooses the source encoding and is
// itself converted (U+FEFF gives EF BB BF). False for empty input and for a UTF-32 mark.
bool WideToUtf8(const wchar_t* characters, uint32_t count, std::string& out);
bool WideToUtf8(const std::wstring& text, std::string& out);

}  // namespace Vx
