// The cloud server's answer body, as the client receives it, through the in-place reader and the
// answer handling; jsoncpp's tree reading of the same bytes is the reference.
//
// Differential: whether the text parses (or nests too deep), the root's kind, the head, its status
// and the body, and every body element's "id", "rl" and "tn" must be what jsoncpp's tree holds.
// Then the lookup and the login handling run on the bytes as they came (plain or wrapped): the
// outcome, every record's verdict and name must follow the rules the handling documents, applied
// to jsoncpp's tree; no byte outside the records' verdicts and names may change.
#include <json/reader.h>
#include <json/value.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cloud/answer_document.h"
#include "cloud/answer_handling.h"
#include "cloud/response_unwrap.h"
#include "cloud/text/code_page.h"
#include "foundation/bounded_name.h"
#include "fuzz_check.h"

namespace {

using Vx::JsonKind;
using Vx::JsonSlot;

enum class Outcome { kFalse, kTrue, kThrows };

JsonKind KindOf(const Json::Value& v) {
  switch (v.type()) {
    case Json::nullValue: return JsonKind::kNull;
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue: return JsonKind::kNumber;
    case Json::stringValue: return JsonKind::kString;
    case Json::booleanValue: return JsonKind::kBoolean;
    case Json::arrayValue: return JsonKind::kArray;
    case Json::objectValue: return JsonKind::kObject;
  }
  return JsonKind::kAbsent;
}

// A member of an object the way the in-place reader reports it: absent when there is none.
const Json::Value* Member(const Json::Value& object, const char* name) {
  if (!object.isObject()) return nullptr;
  return object.find(name, name + std::strlen(name));
}

bool SameNumber(const Json::Value& a, const Json::Value& b) {
  if (a.type() != b.type()) return false;
  if (a.isDouble()) {
    const double x = a.asDouble(), y = b.asDouble();
    return std::memcmp(&x, &y, sizeof x) == 0 || (x != x && y != y);
  }
  return a.isUInt64() ? a.asUInt64() == b.asUInt64() : a.asInt64() == b.asInt64();
}

// One slot against the tree's value of the same member (null: the member is not there).
void CheckSlot(const JsonSlot& slot, const Json::Value* value, const char* what) {
  if (!value) {
    VX_FUZZ_CHECK(slot.kind == JsonKind::kAbsent, what);
    return;
  }
  VX_FUZZ_CHECK(slot.kind == KindOf(*value), what);
  switch (slot.kind) {
    case JsonKind::kString: VX_FUZZ_CHECK(Vx::DecodeJsonString(slot) == value->asString(), what); break;
    case JsonKind::kNumber: VX_FUZZ_CHECK(SameNumber(Vx::DecodeJsonNumber(slot), *value), what); break;
    case JsonKind::kBoolean: VX_FUZZ_CHECK((*slot.begin == 't') == value->asBool(), what); break;
    default: break;
  }
}

class ElementList : public Vx::AnswerElementSink {
 public:
  void OnElement(const Vx::AnswerElement& element) override { elements.push_back(element); }
  std::vector<Vx::AnswerElement> elements;
};

void CompareDocument(const std::string& document) {
  const char* begin = document.data();
  const char* end = begin + document.size();
  Json::Value tree;
  Outcome library;
  try {
    Json::Reader reader;
    library = reader.parse(begin, end, tree, false) ? Outcome::kTrue : Outcome::kFalse;
  } catch (const Json::RuntimeError&) {
    library = Outcome::kThrows;
  }
  Vx::AnswerOutline outline;
  Outcome ours;
  try {
    ours = Vx::ReadAnswerOutline(begin, end, outline) ? Outcome::kTrue : Outcome::kFalse;
  } catch (const Json::RuntimeError&) {
    ours = Outcome::kThrows;
  }
  VX_FUZZ_CHECK(ours == library, "the in-place reader and jsoncpp disagree on whether the answer parses");
  if (ours != Outcome::kTrue) return;

  VX_FUZZ_CHECK(outline.root == KindOf(tree), "root kind");
  const Json::Value* head = Member(tree, "head");
  const Json::Value* body = Member(tree, "body");
  if (head && (head->isArray() || head->isObject())) {
    VX_FUZZ_CHECK(outline.head.kind == KindOf(*head), "head kind");
  } else {
    CheckSlot(outline.head, head, "head");
  }
  CheckSlot(outline.status, head ? Member(*head, "status") : nullptr, "status");
  if (!body || !body->isArray()) {
    if (!body || !body->isObject()) CheckSlot(outline.body, body, "body");
    if (body && body->isObject()) VX_FUZZ_CHECK(outline.body.kind == JsonKind::kObject, "body kind");
    return;
  }
  VX_FUZZ_CHECK(outline.body.kind == JsonKind::kArray, "body kind");
  ElementList list;
  Vx::ReadBodyElements(outline, end, list);
  VX_FUZZ_CHECK(list.elements.size() == body->size(), "number of body elements");
  for (Json::ArrayIndex i = 0; i < body->size(); ++i) {
    const Json::Value& e = (*body)[i];
    const Vx::AnswerElement& mine = list.elements[i];
    VX_FUZZ_CHECK(mine.kind == KindOf(e), "element kind");
    if (!e.isObject()) continue;
    CheckSlot(mine.id, Member(e, "id"), "element id");
    CheckSlot(mine.rl, Member(e, "rl"), "element rl");
    CheckSlot(mine.tn, Member(e, "tn"), "element tn");
  }
}

constexpr uint32_t kRecords = 4;
constexpr uint8_t kFill = 0xEE;

// The records with a guard on each side; every byte starts as kFill, so any write shows.
struct Records {
  Vx::NdCloudQueryItem all[kRecords + 2];
  Records() { std::memset(all, kFill, sizeof all); }
  Vx::NdCloudQueryItem* batch() { return all + 1; }
};

const unsigned char* NameBytes(const Vx::NdCloudQueryItem& r) {
  return reinterpret_cast<const unsigned char*>(&r) + offsetof(Vx::NdCloudQueryItem, threatName);
}

bool IsMissing(const Json::Value* v) { return !v || v->isNull(); }

// What the lookup handling must do with this answer, read through jsoncpp's tree: the
// outcome, and the verdict and name of each record it writes.
struct Expected {
  Outcome outcome = Outcome::kFalse;
  bool written[kRecords] = {};
  uint8_t verdict[kRecords] = {};
  std::u16string name[kRecords];
  bool named[kRecords] = {};  // the name field was written: name[] holds what it must say
  bool relogin = false;
  bool succHead = false;  // the head says "SUCC": a login answer logs in
};

uint8_t VerdictOf(const std::string& level) {
  return level == "0" ? 1 : level == "1" ? 2 : level == "2" ? 3 : level == "3" ? 4 : 0;
}

std::u16string CutName(const std::string& utf8) {
  const std::wstring wide = Vx::ToWide(utf8, CP_UTF8);
  wchar_t field[32];
  Vx::CopyBoundedName(wide.data(), wide.size(), field);
  return std::u16string(reinterpret_cast<const char16_t*>(field));
}

Expected ExpectLookup(const std::string& body) {
  Expected x;
  if (body.empty()) return x;
  std::string document = Vx::UnwrapResponse(body);
  if (document.empty()) document = body;
  Json::Value tree;
  try {
    if (!Json::Reader().parse(document.data(), document.data() + document.size(), tree, false)) return x;
  } catch (const Json::RuntimeError&) {
    x.outcome = Outcome::kThrows;
    return x;
  }
  const Json::Value* head = Member(tree, "head");
  if (!tree.isObject() || !head || !head->isObject()) return x;
  const Json::Value* status = Member(*head, "status");
  if (IsMissing(status)) return x;
  if (!status->isString()) {
    x.outcome = Outcome::kThrows;
    return x;
  }
  const std::wstring text = Vx::ToWide(status->asString(), CP_UTF8);
  if (text != L"SUCC") {
    x.relogin = text == L"ERR_007" || text == L"ERR_002";
    return x;
  }
  x.succHead = true;
  const Json::Value* list = Member(tree, "body");
  if (IsMissing(list)) return x;
  x.outcome = Outcome::kTrue;
  if (!list->isArray()) return x;
  for (const Json::Value& e : *list) {
    if (!e.isObject()) continue;
    const Json::Value* id = Member(e, "id");
    const Json::Value* rl = Member(e, "rl");
    const Json::Value* tn = Member(e, "tn");
    if (IsMissing(id) || IsMissing(rl) || IsMissing(tn)) continue;
    int p = 0;
    try {
      p = id->asInt();  // jsoncpp's own conversion: true is 1, a real truncated, text refused
    } catch (const Json::LogicError&) {
      x.outcome = Outcome::kThrows;
      return x;
    }
    if (p < 0 || static_cast<uint32_t>(p) >= kRecords) continue;
    x.written[p] = true;
    x.verdict[p] = 0;
    if (!rl->isString()) {
      x.outcome = Outcome::kThrows;
      return x;
    }
    x.verdict[p] = VerdictOf(rl->asString());
    // Emptied before "tn" is read: a wrong type leaves the name empty.
    x.name[p].clear();
    x.named[p] = true;
    if (!tn->isString()) {
      x.outcome = Outcome::kThrows;
      return x;
    }
    x.name[p] = CutName(tn->asString());
  }
  return x;
}

void CheckLookup(const std::string& body) {
  const Expected expected = ExpectLookup(body);
  Records records;
  Vx::VxCloudCredentials credentials{L"sid", L"dict", {{L"sid", L"sid"}}};
  bool relogin = false;
  Outcome outcome;
  try {
    outcome = Vx::HandleLookupAnswer(body, {}, records.batch(), kRecords, relogin, credentials) ? Outcome::kTrue
                                                                                                : Outcome::kFalse;
  } catch (const Json::Exception&) {
    outcome = Outcome::kThrows;
  }
  VX_FUZZ_CHECK(outcome == expected.outcome, "lookup outcome");
  VX_FUZZ_CHECK(relogin == expected.relogin, "re-login signal");
  Records pristine;
  VX_FUZZ_CHECK(std::memcmp(&records.all[0], &pristine.all[0], sizeof records.all[0]) == 0, "guard before the batch");
  VX_FUZZ_CHECK(std::memcmp(&records.all[kRecords + 1], &pristine.all[0], sizeof records.all[0]) == 0,
                "guard after the batch");
  for (uint32_t i = 0; i < kRecords; ++i) {
    Vx::NdCloudQueryItem now = records.batch()[i];
    if (!expected.written[i]) {
      VX_FUZZ_CHECK(std::memcmp(&now, &pristine.all[0], sizeof now) == 0, "a record no element names changed");
      continue;
    }
    VX_FUZZ_CHECK(now.verdict == expected.verdict[i], "verdict");
    char16_t units[32];
    std::memcpy(units, NameBytes(now), sizeof units);
    if (expected.named[i]) {
      VX_FUZZ_CHECK(std::char_traits<char16_t>::find(units, 32, u'\0') != nullptr, "name terminated");
      VX_FUZZ_CHECK(std::u16string(units) == expected.name[i], "threat name");
    } else {
      for (int b = 0; b < 64; ++b) VX_FUZZ_CHECK(NameBytes(now)[b] == kFill, "a name written that no element gave");
    }
    // Nothing but the verdict and the name.
    now.verdict = kFill;
    std::memset(reinterpret_cast<unsigned char*>(&now) + offsetof(Vx::NdCloudQueryItem, threatName), kFill, 64);
    VX_FUZZ_CHECK(std::memcmp(&now, &pristine.all[0], sizeof now) == 0, "a record's other fields changed");
  }
}

void CheckLogin(const std::string& body) {
  Vx::VxCloudCredentials credentials;
  bool ok = false;
  try {
    ok = Vx::HandleLoginAnswer(body, {{L"sid", L"s1"}, {L"dict", L"d1"}}, credentials);
  } catch (const Json::Exception&) {
  }
  // Logged in exactly when the lookup rules see a "SUCC" head.
  const bool succ = ExpectLookup(body).succHead;
  VX_FUZZ_CHECK(ok == succ, "login outcome");
  VX_FUZZ_CHECK(ok == credentials.IsLoggedIn(), "logged in exactly on success");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  CompareDocument(bytes);
  const std::string unwrapped = Vx::UnwrapResponse(bytes);
  if (!unwrapped.empty()) CompareDocument(unwrapped);
  CheckLookup(bytes);
  CheckLogin(bytes);
  return 0;
}
