// The "head" of a cloud answer: its status text ("SUCC", a session error "ERR_007" or "ERR_002",
// or any other failure).
//
//   Vx::ResponseHead head;
//   if (!head.Read(outline) || head.status != L"SUCC") return false;
//
// A plain value; one thread at a time.
#pragma once

#include <string>

#include "cloud/answer_document.h"

namespace Vx {

class ResponseHead {
 public:
  // False when the root is not an object, has no object "head", or head has no non-null
  // "status". A status that is not a string (a number, boolean, array or object) throws
  // Json::LogicError.
  bool Read(const AnswerOutline& outline);

  std::wstring status;
};

// True for the statuses after which the client drops its session and logs in again.
bool IsSessionError(const std::wstring& status);

}  // namespace Vx
