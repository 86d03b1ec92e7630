// Undoes the wrapping the cloud server may put around its JSON answers: reversal, a swap of the
// bytes before every position i with i mod 7 = 4, then standard base64. A plain JSON answer is not
// base64 once reversed, so it unwraps to nothing and the caller parses it as it stands.
//
//   std::string document = Vx::UnwrapResponse(utf8);
//   if (document.empty()) document = utf8;
//
// The text is read from its end in place, without a reversed copy, in one pass; a wrapped text
// takes one block of three quarters of its size, a plain one nothing. Stateless; safe on any
// number of threads.
#pragma once

#include <string>

namespace Vx {

// Decoding stops at the first '=' or other character outside the base64 alphabet ('|' included)
// and returns what was decoded up to there; a final group of one character gives nothing.
std::string UnwrapResponse(const std::string& text);

}  // namespace Vx
