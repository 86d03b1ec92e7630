// Direct conversions between a code page's bytes and wide text, measured first and converted into
// one block of the measured size. The client passes code page 65001 (UTF-8) or 0 (CP_ACP).
//
//   std::wstring name = Vx::ToWide(utf8Bytes, -1, CP_UTF8);
//   std::string bytes = Vx::ToNarrow(text, CP_UTF8);
//
// Stateless; safe on any number of threads.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace Vx {

// `length` below 0 means up to the first 0 byte; a 0 byte inside the input also ends the text.
// Input the code page cannot decode gives "".
std::wstring ToWide(const char* bytes, int32_t length, UINT codePage);
std::wstring ToWide(const std::string& bytes, UINT codePage);

// Characters the code page cannot represent become '_' (except for UTF-8, which represents all).
std::string ToNarrow(const std::wstring& text, UINT codePage);

}  // namespace Vx
