/*
 * Builds the dotted version text afresh on each call from four compile-time constants, unpadded.
 */
#include "cloud/client_version.h"

#include "cloud/text/string_tools.h"

namespace Vx {

std::wstring ClientVersionText() {
  std::wstring text;
  FormatString(text, L"%d.%d.%d.%d", kClientVersionMajor, kClientVersionMinor, kClientVersionPatch,
               kClientVersionBuild);
  return text;
}

}  // namespace Vx
