// The Microsoft C run-time's wide formatters that the product's text tools call, for the native
// fuzz build only (seams/crt_format.cpp). Included ahead of every product source.
#pragma once

#ifdef __cplusplus
#include <cstdarg>
#include <cstddef>
int _vsnwprintf_s(wchar_t* buffer, size_t size, size_t count, const wchar_t* format, va_list arguments);
int _vscwprintf(const wchar_t* format, va_list arguments);
#endif
