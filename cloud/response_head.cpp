#include "cloud/response_head.h"

#include <json/value.h>

#include "cloud/text/text_converter.h"

namespace Vx {

bool ResponseHead::Read(const AnswerOutline& outline) {
  status.clear();
  if (outline.root != JsonKind::kObject) return false;
  if (outline.head.kind != JsonKind::kObject) return false;
  if (outline.status.IsMissing()) return false;
  // A status is a JSON string: a number or a boolean is of the wrong type like an array.
  if (outline.status.kind != JsonKind::kString) throw Json::LogicError("\"status\" is not a string");
  const std::string text = DecodeJsonString(outline.status);
  if (text.empty()) return true;
  return Utf8ToWide(text, status);
}

bool IsSessionError(const std::wstring& status) {
  return status == L"ERR_007" || status == L"ERR_002";
}

}  // namespace Vx
