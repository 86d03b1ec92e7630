/*
 * Converts in two platform calls: the first has no output block and returns the size needed, the
 * second fills a zeroed block with room for a NUL. The result is built from that block as a
 * NUL-terminated string, which is why it ends at the first NUL.
 */
#include "cloud/text/code_page.h"

#include <cstring>
#include <vector>

namespace Vx {

std::wstring ToWide(const char* bytes, int32_t length, UINT codePage) {
  if (bytes == nullptr) return std::wstring();
  if (length < 0) length = static_cast<int32_t>(std::strlen(bytes));
  const int needed = ::MultiByteToWideChar(codePage, 0, bytes, length, nullptr, 0);
  if (needed <= 0) return std::wstring();
  std::vector<wchar_t> block(static_cast<size_t>(needed) + 1, L'\0');
  const int written = ::MultiByteToWideChar(codePage, 0, bytes, length, block.data(), needed);
  // With an explicit length the platform writes no NUL of its own. "abc" needs 3, the block holds
  // 4 and index 3 ends the text; a failed conversion puts the NUL at 0 and gives "".
  block[written >= 1 && written <= needed ? written : 0] = L'\0';
  return std::wstring(block.data());
}

std::wstring ToWide(const std::string& bytes, UINT codePage) {
  if (bytes.size() > INT32_MAX) return std::wstring();
  return ToWide(bytes.data(), static_cast<int32_t>(bytes.size()), codePage);
}

std::string ToNarrow(const std::wstring& text, UINT codePage) {
  if (text.size() > INT32_MAX) return std::string();
  const int count = static_cast<int>(text.size());
  const int needed = ::WideCharToMultiByte(codePage, 0, text.data(), count, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return std::string();
  // UTF-8 represents every character, and the platform refuses a default character for it.
  const char* defaultCharacter = codePage == CP_UTF8 ? nullptr : "_";
  // The conversion may fill needed + 7 bytes, leaving the last one for the NUL.
  std::vector<char> block(static_cast<size_t>(needed) + 8, '\0');
  const int written = ::WideCharToMultiByte(codePage, 0, text.data(), count, block.data(),
                                            needed + 7, defaultCharacter, nullptr);
  block[written >= 1 && written <= needed + 7 ? written : 0] = '\0';
  return std::string(block.data());
}

}  // namespace Vx
