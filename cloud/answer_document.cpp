#include "cloud/answer_document.h"

#include <json/value.h>

#include <cstring>
#include <sstream>

namespace Vx {
namespace {

// The reader's own limit: a value may be read only while fewer than this many are open around it
// (the root included).
constexpr size_t kStackLimit = 1000;

enum class TokenType : uint8_t {
  kEndOfStream,
  kObjectBegin,
  kObjectEnd,
  kArrayBegin,
  kArrayEnd,
  kString,
  kNumber,
  kTrue,
  kFalse,
  kNull,
  kArraySeparator,
  kMemberSeparator,
  kComment,
  kError
};

struct Token {
  TokenType type = TokenType::kError;
  const char* start = nullptr;
  const char* end = nullptr;
  bool escaped = false;  // a string token with a backslash: only such a one can hold a bad escape
};

JsonKind KindOf(TokenType type) {
  switch (type) {
    case TokenType::kString: return JsonKind::kString;
    case TokenType::kNumber: return JsonKind::kNumber;
    case TokenType::kTrue:
    case TokenType::kFalse: return JsonKind::kBoolean;
    default: return JsonKind::kNull;
  }
}

void AppendCodePoint(unsigned int cp, std::string& out) {
  if (cp <= 0x7F) {
    out += static_cast<char>(cp);
  } else if (cp <= 0x7FF) {
    out += static_cast<char>(0xC0 | (0x1F & (cp >> 6)));
    out += static_cast<char>(0x80 | (0x3F & cp));
  } else if (cp <= 0xFFFF) {
    out += static_cast<char>(0xE0 | (0xF & (cp >> 12)));
    out += static_cast<char>(0x80 | (0x3F & (cp >> 6)));
    out += static_cast<char>(0x80 | (0x3F & cp));
  } else if (cp <= 0x10FFFF) {
    out += static_cast<char>(0xF0 | (0x7 & (cp >> 18)));
    out += static_cast<char>(0x80 | (0x3F & (cp >> 12)));
    out += static_cast<char>(0x80 | (0x3F & (cp >> 6)));
    out += static_cast<char>(0x80 | (0x3F & cp));
  }
}

bool DecodeEscapeDigits(const char*& current, const char* end, unsigned int& value) {
  if (end - current < 4) return false;
  unsigned int v = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = *current++;
    v *= 16;
    if (c >= '0' && c <= '9') {
      v += c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v += c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v += c - 'A' + 10;
    } else {
      return false;
    }
  }
  value = v;
  return true;
}

bool DecodeCodePoint(const char*& current, const char* end, unsigned int& cp) {
  if (!DecodeEscapeDigits(current, end, cp)) return false;
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    // The second half may be any escape; only its low ten bits count.
    if (end - current < 6) return false;
    if (*current++ != '\\' || *current++ != 'u') return false;
    unsigned int low = 0;
    if (!DecodeEscapeDigits(current, end, low)) return false;
    cp = 0x10000 + ((cp & 0x3FF) << 10) + (low & 0x3FF);
  }
  return true;
}

// A string token's contents; `out` null checks only. False on an escape the reader refuses.
bool DecodeString(const char* tokenStart, const char* tokenEnd, std::string* out) {
  const char* current = tokenStart + 1;
  const char* end = tokenEnd - 1;
  while (current != end) {
    const char c = *current++;
    if (c == '"') break;
    if (c != '\\') {
      if (out) *out += c;
      continue;
    }
    if (current == end) return false;
    const char escape = *current++;
    char plain;
    switch (escape) {
      case '"': plain = '"'; break;
      case '/': plain = '/'; break;
      case '\\': plain = '\\'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': {
        unsigned int cp = 0;
        if (!DecodeCodePoint(current, end, cp)) return false;
        if (out) AppendCodePoint(cp, *out);
        continue;
      }
      default: return false;
    }
    if (out) *out += plain;
  }
  return true;
}

