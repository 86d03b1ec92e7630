/*
 * Converts text between the encodings of a fixed table and the system ANSI code page, passing
 * through host-order UTF-16 when neither side is UTF-16. Open turns two names into code pages and
 * packs them into one handle; Convert unpacks the handle, and ConvertBetween picks a copy, a byte
 * swap or a platform call. ConvertToString and ConvertToWide run Convert into a buffer of their
 * own and cut the result at the first zero. The UTF-8 helpers at the end open a converter for one
 * call and close it again. The code relies on wchar_t being two bytes wide, as it is on Windows.
 */
#include "cloud/text/text_converter.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace Vx {
namespace {

constexpr uint32_t kUtf16Le = 1200;
constexpr uint32_t kUtf16Be = 1201;
// What each half of kInvalidHandle unpacks to: -1 is 0xFFFFFFFF, so source and target both read
// 0xFFFF.
constexpr uint32_t kBrokenHalf = 0xFFFF;

struct Encoding {
  uint32_t codePage;
  const char* name;
};

// Searched in this order.
constexpr Encoding kEncodings[] = {
    {936, "ANSI/OEM - Simplified Chinese (PRC, Singapore)"},
    {950, "ANSI/OEM - Traditional Chinese"},
    {1200, "UCS-2-LE"},
    {1201, "UCS-2-BE"},
    {54936, "Windows XP: GB18030 Simplified Chinese (4 Byte)"},
    {65000, "UTF-7"},
    {65001, "UTF-8"},
    {65005, "UTF-32-LE"},
    {65006, "UTF-32-BE"},
};

bool IsUtf16(uint32_t codePage) { return codePage == kUtf16Le || codePage == kUtf16Be; }

bool IsUnnamed(const char* name) { return name == nullptr || name[0] == '\0'; }

// The platform accepts a code page when it can decode a single 0 byte with it.
bool IsAcceptedCodePage(uint32_t codePage) {
  // The platform's multibyte calls do not take 1200 and 1201. The code copies or swaps UTF-16
  // itself, so these two are accepted without asking.
  if (IsUtf16(codePage)) return true;
  wchar_t unit = 0;
  return ::MultiByteToWideChar(codePage, 0, "", 1, &unit, 1) != 0;
}

// The two ranges must not overlap, because the first byte of a unit is written before it is read.
// Swapping 41 00 in place would give 00 00 instead of 00 41.
void SwapUnitBytes(const unsigned char* from, uint32_t unitCount, unsigned char* to) {
  for (uint32_t i = 0; i < unitCount; ++i) {
    to[2 * i] = from[2 * i + 1];
    to[2 * i + 1] = from[2 * i];
  }
}

bool ConvertBetween(uint32_t source, uint32_t target, const void* data, uint32_t length,
                    VxDynamicBuffer<char>& out);

bool CopyBytes(const void* data, uint32_t length, VxDynamicBuffer<char>& out) {
  out.Reserve(length);
  std::memcpy(out.Data(), data, length);
  out.SetSize(length);
  return true;
}

bool SwapUtf16(const void* data, uint32_t length, VxDynamicBuffer<char>& out) {
  out.Reserve(length + 2);
  std::memset(out.Data(), 0, out.Capacity());
  SwapUnitBytes(static_cast<const unsigned char*>(data), length / 2,
                reinterpret_cast<unsigned char*>(out.Data()));
  out.SetSize(length);
  return true;
}

bool Utf16ToMultiByte(uint32_t source, uint32_t target, const void* data, uint32_t length,
                      VxDynamicBuffer<char>& out) {
  if (length % 2 != 0) {
    errno = EILSEQ;
    return false;
  }
  const uint32_t unitCount = length / 2;
  // The input may be unaligned or big-endian; the platform wants aligned host-order units.
  std::vector<wchar_t> units(unitCount);
  if (source == kUtf16Be) {
    SwapUnitBytes(static_cast<const unsigned char*>(data), unitCount,
                  reinterpret_cast<unsigned char*>(units.data()));
  } else {
    std::memcpy(units.data(), data, length);
  }
  const int count = static_cast<int>(unitCount);
  const int needed = ::WideCharToMultiByte(target, 0, units.data(), count, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) {
    out.Empty();
    return true;
  }
  out.Reserve(static_cast<uint32_t>(needed) + 1);
  const int written =
      ::WideCharToMultiByte(target, 0, units.data(), count, out.Data(), needed, nullptr, nullptr);
  const uint32_t kept = written > 0 ? static_cast<uint32_t>(written) : 0;
  out.Data()[kept] = '\0';
  out.SetSize(kept);
  return true;
}

bool MultiByteToUtf16(uint32_t source, uint32_t target, const void* data, uint32_t length,
                      VxDynamicBuffer<char>& out) {
  const char* bytes = static_cast<const char*>(data);
  const int count = static_cast<int>(length);
  const int needed = ::MultiByteToWideChar(source, 0, bytes, count, nullptr, 0);
  if (needed <= 0) {
    out.Empty();
    return true;
  }
  const uint32_t units = static_cast<uint32_t>(needed);
  // Two bytes for each unit and two for a closing zero unit: one ASCII letter reserves 4 bytes and
  // ends with a size of 2.
  out.Reserve(2 * units + 2);
  // new[] blocks are aligned for any fundamental type, so the block can take wide units directly.
  wchar_t* text = reinterpret_cast<wchar_t*>(out.Data());
  const int written = ::MultiByteToWideChar(source, 0, bytes, count, text, needed);
  const uint32_t kept = written > 0 ? static_cast<uint32_t>(written) : 0;
  text[kept] = L'\0';
  if (target == kUtf16Be) {
    unsigned char* raw = reinterpret_cast<unsigned char*>(out.Data());
    std::vector<unsigned char> hostOrder(raw, raw + 2 * kept);
    SwapUnitBytes(hostOrder.data(), kept, raw);
  }
  out.SetSize(2 * kept);
  return true;
}

bool ConvertBetween(uint32_t source, uint32_t target, const void* data, uint32_t length,
                    VxDynamicBuffer<char>& out) {
  if (data == nullptr || length == 0) return false;
  if (source == kBrokenHalf || target == kBrokenHalf) {
    errno = EBADF;
    return false;
  }
  // Equal code pages are copied without a check, so malformed input, zero bytes and an odd UTF-16
  // length come through unchanged.
  if (source == target) return CopyBytes(data, length, out);
  // The two differ at this point, so one is little-endian and the other big-endian, and a swap is
  // all it takes.
  if (IsUtf16(source) && IsUtf16(target)) return SwapUtf16(data, length, out);
  if (IsUtf16(source)) return Utf16ToMultiByte(source, target, data, length, out);
  if (IsUtf16(target)) return MultiByteToUtf16(source, target, data, length, out);
  VxDynamicBuffer<char> wide;
  if (!MultiByteToUtf16(source, kUtf16Le, data, length, wide)) return false;
  // Goes one level deep at most: the source is now UTF-16 and the target is not, so a non-empty
  // text leads straight to Utf16ToMultiByte.
  return ConvertBetween(kUtf16Le, target, wide.Data(), wide.Size(), out);
}

}  // namespace

