// Reads the signer's name out of a certificate subject decoded into its attributes (CryptDecodeObject
// with X509_NAME: UTF-8 and BMP values as UTF-16 units, 8-bit strings as bytes, each with its exact
// encoded length), so the value is taken with its full length, never from display text
// (where a quote inside a value is written twice and a NUL inside it ends the text early).
//
//   wchar_t signer[512];
//   Vx::SignerFromSubject(nameInfo, signer, 511);
//
// The name is the value of the first "CN" attribute, else (no CN at all) of the first "OU". Only an
// attribute is an attribute: an OU whose value holds "CN=<name>," is an OU. Pure function; any
// thread.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <cstddef>

namespace Vx {

// Writes the signer name (at most `capacity` characters with the terminator) into `signer`; empty
// when there is no usable value. A value that is not a character string, or that holds a NUL, gives
// no value; a value longer than `capacity` gives no value; a value of exactly `capacity` characters
// loses its last character.
void SignerFromSubject(const CERT_NAME_INFO* subject, wchar_t* signer, size_t capacity);

}  // namespace Vx
