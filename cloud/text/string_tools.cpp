#include "cloud/text/string_tools.h"

#include <cwchar>
#include <cwctype>
#include <memory>

namespace Vx {
namespace {

constexpr size_t kStackCharacters = 1024;
// The longest text FormatString builds (in characters, with its terminator): far above anything
// the client formats, far below what would exhaust a 32-bit address space.
constexpr size_t kMaximumCharacters = size_t{1} << 24;

enum class FormatOutcome { kFitted, kTooLong, kFailed };

// Formats into `buffer` of `size` characters. A result that did not fit is told apart from a
// formatter error by measuring the text: only a text that really needs more room is "too long".
FormatOutcome FormatInto(wchar_t* buffer, size_t size, const wchar_t* format, va_list arguments) {
  va_list attempt;
  va_copy(attempt, arguments);
  const int written = _vsnwprintf_s(buffer, size, size - 1, format, attempt);
  va_end(attempt);
  if (written >= 0 && static_cast<size_t>(written) <= size - 1) return FormatOutcome::kFitted;
  va_list measure;
  va_copy(measure, arguments);
  const int needed = _vscwprintf(format, measure);
  va_end(measure);
  if (needed >= 0 && static_cast<size_t>(needed) >= size - 1) return FormatOutcome::kTooLong;
  return FormatOutcome::kFailed;
}

}  // namespace

void FormatStringV(std::wstring& out, const wchar_t* format, va_list arguments) {
  if (format == nullptr || format[0] == L'\0') return;
  wchar_t stackBuffer[kStackCharacters];
  FormatOutcome outcome = FormatInto(stackBuffer, kStackCharacters, format, arguments);
  if (outcome == FormatOutcome::kFitted) {
    out.assign(stackBuffer);
    return;
  }
  for (size_t size = kStackCharacters * 2; outcome == FormatOutcome::kTooLong && size <= kMaximumCharacters;
       size *= 2) {
    std::unique_ptr<wchar_t[]> heapBuffer(new wchar_t[size]);
    outcome = FormatInto(heapBuffer.get(), size, format, arguments);
    if (outcome == FormatOutcome::kFitted) {
      out.assign(heapBuffer.get());
      return;
    }
  }
  out.clear();
}

void FormatString(std::wstring& out, const wchar_t* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  FormatStringV(out, format, arguments);
  va_end(arguments);
}

void TrimLeft(std::wstring& text, const wchar_t* set) {
  if (set == nullptr) return;
  const size_t first = text.find_first_not_of(set);
  text.erase(0, first == std::wstring::npos ? text.size() : first);
}

void Trim(std::wstring& text, const wchar_t* set) {
  TrimLeft(text, set);
  if (set == nullptr) return;
  const size_t last = text.find_last_not_of(set);
  text.erase(last == std::wstring::npos ? 0 : last + 1);
}

void ToLowerInPlace(std::wstring& text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
}

}  // namespace Vx
