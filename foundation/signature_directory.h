// Whether a program file carries an embedded signature at all: the certificate table entry of its
// optional header (the security directory), read from a file held open, through a read-only data
// view of it, so nothing of the file runs and the file pointer of the handle is left alone.
//
//   switch (Vx::FindSignatureDirectory(held.Get())) { ... }
//
// The trust checker tells with it a reference module that was never signed (which keeps the
// unsigned row of its policy) from one whose signature does not verify (whose signer is unknown).
// No state; any thread.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace Vx {

enum class VxSignatureDirectory {
  kAbsent,      // a well-formed image with an empty certificate table entry
  kPresent,     // the entry names a certificate table, whatever it holds
  kUnreadable,  // not an image whose headers can be read: nothing can be said
};

// From the bytes of a whole file.
VxSignatureDirectory SignatureDirectoryOf(const uint8_t* bytes, size_t size);

// From the file behind `file` (opened with read access).
VxSignatureDirectory FindSignatureDirectory(HANDLE file);

}  // namespace Vx