const char* EncodingName(int32_t id) {
  // Rows are picked by position, so the order of kEncodings matters: id 9 takes row 2, UCS-2-LE,
  // and a row inserted above it would give the id another encoding.
  switch (id) {
    case 1:
    case 2:
      return kEncodings[0].name;
    case 3:
      return kEncodings[4].name;
    case 4:
      return kEncodings[1].name;
    case 5:
      return kEncodings[5].name;
    case 6:
      return kEncodings[6].name;
    case 7:
    case 9:
    case 13:
    case 15:
      return kEncodings[2].name;
    case 8:
    case 14:
      return kEncodings[3].name;
    case 10:
    case 12:
    case 16:
    case 18:
      return kEncodings[7].name;
    case 11:
    case 17:
      return kEncodings[8].name;
    default:
      return "";
  }
}

VxTextConverter::VxTextConverter() : state_(new State) {}

VxTextConverter::~VxTextConverter() {
  if (state_->open) Close();
}

bool VxTextConverter::Open(const char* targetName, const char* sourceName) {
  if (state_->open) return false;
  // An unnamed side counts as found from the start, and the search below only fills in the other.
  bool haveSource = IsUnnamed(sourceName);
  bool haveTarget = IsUnnamed(targetName);
  uint32_t source = haveSource ? ::GetACP() : 0;
  uint32_t target = haveTarget ? ::GetACP() : 0;
  for (const Encoding& row : kEncodings) {
    if (haveSource && haveTarget) break;
    if (!haveSource && std::strcmp(sourceName, row.name) == 0) {
      source = row.codePage;
      haveSource = true;
    }
    if (!haveTarget && std::strcmp(targetName, row.name) == 0) {
      target = row.codePage;
      haveTarget = true;
    }
  }
  int32_t handle = kInvalidHandle;
  if (haveSource && haveTarget && IsAcceptedCodePage(source) && IsAcceptedCodePage(target)) {
    // Every code page in the table fits in 16 bits. UTF-8 to host-order UTF-16 is 65001 over 1200,
    // or 0xFDE904B0, which is negative as int32_t, so test for an open converter with IsOpen and
    // not by sign.
    handle = static_cast<int32_t>(((source & 0xFFFFu) << 16) | (target & 0xFFFFu));
  } else {
    errno = EINVAL;
  }
  // A failed Open leaves -1 for Handle to report; after Close it is 0.
  state_->handle = handle;
  state_->open = handle != kInvalidHandle;
  return state_->open;
}

bool VxTextConverter::OpenById(int32_t targetId, int32_t sourceId) {
  return Open(EncodingName(targetId), EncodingName(sourceId));
}

