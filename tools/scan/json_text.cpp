#include "tools/scan/json_text.h"

#include <cstdio>

namespace Vx {
namespace Scan {

std::string JsonQuoted(const std::string& utf8) {
  std::string out = "\"";
  for (size_t i = 0; i < utf8.size(); ++i) {
    const char c = utf8[i];
    const unsigned char u = static_cast<unsigned char>(c);
    // C1 controls (U+0080-U+009F) and the line and paragraph separators (U+2028, U+2029) are
    // valid in JSON text, but readers that split lines on every line break would split there.
    const unsigned char next = i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0;
    const unsigned char third = i + 2 < utf8.size() ? static_cast<unsigned char>(utf8[i + 2]) : 0;
    if (u == 0xC2 && next >= 0x80 && next <= 0x9F) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04x", next);
      out += escaped;
      ++i;
      continue;
    }
    if (u == 0xE2 && next == 0x80 && (third == 0xA8 || third == 0xA9)) {
      out += third == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof(escaped), "\\u%04x", u);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

void JsonObjectText::Raw(const char* key, const std::string& json) {
  // A non-empty body means a member came before, so no comma leads or trails.
  if (!body_.empty()) body_ += ",";
  body_ += JsonQuoted(key) + ":" + json;
}

}  // namespace Scan
}  // namespace Vx
