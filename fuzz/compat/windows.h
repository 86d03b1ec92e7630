// The few Win32 declarations that the parsing layers use, for the native fuzz build only. Types
// keep their Win32 widths; the functions are the fuzz build's own (seams/), each as small as the
// parsers' use of it allows. Never part of a deliverable.
#pragma once

#include <cstddef>
#include <cstdint>

static_assert(sizeof(wchar_t) == 2, "the fuzz build needs -fshort-wchar: text is UTF-16 as in the product");

#define WINAPI
#define CALLBACK
#define STDMETHODCALLTYPE
#define TRUE 1
#define FALSE 0
#define MAX_PATH 260

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef int32_t INT;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int BOOL;
typedef BOOL* LPBOOL;
typedef wchar_t WCHAR;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef const wchar_t* LPCWSTR;
typedef wchar_t* LPWSTR;
typedef uintptr_t DWORD_PTR;
typedef uintptr_t ULONG_PTR;
typedef size_t SIZE_T;
typedef int32_t HRESULT;
typedef void* HANDLE;
typedef void* LPVOID;
typedef const void* LPCVOID;
struct HINSTANCE__;
typedef HINSTANCE__* HMODULE;
typedef HINSTANCE__* HINSTANCE;
typedef intptr_t (*FARPROC)();

#define CP_ACP 0
#define CP_UTF8 65001
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_NO_UNICODE_TRANSLATION 1113L

#define MEM_COMMIT 0x1000
struct MEMORY_BASIC_INFORMATION {
  void* BaseAddress;
  void* AllocationBase;
  DWORD AllocationProtect;
  SIZE_T RegionSize;
  DWORD State;
  DWORD Protect;
  DWORD Type;
};

// Opaque here: the seam keeps a recursive mutex in it.
struct CRITICAL_SECTION {
  void* impl;
};

int MultiByteToWideChar(UINT codePage, DWORD flags, const char* bytes, int byteCount, wchar_t* units,
                        int unitCount);
int WideCharToMultiByte(UINT codePage, DWORD flags, const wchar_t* units, int unitCount, char* bytes,
                        int byteCount, const char* defaultChar, BOOL* usedDefault);
UINT GetACP();
DWORD GetLastError();
void SetLastError(DWORD error);
void InitializeCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);
FARPROC GetProcAddress(HMODULE module, const char* name);
SIZE_T VirtualQuery(const void* address, MEMORY_BASIC_INFORMATION* info, SIZE_T length);
