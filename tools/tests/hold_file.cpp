// Test helper: holds a file open with no sharing, so that every other opener gets a sharing
// violation, until its standard input ends. Prints "held" once the file is held.
//   hold_file.exe PATH
#include <windows.h>

#include "foundation/scoped_handle.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  Vx::VxUniqueFile file(::CreateFileW(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file.IsValid()) return 1;
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), "held\n", 5, &written, nullptr);
  char buffer[256];
  DWORD read = 0;
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof(buffer), &read, nullptr) && read > 0) {
  }
  return 0;
}
