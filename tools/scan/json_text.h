// A JSON object written key by key, in the order the keys are added, so the scan command's lines
// keep their documented order (a tree of Json::Value sorts its keys). Values are written as they
// are added; strings are UTF-8 and escaped here. Not thread-safe; one object per line or value.
//
//   JsonObjectText line;
//   line.String("type", "file");
//   line.Number("size", 68);
//   out.Write(line.Text() + "\n");     // {"type":"file","size":68}
#pragma once

#include <cstdint>
#include <string>

namespace Vx {
namespace Scan {

// `utf8` as a JSON string literal: quotes, backslash, control characters (C0, DEL and C1) and the
// line and paragraph separators escaped, so a line of JSON never holds a line break of any kind.
std::string JsonQuoted(const std::string& utf8);

class JsonObjectText {
 public:
  void String(const char* key, const std::string& utf8) { Raw(key, JsonQuoted(utf8)); }
  void Number(const char* key, uint64_t value) { Raw(key, std::to_string(value)); }
  void Integer(const char* key, int64_t value) { Raw(key, std::to_string(value)); }
  void Bool(const char* key, bool value) { Raw(key, value ? "true" : "false"); }
  void Object(const char* key, const JsonObjectText& value) { Raw(key, value.Text()); }
  // Any JSON text that the caller has made (an array, a number with a fraction).
  void Raw(const char* key, const std::string& json);
  std::string Text() const { return "{" + body_ + "}"; }

 private:
  std::string body_;
};

}  // namespace Scan
}  // namespace Vx
