// Reads the signer's name out of a certificate subject as CertNameToStrW (CERT_X500_NAME_STR)
// writes it, e.g. `C=CN, O=Maker Ltd, CN="Maker Software Co., Ltd."`.
//
//   wchar_t signer[512];
//   Vx::ExtractSignerName(subjectText, signer, 511);
//
// The name is the value of "CN", else (no CN at all) of "OU". An attribute counts only where one starts: at the
// start of the text or after a ", " or " + " separator outside quotes, so an OU whose value holds
// "CN=<name>," never passes as that name. Pure function; safe on any thread.
#pragma once

#include <cstddef>

namespace Vx {

// Writes the signer name (at most `capacity` characters with the terminator) into `signer`;
// empty when there is no usable value. A value longer than `capacity` gives no value; a value of
// exactly `capacity` characters loses its last character.
void ExtractSignerName(const wchar_t* subject, wchar_t* signer, size_t capacity);

// The value of attribute `name` (e.g. L"CN") in `subject` under the rules above; false when the
// attribute is absent, its quoted value is unterminated, or the value does not fit.
bool ExtractSubjectAttribute(const wchar_t* subject, const wchar_t* name, wchar_t* value,
                             size_t capacity);

}  // namespace Vx
