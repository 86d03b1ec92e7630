// The one text helper the scan command's option parsing calls, from tools/scan/win_text.cpp, whose
// other helpers (full paths, Wine's names, system messages) need the platform and stay out.
#include "tools/scan/win_text.h"

namespace Vx {
namespace Scan {

std::string ToUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int length = static_cast<int>(text.size());
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string out(static_cast<size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, &out[0], bytes, nullptr, nullptr);
  return out;
}

}  // namespace Scan
}  // namespace Vx
