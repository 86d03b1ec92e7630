// The few Win32 declarations that the parsing layers use, for the native fuzz build only. Types
// keep their Win32 widths; the functions are the fuzz build's own (seams/), each as small as the
// parsers' use of it allows. Never part of a deliverable.
#pragma once

#include <cstddef>
#include <cstdint>

// MultiByteToWideChar's seam copies char16_t text with memcpy, scaled by sizeof(wchar_t); a
// four-byte wchar_t would make that copy read twice as far as the text goes.
static_assert(sizeof(wchar_t) == 2, "the fuzz build needs -fshort-wchar: text is UTF-16 as in the product");

#define WINAPI
#define CALLBACK
#define STDMETHODCALLTYPE
#define TRUE 1
#define FALSE 0
#define MAX_PATH 260

typedef uint8_t BYTE;
typedef uint16_t WORD;
// Built on a fixed-width type because `unsigned long` is 64 bits on many native hosts, which would
// shift every later field of the image headers below.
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
// A generic pointer only: cast it back to the function's real signature before the call.
typedef intptr_t (*FARPROC)();

#define CP_ACP 0
#define CP_UTF8 65001
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_NO_UNICODE_TRANSLATION 1113L

#define MEM_COMMIT 0x1000
// The seam's VirtualQuery returns 0 and fills in nothing, so test its result before reading these
// fields.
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
  // Owned from InitializeCriticalSection to DeleteCriticalSection; a copy of the struct would
  // share the same mutex.
  void* impl;
};

// Returns the units written, the units needed when unitCount is 0, or 0 on failure. A negative
// byteCount includes the terminator: "ab" with -1 gives 3.
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* bytes, int byteCount, wchar_t* units,
                        int unitCount);
// With CP_UTF8, defaultChar and usedDefault must both be null, or the call fails with
// ERROR_INVALID_PARAMETER.
int WideCharToMultiByte(UINT codePage, DWORD flags, const wchar_t* units, int unitCount, char* bytes,
                        int byteCount, const char* defaultChar, BOOL* usedDefault);
UINT GetACP();
// Kept per thread and not cleared by a successful conversion, so it means something only after a
// call has reported failure.
DWORD GetLastError();
void SetLastError(DWORD error);
void InitializeCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);
FARPROC GetProcAddress(HMODULE module, const char* name);
SIZE_T VirtualQuery(const void* address, MEMORY_BASIC_INFORMATION* info, SIZE_T length);

// A library file read as data (foundation/trust_imports.cpp): the handle is the seam's file record
// (seams/image_file.h); the 32-bit image format's headers as the platform lays them out.
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
// Both views share eight bytes; on a little-endian host a QuadPart of 0x100000002 reads as LowPart
// 2 and HighPart 1.
union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  };
  LONGLONG QuadPart;
};
struct SECURITY_ATTRIBUTES;
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
#define PAGE_READONLY 0x02
#define FILE_MAP_READ 0x0004
// Equality is a result of 2, not 0; subtracting 2 gives the negative, zero or positive result of
// the C comparisons.
#define CSTR_LESS_THAN 1
#define CSTR_EQUAL 2
#define CSTR_GREATER_THAN 3
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
// Failure is a null handle here, not INVALID_HANDLE_VALUE.
HANDLE CreateFileMappingW(HANDLE file, SECURITY_ATTRIBUTES* attributes, DWORD protect, DWORD sizeHigh,
                          DWORD sizeLow, LPCWSTR name);
// The seam ignores offsets and length: the view starts at the file's first byte, and its bound
// must come from GetFileSizeEx.
LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
BOOL UnmapViewOfFile(LPCVOID view);
BOOL CloseHandle(HANDLE handle);
BOOL FreeLibrary(HMODULE module);
int CompareStringOrdinal(LPCWSTR first, int firstCount, LPCWSTR second, int secondCount, BOOL ignoreCase);

#define IMAGE_DOS_SIGNATURE 0x5A4D
#define IMAGE_NT_SIGNATURE 0x00004550
#define IMAGE_FILE_MACHINE_I386 0x014c
#define IMAGE_NUMBEROF_DIRECTORY_ENTRIES 16
#define IMAGE_SIZEOF_SHORT_NAME 8
struct IMAGE_DOS_HEADER {
  WORD e_magic, e_cblp, e_cp, e_crlc, e_cparhdr, e_minalloc, e_maxalloc, e_ss, e_sp, e_csum, e_ip, e_cs,
      e_lfarlc, e_ovno;
  WORD e_res[4];
  WORD e_oemid, e_oeminfo;
  WORD e_res2[10];
  // A signed file offset to the NT headers, at byte 60 of this 64-byte header. It comes from the
  // file, so a reader must range-check it first.
  LONG e_lfanew;
};
struct IMAGE_FILE_HEADER {
  WORD Machine;
  WORD NumberOfSections;
  DWORD TimeDateStamp;
  DWORD PointerToSymbolTable;
  DWORD NumberOfSymbols;
  // The section table starts this many bytes after the file header, whatever
  // sizeof(IMAGE_OPTIONAL_HEADER32) says.
  WORD SizeOfOptionalHeader;
  WORD Characteristics;
};
struct IMAGE_DATA_DIRECTORY {
  DWORD VirtualAddress;
  DWORD Size;
};
struct IMAGE_OPTIONAL_HEADER32 {
  WORD Magic;
  BYTE MajorLinkerVersion, MinorLinkerVersion;
  DWORD SizeOfCode, SizeOfInitializedData, SizeOfUninitializedData, AddressOfEntryPoint, BaseOfCode,
      BaseOfData, ImageBase, SectionAlignment, FileAlignment;
  WORD MajorOperatingSystemVersion, MinorOperatingSystemVersion, MajorImageVersion, MinorImageVersion,
      MajorSubsystemVersion, MinorSubsystemVersion;
  DWORD Win32VersionValue, SizeOfImage, SizeOfHeaders, CheckSum;
  WORD Subsystem, DllCharacteristics;
  DWORD SizeOfStackReserve, SizeOfStackCommit, SizeOfHeapReserve, SizeOfHeapCommit, LoaderFlags,
      NumberOfRvaAndSizes;
  // Starts at byte 96 of the structure; NumberOfRvaAndSizes tells how many entries the file really
  // declares.
  IMAGE_DATA_DIRECTORY DataDirectory[IMAGE_NUMBEROF_DIRECTORY_ENTRIES];
};
struct IMAGE_SECTION_HEADER {
  // A name of exactly eight bytes has no terminator.
  BYTE Name[IMAGE_SIZEOF_SHORT_NAME];
  union {
    DWORD PhysicalAddress;
    DWORD VirtualSize;
  } Misc;
  // Maps an RVA to a file offset: with VirtualAddress 0x2000 and PointerToRawData 0x600, RVA
  // 0x2010 lies at 0x610, provided the distance is below SizeOfRawData.
  DWORD VirtualAddress, SizeOfRawData, PointerToRawData, PointerToRelocations, PointerToLinenumbers;
  WORD NumberOfRelocations, NumberOfLinenumbers;
  DWORD Characteristics;
};
// The import table is an array of these 20-byte records, ended by a zeroed one.
struct IMAGE_IMPORT_DESCRIPTOR {
  DWORD OriginalFirstThunk;
  DWORD TimeDateStamp;
  DWORD ForwarderChain;
  DWORD Name;
  DWORD FirstThunk;
};