// The reader's number decoding: an integer while it fits 64 bits, else the stream's reading of
// the token as a real, which may refuse it ("-", "1e").
bool DecodeNumber(const char* start, const char* end, Json::Value* out) {
  const char* current = start;
  const bool negative = *current == '-';
  if (negative) ++current;
  const Json::Value::LargestUInt maxValue =
      negative ? Json::Value::LargestUInt(Json::Value::maxLargestInt) + 1 : Json::Value::maxLargestUInt;
  const Json::Value::LargestUInt threshold = maxValue / 10;
  Json::Value::LargestUInt value = 0;
  bool real = false;
  while (current < end) {
    const char c = *current++;
    if (c < '0' || c > '9') {
      real = true;
      break;
    }
    const auto digit = static_cast<Json::Value::UInt>(c - '0');
    if (value >= threshold && (value > threshold || current != end || digit > maxValue % 10)) {
      real = true;
      break;
    }
    value = value * 10 + digit;
  }
  if (real) {
    double d = 0;
    std::istringstream stream(std::string(start, end));
    if (!(stream >> d)) return false;
    if (out) *out = d;
    return true;
  }
  if (!out) return true;
  if (negative && value == maxValue) {
    *out = Json::Value::minLargestInt;
  } else if (negative) {
    *out = -Json::Value::LargestInt(value);
  } else if (value <= Json::Value::LargestUInt(Json::Value::maxInt)) {
    *out = Json::Value::LargestInt(value);
  } else {
    *out = value;
  }
  return true;
}

// The library's lenient reader, step for step, with the tree replaced by calls to the visitor:
//   Value(nodes, kind, token)   a value begins (a container: token is its bracket)
//   End(nodes)                  the container begun at that level is complete
//   Member(nodes, name)         the object at that level reads a member of this name token
// `nodes` counts the values open, the current one included, as the reader's node stack does. An
// error stops the walk at once: from the first error on, the reader only returns false.
template <typename Visitor>
class LenientWalker {
 public:
  LenientWalker(const char* current, const char* end, Visitor& visitor)
      : current_(current), end_(end), visitor_(visitor) {}

  bool ReadValue(size_t nodes) {
    if (nodes > kStackLimit) throw Json::RuntimeError("Exceeded stackLimit in readValue().");
    Token token;
    SkipCommentTokens(token);
    switch (token.type) {
      case TokenType::kObjectBegin: {
        visitor_.Value(nodes, JsonKind::kObject, token);
        if (!ReadObject(nodes)) return false;
        visitor_.End(nodes);
        return true;
      }
      case TokenType::kArrayBegin: {
        visitor_.Value(nodes, JsonKind::kArray, token);
        if (!ReadArray(nodes)) return false;
        visitor_.End(nodes);
        return true;
      }
      case TokenType::kNumber:
        if (!DecodeNumber(token.start, token.end, nullptr)) return false;
        break;
      case TokenType::kString:
        if (token.escaped && !DecodeString(token.start, token.end, nullptr)) return false;
        break;
      case TokenType::kTrue:
      case TokenType::kFalse:
      case TokenType::kNull: break;
      default: return false;
    }
    visitor_.Value(nodes, KindOf(token.type), token);
    return true;
  }

 private:
  void SkipCommentTokens(Token& token) {
    do {
      ReadToken(token);
    } while (token.type == TokenType::kComment);
  }

  char NextChar() { return current_ == end_ ? 0 : *current_++; }

  void SkipSpaces() {
    while (current_ != end_) {
      const char c = *current_;
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') break;
      ++current_;
    }
  }

  bool Match(const char* pattern, int length) {
    if (end_ - current_ < length) return false;
    for (int i = length; i-- > 0;) {
      if (current_[i] != pattern[i]) return false;
    }
    current_ += length;
    return true;
  }

  bool ReadToken(Token& token) {
    SkipSpaces();
    token.start = current_;
    const char c = NextChar();
    bool ok = true;
    switch (c) {
      case '{': token.type = TokenType::kObjectBegin; break;
      case '}': token.type = TokenType::kObjectEnd; break;
      case '[': token.type = TokenType::kArrayBegin; break;
      case ']': token.type = TokenType::kArrayEnd; break;
      case '"':
        token.type = TokenType::kString;
        ok = ReadString(token.escaped);
        break;
      case '/':
        token.type = TokenType::kComment;
        ok = ReadComment();
        break;
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
      case '-':
        token.type = TokenType::kNumber;
        ReadNumber();
        break;
      case 't':
        token.type = TokenType::kTrue;
        ok = Match("rue", 3);
        break;
      case 'f':
        token.type = TokenType::kFalse;
        ok = Match("alse", 4);
        break;
      case 'n':
        token.type = TokenType::kNull;
        ok = Match("ull", 3);
        break;
      case ',': token.type = TokenType::kArraySeparator; break;
      case ':': token.type = TokenType::kMemberSeparator; break;
      // The end of the text and a 0 byte read alike.
      case 0: token.type = TokenType::kEndOfStream; break;
      default: ok = false; break;
    }
    if (!ok) token.type = TokenType::kError;
    token.end = current_;
    return ok;
  }

