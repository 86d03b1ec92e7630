// Reads a cloud answer's JSON text in place, without building its tree: one walk checks the whole
// text and finds the root's "head", the head's "status" and the root's "body"; a second walk hands
// over the body's elements one at a time with their "id", "rl" and "tn" members. Both follow the
// JSON library's lenient reader rule for rule (comments allowed, any root value, text after the
// root value ignored, nesting limited to 1000 levels, the last of equally named members kept), so
// an answer is accepted, refused or answered exactly as the library would have read it.
//
//   Vx::AnswerOutline outline;
//   if (!Vx::ReadAnswerOutline(text, text + size, outline)) return false;   // does not parse
//   if (outline.body.kind == Vx::JsonKind::kArray) Vx::ReadBodyElements(outline, text + size, sink);
//
// Stateless; safe on any number of threads. The slots point into the caller's text, which must
// outlive them.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>

namespace Vx {

enum class JsonKind : uint8_t { kAbsent, kNull, kBoolean, kNumber, kString, kArray, kObject };

// One member's value: its kind and, for a scalar, its token ("..." with the quotes for a string);
// a container's slot starts at its bracket and has no end.
struct JsonSlot {
  JsonKind kind = JsonKind::kAbsent;
  const char* begin = nullptr;
  const char* end = nullptr;

  bool IsMissing() const { return kind == JsonKind::kAbsent || kind == JsonKind::kNull; }
};

struct AnswerOutline {
  JsonKind root = JsonKind::kAbsent;
  JsonSlot head;    // the root object's last "head"
  JsonSlot status;  // the last "status" of that head, when it is an object
  JsonSlot body;    // the root object's last "body"
};

// False when the text does not parse. Nesting past the limit throws Json::RuntimeError, as the
// library's reader does.
bool ReadAnswerOutline(const char* begin, const char* end, AnswerOutline& outline);

struct AnswerElement {
  JsonKind kind = JsonKind::kAbsent;
  JsonSlot id, rl, tn;  // the element's last members of these names, when it is an object
};

class AnswerElementSink {
 public:
  virtual void OnElement(const AnswerElement& element) = 0;

 protected:
  ~AnswerElementSink() = default;
};

// For an outline whose body is an array, read from the same text ending at `end`: every element
// in order. What the sink throws ends the walk.
void ReadBodyElements(const AnswerOutline& outline, const char* end, AnswerElementSink& sink);

// A string slot's text as the library decodes it: escapes resolved, \u escapes (and pairs of
// them) written as UTF-8.
std::string DecodeJsonString(const JsonSlot& slot);
// The same into `text`, whose block is kept for the next one.
void DecodeJsonString(const JsonSlot& slot, std::string& text);

// A number slot as the library holds it: a signed or unsigned integer when it fits 64 bits,
// otherwise a real.
Json::Value DecodeJsonNumber(const JsonSlot& slot);

}  // namespace Vx
