/*
 * Escapes strings into JSON literals and joins key and value pairs into one growing body, to which
 * Text() adds the braces.
 */
#include "tools/scan/json_text.h"

#include <cstdio>

namespace Vx {
namespace Scan {

std::string JsonQuoted(const std::string& utf8) {
  std::string out = "\"";
  for (const char c : utf8) {
    const unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Bytes from 0x80 up pass unchanged, which keeps UTF-8 sequences whole.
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
