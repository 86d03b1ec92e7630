// printf-style formatting into a wide string, trimming and lower-casing in place.
//
//   std::wstring body;
//   Vx::FormatString(body, L"type=%s&cid=%s", type.c_str(), cid.c_str());
//   Vx::Trim(name, Vx::kBlankCharacters);
//
// The format follows the platform's wide formatter (%s takes a wide string). Stateless; safe on
// any number of threads.
#pragma once

#include <cstdarg>
#include <string>

namespace Vx {

// Space, CR, tab and LF: what the client trims from received text.
inline constexpr wchar_t kBlankCharacters[] = L" \r\t\n";

// A null or empty format leaves `out` unchanged; a format the formatter rejects, or a text longer
// than the formatter's bound, leaves `out` empty.
void FormatString(std::wstring& out, const wchar_t* format, ...);
void FormatStringV(std::wstring& out, const wchar_t* format, va_list arguments);

void TrimLeft(std::wstring& text, const wchar_t* set);
void Trim(std::wstring& text, const wchar_t* set);
void ToLowerInPlace(std::wstring& text);

}  // namespace Vx
