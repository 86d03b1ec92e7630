// Writes UTF-8 text to a standard handle, whole: a partial write is continued until every byte is
// out or the handle fails. Used for the table and JSON lines (standard output) and for messages
// (standard error). One object per handle; single-threaded.
#pragma once

#include <windows.h>

#include <string>

namespace Vx {
namespace Scan {

class ConsoleOutput {
 public:
  explicit ConsoleOutput(DWORD standardHandle) : handle_(::GetStdHandle(standardHandle)) {}
  // Over a handle that the caller owns and keeps open for this object's life.
  explicit ConsoleOutput(HANDLE handle) : handle_(handle) {}
  HANDLE Handle() const { return handle_; }  // weak: the process's standard handle
  // False once a write has failed (a closed pipe, a full disk).
  bool Write(const std::string& text);
  bool Failed() const { return failed_; }

 private:
  HANDLE handle_;
  bool failed_ = false;
};

}  // namespace Scan
}  // namespace Vx