  bool ReadComment() {
    const char c = NextChar();
    if (c == '*') {
      while (current_ + 1 < end_) {
        if (NextChar() == '*' && *current_ == '/') break;
      }
      return NextChar() == '/';
    }
    if (c != '/') return false;
    while (current_ != end_) {
      const char d = NextChar();
      if (d == '\n') break;
      if (d == '\r') {
        if (current_ != end_ && *current_ == '\n') NextChar();
        break;
      }
    }
    return true;
  }

  void ReadNumber() {
    const char* p = current_;
    char c = '0';
    while (c >= '0' && c <= '9') c = (current_ = p) < end_ ? *p++ : '\0';
    if (c == '.') {
      c = (current_ = p) < end_ ? *p++ : '\0';
      while (c >= '0' && c <= '9') c = (current_ = p) < end_ ? *p++ : '\0';
    }
    if (c == 'e' || c == 'E') {
      c = (current_ = p) < end_ ? *p++ : '\0';
      if (c == '+' || c == '-') c = (current_ = p) < end_ ? *p++ : '\0';
      while (c >= '0' && c <= '9') c = (current_ = p) < end_ ? *p++ : '\0';
    }
  }

  bool ReadString(bool& escaped) {
    escaped = false;
    char c = '\0';
    while (current_ != end_) {
      c = *current_++;
      if (c == '\\') {
        escaped = true;
        NextChar();
      } else if (c == '"') {
        break;
      }
    }
    return c == '"';
  }

  bool ReadObject(size_t nodes) {
    Token name;
    // The reader takes a '}' for the end of the object whenever the member name read last is
    // empty (at the start, or after a member named ""), so {"":1,} is complete.
    bool lastNameEmpty = true;
    while (ReadToken(name)) {
      bool ok = true;
      while (name.type == TokenType::kComment && ok) ok = ReadToken(name);
      if (!ok) break;
      if (name.type == TokenType::kObjectEnd && lastNameEmpty) return true;
      if (name.type != TokenType::kString) break;
      if (name.escaped && !DecodeString(name.start, name.end, nullptr)) return false;
      // Every escape yields at least one byte, so only "" decodes to an empty name.
      lastNameEmpty = name.end - name.start == 2;

      Token colon;
      if (!ReadToken(colon) || colon.type != TokenType::kMemberSeparator) return false;
      visitor_.Member(nodes, name);
      if (!ReadValue(nodes + 1)) return false;

      Token comma;
      if (!ReadToken(comma) || (comma.type != TokenType::kObjectEnd && comma.type != TokenType::kArraySeparator &&
                                comma.type != TokenType::kComment)) {
        return false;
      }
      // After a comment the reader takes any one token, even a faulty one, for the separator.
      bool finalOk = true;
      while (comma.type == TokenType::kComment && finalOk) finalOk = ReadToken(comma);
      if (comma.type == TokenType::kObjectEnd) return true;
    }
    return false;
  }

  bool ReadArray(size_t nodes) {
    // Only blanks may stand in an empty array: "[/**/]" is an error.
    SkipSpaces();
    if (current_ != end_ && *current_ == ']') {
      Token close;
      ReadToken(close);
      return true;
    }
    for (;;) {
      if (!ReadValue(nodes + 1)) return false;
      Token token;
      bool ok = ReadToken(token);
      while (token.type == TokenType::kComment && ok) ok = ReadToken(token);
      if (!ok || (token.type != TokenType::kArraySeparator && token.type != TokenType::kArrayEnd)) return false;
      if (token.type == TokenType::kArrayEnd) return true;
    }
  }

  const char* current_;
  const char* end_;
  Visitor& visitor_;
};

// A member name token compared with a plain ASCII name, escapes decoded when there are any.
bool NameIs(const Token& name, const char* expected) {
  const size_t length = std::strlen(expected);
  const char* inner = name.start + 1;
  const size_t innerLength = static_cast<size_t>(name.end - name.start) - 2;
  if (!name.escaped) {
    return innerLength == length && std::memcmp(inner, expected, length) == 0;
  }
  std::string decoded;
  DecodeString(name.start, name.end, &decoded);
  return decoded == expected;
}

