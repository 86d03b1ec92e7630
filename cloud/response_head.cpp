#include "cloud/response_head.h"

#include "cloud/text/text_converter.h"

namespace Vx {

bool ResponseHead::Read(const Json::Value& root) {
  status.clear();
  if (root.isNull() || !root.isObject()) return false;
  const Json::Value* head = root.find("head", "head" + 4);
  if (!head || head->isNull() || !head->isObject()) return false;
  const Json::Value* s = head->find("status", "status" + 6);
  if (!s || s->isNull()) return false;
  // A status is a JSON string: a number or a boolean is of the wrong type like an array.
  if (!s->isString()) throw Json::LogicError("\"status\" is not a string");
  const std::string text = s->asString();
  if (text.empty()) return true;
  return Utf8ToWide(text, status);
}

bool IsSessionError(const std::wstring& status) {
  return status == L"ERR_007" || status == L"ERR_002";
}

}  // namespace Vx
