// Path rules of the trust checker: which paths are absolute, the reference directory of a module
// path, and how a path given to a check becomes the full path that is verified and loaded.
//
//   wchar_t full[Vx::kTrustPathBuffer];
//   if (!Vx::ResolveTrustPath(path, referenceDirectory, full, Vx::kTrustPathBuffer)) refuse();
//
// Pure functions apart from GetFullPathNameW (which reads the current directory); any thread.
#pragma once

#include <cstddef>

namespace Vx {

// Paths are at most 520 characters; buffers hold that many plus the terminator.
constexpr size_t kTrustMaxPath = 520;
constexpr size_t kTrustPathBuffer = kTrustMaxPath + 1;

// Longer than one character and starting with two backslashes, or "X:\" / "X:/".
bool IsAbsoluteTrustPath(const wchar_t* path);

// The module path up to and including its last '\' (else its last '/'); empty when neither
// occurs. `directory` holds kTrustPathBuffer characters.
void ReferenceDirectoryOf(const wchar_t* modulePath, wchar_t* directory);

// An absolute path unchanged; otherwise `referenceDirectory` followed by the path, and when that
// is still relative (no reference directory yet) taken against the current directory. False for a
// missing or empty path, a path over 520 characters, or a full path over 520 characters or over
// `capacity` - 1.
bool ResolveTrustPath(const wchar_t* path, const wchar_t* referenceDirectory, wchar_t* full,
                      size_t capacity);

}  // namespace Vx
