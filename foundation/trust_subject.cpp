#include "foundation/trust_subject.h"

#include <cwchar>

namespace Vx {
namespace {

bool StartsWith(const wchar_t* text, const wchar_t* prefix) {
  return std::wcsncmp(text, prefix, std::wcslen(prefix)) == 0;
}

// First place where `name` followed by '=' begins an attribute, or null.
const wchar_t* FindAttribute(const wchar_t* subject, const wchar_t* name) {
  const size_t nameLength = std::wcslen(name);
  bool quoted = false;
  bool atStart = true;
  for (const wchar_t* p = subject; *p; ++p) {
    if (atStart && !quoted && std::wcsncmp(p, name, nameLength) == 0 && p[nameLength] == L'=') {
      return p;
    }
    atStart = false;
    if (*p == L'"') {
      quoted = !quoted;
    } else if (!quoted && (StartsWith(p, L", ") || StartsWith(p, L" + "))) {
      // The next attribute starts after the separator.
      p += (p[0] == L',') ? 1 : 2;
      atStart = true;
    }
  }
  return nullptr;
}

}  // namespace

bool ExtractSubjectAttribute(const wchar_t* subject, const wchar_t* name, wchar_t* value,
                             size_t capacity) {
  if (!value || capacity == 0) return false;
  value[0] = L'\0';
  if (!subject || !name) return false;
  const wchar_t* attribute = FindAttribute(subject, name);
  if (!attribute) return false;
  const wchar_t* begin = attribute + std::wcslen(name) + 1;
  const wchar_t* end = nullptr;
  if (*begin == L'"') {
    ++begin;
    end = std::wcschr(begin, L'"');
    if (!end) return false;
  } else {
    end = std::wcschr(begin, L',');
    if (!end) end = begin + std::wcslen(begin);
  }
  size_t length = static_cast<size_t>(end - begin);
  if (length > capacity) return false;
  if (length == capacity) --length;
  std::wmemcpy(value, begin, length);
  value[length] = L'\0';
  return true;
}

void ExtractSignerName(const wchar_t* subject, wchar_t* signer, size_t capacity) {
  // The OU stands in only when the subject has no CN at all: a CN whose value is unusable gives no
  // name rather than a weaker attribute's.
  const wchar_t* name = (subject && FindAttribute(subject, L"CN")) ? L"CN" : L"OU";
  ExtractSubjectAttribute(subject, name, signer, capacity);
}

}  // namespace Vx
