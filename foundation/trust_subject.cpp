#include "foundation/trust_subject.h"

#include <cstring>

namespace Vx {
namespace {

// The first attribute of type `oid` in subject order, or null.
const CERT_RDN_ATTR* FindAttribute(const CERT_NAME_INFO* subject, const char* oid) {
  for (DWORD r = 0; r < subject->cRDN; ++r) {
    const CERT_RDN& rdn = subject->rgRDN[r];
    for (DWORD a = 0; a < rdn.cRDNAttr; ++a) {
      const CERT_RDN_ATTR& attribute = rdn.rgRDNAttr[a];
      if (attribute.pszObjId && std::strcmp(attribute.pszObjId, oid) == 0) return &attribute;
    }
  }
  return nullptr;
}

// How X509_NAME hands a value out: the UTF-8 and BMP strings as UTF-16 units, the 8-bit strings as
// their bytes; anything else (raw bytes, 32-bit characters) is no name.
enum class ValueForm { kNone, kWide, kBytes };

ValueForm FormOf(DWORD type) {
  switch (type) {
    case CERT_RDN_UTF8_STRING:
    case CERT_RDN_BMP_STRING:
      return ValueForm::kWide;
    case CERT_RDN_PRINTABLE_STRING:
    case CERT_RDN_IA5_STRING:
    case CERT_RDN_NUMERIC_STRING:
    case CERT_RDN_VISIBLE_STRING:
    case CERT_RDN_TELETEX_STRING:
      return ValueForm::kBytes;
    default:
      return ValueForm::kNone;
  }
}

}  // namespace

void SignerFromSubject(const CERT_NAME_INFO* subject, wchar_t* signer, size_t capacity) {
  if (!signer || capacity == 0) return;
  signer[0] = L'\0';
  if (!subject || (subject->cRDN && !subject->rgRDN)) return;
  // The OU stands in only when the subject has no CN at all: a CN whose value is unusable gives no
  // name rather than a weaker attribute's.
  const CERT_RDN_ATTR* attribute = FindAttribute(subject, szOID_COMMON_NAME);
  if (!attribute) attribute = FindAttribute(subject, szOID_ORGANIZATIONAL_UNIT_NAME);
  if (!attribute) return;
  const ValueForm form = FormOf(attribute->dwValueType);
  const CERT_RDN_VALUE_BLOB& value = attribute->Value;
  if (form == ValueForm::kNone || (value.cbData && !value.pbData)) return;
  if (form == ValueForm::kWide && value.cbData % sizeof(wchar_t) != 0) return;
  const size_t length =
      form == ValueForm::kWide ? value.cbData / sizeof(wchar_t) : static_cast<size_t>(value.cbData);
  // Every unit is looked at, so a NUL inside (which would let the name read as a shorter one)
  // gives no name at all.
  for (size_t i = 0; i < length; ++i) {
    const wchar_t unit = form == ValueForm::kWide
                             ? reinterpret_cast<const wchar_t*>(value.pbData)[i]
                             : static_cast<wchar_t>(value.pbData[i]);
    if (unit == L'\0') return;
  }
  if (length > capacity) return;
  const size_t kept = length == capacity ? length - 1 : length;
  for (size_t i = 0; i < kept; ++i) {
    signer[i] = form == ValueForm::kWide ? reinterpret_cast<const wchar_t*>(value.pbData)[i]
                                         : static_cast<wchar_t>(value.pbData[i]);
  }
  signer[kept] = L'\0';
}

}  // namespace Vx