bool VxTextConverter::Convert(const void* data, uint32_t length, VxDynamicBuffer<char>& out) {
  if (data == nullptr || length == 0 || !IsOpen()) return false;
  // Cleared so that a reason set below belongs to this call. The early return above leaves errno
  // as it was.
  errno = 0;
  // Unsigned, because shifting a negative handle right would spread its sign into the source half.
  const uint32_t handle = static_cast<uint32_t>(state_->handle);
  return ConvertBetween(handle >> 16, handle & 0xFFFFu, data, length, out);
}

bool VxTextConverter::ConvertToString(const void* data, uint32_t length, std::string& out) {
  VxDynamicBuffer<char> converted;
  if (!Convert(data, length, converted)) return false;
  // A copy between equal code pages carries no terminator: stay inside Size().
  const char* text = converted.Data();
  const uint32_t size = converted.Size();
  uint32_t end = 0;
  while (end < size && text[end] != '\0') ++end;
  out.assign(text ? text : "", end);
  return true;
}

bool VxTextConverter::ConvertToWide(const void* data, uint32_t length, std::wstring& out) {
  VxDynamicBuffer<char> converted;
  if (!Convert(data, length, converted)) return false;
  const uint32_t unitCount = converted.Size() / 2;
  std::wstring text(unitCount, L'\0');
  if (unitCount) std::memcpy(&text[0], converted.Data(), unitCount * 2);
  const size_t end = text.find(L'\0');
  if (end != std::wstring::npos) text.resize(end);
  out.swap(text);
  return true;
}

bool VxTextConverter::Close() {
  if (!state_->open) return false;
  state_->open = false;
  state_->handle = 0;
  return true;
}

bool VxTextConverter::IsOpen() const noexcept {
  return state_->open && state_->handle != 0 && state_->handle != kInvalidHandle;
}

int32_t VxTextConverter::Handle() const noexcept { return state_->handle; }

bool DetectBom(const void* bytes, uint32_t length, int32_t* id, int32_t* markLength) {
  const unsigned char* b = static_cast<const unsigned char*>(bytes);
  if (b == nullptr || length < 2) return false;
  int32_t foundId = 0;
  int32_t foundLength = 0;
  if (b[0] == 0xFF && b[1] == 0xFE) {
    // FF FE 00 00 also starts with the two-byte UTF-16 mark, so the longer mark is tried first.
    // UTF-16 text whose mark is followed by U+0000 is therefore taken for UTF-32.
    if (length >= 4 && b[2] == 0 && b[3] == 0) {
      foundId = 12;
      foundLength = 4;
    } else {
      foundId = 9;
      foundLength = 2;
    }
  } else if (b[0] == 0xFE && b[1] == 0xFF) {
    foundId = 8;
    foundLength = 2;
  } else if (length >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    foundId = 6;
    foundLength = 3;
  } else if (length >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF) {
    foundId = 11;
    foundLength = 4;
  } else {
    return false;
  }
  if (id) *id = foundId;
  if (markLength) *markLength = foundLength;
  return true;
}

// Ids 9 and 6 are host-order UTF-16 as target and UTF-8 as source. A leading mark is not removed:
// EF BB BF arrives as U+FEFF.
bool Utf8ToWide(const char* bytes, uint32_t length, std::wstring& out) {
  out.clear();
  VxTextConverter converter;
  if (!converter.OpenById(9, 6)) return false;
  const bool converted = converter.ConvertToWide(bytes, length, out);
  converter.Close();
  return converted;
}

bool Utf8ToWide(const std::string& bytes, std::wstring& out) {
  // The cast below would cut a longer size: 2^32 + 3 bytes would be converted as 3.
  if (bytes.size() > UINT32_MAX) {
    out.clear();
    return false;
  }
  return Utf8ToWide(bytes.data(), static_cast<uint32_t>(bytes.size()), out);
}

bool WideToUtf8(const wchar_t* characters, uint32_t count, std::string& out) {
  out.clear();
  // Doubling a larger count would wrap: 0x80000000 units would give a length of 0.
  if (count > UINT32_MAX / 2) return false;
  const uint32_t length = count * 2;
  int32_t sourceId = 9;
  // The mark is read as bytes. U+FEFF is stored as FF FE and keeps id 9; a first unit of 0xFFFE is
  // stored as FE FF and selects 8, so the whole text is read byte-swapped.
  if (!DetectBom(characters, length, &sourceId)) sourceId = 9;
  VxTextConverter converter;
  if (!converter.OpenById(6, sourceId)) return false;
  const bool converted = converter.ConvertToString(characters, length, out);
  converter.Close();
  return converted;
}

bool WideToUtf8(const std::wstring& text, std::string& out) {
  if (text.size() > UINT32_MAX / 2) {
    out.clear();
    return false;
  }
  return WideToUtf8(text.data(), static_cast<uint32_t>(text.size()), out);
}

}  // namespace Vx