JsonSlot SlotOf(JsonKind kind, const Token& token) {
  JsonSlot slot;
  slot.kind = kind;
  slot.begin = token.start;
  slot.end = kind == JsonKind::kArray || kind == JsonKind::kObject ? nullptr : token.end;
  return slot;
}

// Root at level 1, its members at 2, the head's members at 3.
class OutlineVisitor {
 public:
  explicit OutlineVisitor(AnswerOutline& outline) : outline_(outline) {}

  void Value(size_t nodes, JsonKind kind, const Token& token) {
    if (nodes == 1) {
      outline_.root = kind;
    } else if (nodes == 2 && rootMember_ == RootMember::kHead) {
      outline_.head = SlotOf(kind, token);
      outline_.status = JsonSlot();
    } else if (nodes == 2 && rootMember_ == RootMember::kBody) {
      outline_.body = SlotOf(kind, token);
    } else if (nodes == 3 && statusNext_) {
      outline_.status = SlotOf(kind, token);
    }
    statusNext_ = false;
  }
  void End(size_t) {}
  void Member(size_t nodes, const Token& name) {
    if (nodes == 1) {
      rootMember_ = NameIs(name, "head") ? RootMember::kHead
                    : NameIs(name, "body") ? RootMember::kBody
                                           : RootMember::kOther;
    } else if (nodes == 2 && rootMember_ == RootMember::kHead) {
      statusNext_ = NameIs(name, "status");
    }
  }

 private:
  enum class RootMember { kOther, kHead, kBody };
  AnswerOutline& outline_;
  RootMember rootMember_ = RootMember::kOther;
  bool statusNext_ = false;
};

// The body at level 2, its elements at 3, their members at 4.
class ElementVisitor {
 public:
  explicit ElementVisitor(AnswerElementSink& sink) : sink_(sink) {}

  void Value(size_t nodes, JsonKind kind, const Token& token) {
    if (nodes == 3) {
      element_ = AnswerElement();
      element_.kind = kind;
      if (kind != JsonKind::kObject) sink_.OnElement(element_);
    } else if (nodes == 4 && next_) {
      *next_ = SlotOf(kind, token);
    }
    next_ = nullptr;
  }
  void End(size_t nodes) {
    if (nodes == 3 && element_.kind == JsonKind::kObject) sink_.OnElement(element_);
  }
  void Member(size_t nodes, const Token& name) {
    if (nodes != 3) return;
    next_ = NameIs(name, "id") ? &element_.id : NameIs(name, "rl") ? &element_.rl : NameIs(name, "tn") ? &element_.tn
                                                                                                         : nullptr;
  }

 private:
  AnswerElementSink& sink_;
  AnswerElement element_;
  JsonSlot* next_ = nullptr;
};

}  // namespace

bool ReadAnswerOutline(const char* begin, const char* end, AnswerOutline& outline) {
  outline = AnswerOutline();
  OutlineVisitor visitor(outline);
  LenientWalker<OutlineVisitor> walker(begin, end, visitor);
  // What follows the root value is not read, as the library does not read it.
  return walker.ReadValue(1);
}

void ReadBodyElements(const AnswerOutline& outline, const char* end, AnswerElementSink& sink) {
  if (outline.body.kind != JsonKind::kArray) return;
  ElementVisitor visitor(sink);
  LenientWalker<ElementVisitor> walker(outline.body.begin, end, visitor);
  walker.ReadValue(2);
}

void DecodeJsonString(const JsonSlot& slot, std::string& text) {
  text.clear();
  if (slot.kind != JsonKind::kString) return;
  text.reserve(static_cast<size_t>(slot.end - slot.begin));
  DecodeString(slot.begin, slot.end, &text);
}

std::string DecodeJsonString(const JsonSlot& slot) {
  std::string text;
  DecodeJsonString(slot, text);
  return text;
}

Json::Value DecodeJsonNumber(const JsonSlot& slot) {
  Json::Value value;
  if (slot.kind == JsonKind::kNumber) DecodeNumber(slot.begin, slot.end, &value);
  return value;
}

}  // namespace Vx
