// System strings (BSTR) for the native fuzz build: a block of units after a 32-bit byte length, as
// the platform lays them out (seams/system_platform.cpp).
#pragma once

#include <windows.h>

typedef wchar_t* BSTR;

BSTR SysAllocStringLen(const wchar_t* text, UINT length);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);
