/* The C library's wide-string functions for 16-bit units. The fuzz build compiles everything with
   -fshort-wchar, while the system's C library counts wchar_t as 32 bits: the standard library's
   wide strings and the product's own calls reach these definitions instead, which the program's
   own copies take precedence over. Compiled with the sanitizers like the rest, so their reads are
   checked too. */
#include <stddef.h>
#include <string.h>

typedef unsigned short unit;

size_t wcslen(const unit* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

size_t wcsnlen(const unit* s, size_t limit) {
  size_t n = 0;
  while (n < limit && s[n]) ++n;
  return n;
}

int wmemcmp(const unit* a, const unit* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

unit* wmemchr(const unit* s, unsigned int c, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (s[i] == (unit)c) return (unit*)(s + i);
  }
  return NULL;
}

unit* wmemcpy(unit* to, const unit* from, size_t n) {
  if (n) memcpy(to, from, n * sizeof(unit));
  return to;
}

unit* wmemmove(unit* to, const unit* from, size_t n) {
  if (n) memmove(to, from, n * sizeof(unit));
  return to;
}

unit* wmemset(unit* to, unsigned int c, size_t n) {
  for (size_t i = 0; i < n; ++i) to[i] = (unit)c;
  return to;
}

int wcscmp(const unit* a, const unit* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b ? 0 : *a < *b ? -1 : 1;
}

int wcsncmp(const unit* a, const unit* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    if (!a[i]) return 0;
  }
  return 0;
}

unit* wcschr(const unit* s, unsigned int c) {
  for (;; ++s) {
    if (*s == (unit)c) return (unit*)s;
    if (!*s) return NULL;
  }
}

unit* wcsrchr(const unit* s, unsigned int c) {
  const unit* last = NULL;
  for (;; ++s) {
    if (*s == (unit)c) last = s;
    if (!*s) return (unit*)last;
  }
}

unit* wcspbrk(const unit* s, const unit* set) {
  for (; *s; ++s) {
    for (const unit* p = set; *p; ++p) {
      if (*p == *s) return (unit*)s;
    }
  }
  return NULL;
}

unit* wcsstr(const unit* haystack, const unit* needle) {
  const size_t n = wcslen(needle);
  for (; *haystack; ++haystack) {
    if (wmemcmp(haystack, needle, n) == 0) return (unit*)haystack;
  }
  return n == 0 ? (unit*)haystack : NULL;
}

unit* wcscpy(unit* to, const unit* from) {
  return wmemcpy(to, from, wcslen(from) + 1);
}

unit* wcsncpy(unit* to, const unit* from, size_t n) {
  size_t i = 0;
  for (; i < n && from[i]; ++i) to[i] = from[i];
  for (; i < n; ++i) to[i] = 0;
  return to;
}

unit* wcscat(unit* to, const unit* from) {
  wcscpy(to + wcslen(to), from);
  return to;
}
