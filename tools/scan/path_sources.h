// Where the scan command's paths come from besides its command line: standard input (a path of
// "-") and --file-list files, one path a line in UTF-8 (a trailing CR is dropped, empty lines are
// skipped); and, under Wine, the translation between Linux paths and the Windows paths the file
// functions take (Wine's own wine_get_dos_file_name and wine_get_unix_file_name, looked up at run
// time; on Windows they are not there and paths pass unchanged). Plain functions; any thread.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace Vx {
namespace Scan {

// Appends the lines read from `file` to `paths`. False with the Win32 error when reading failed.
bool ReadPathLines(HANDLE file, std::vector<std::wstring>* paths, DWORD* error);
// The same for the file at `path`.
bool ReadPathListFile(const std::wstring& path, std::vector<std::wstring>* paths, DWORD* error);

// The Windows path Wine gives a Linux path that starts with '/'; any other path unchanged.
std::wstring FromUnixPath(const std::wstring& path);
// The Linux path of a Windows path under Wine (UTF-8 as Linux has it, shown as UTF-16); empty when
// there is none (not under Wine, or no Linux file behind the path).
std::wstring ToUnixPath(const std::wstring& path);

}  // namespace Scan
}  // namespace Vx
