#include "cloud/answer_handling.h"

#include <windows.h>

#include <json/value.h>

#include <cstddef>
#include <cstring>
#include <cwchar>
#include <set>

#include "cloud/answer_document.h"
#include "cloud/response_head.h"
#include "cloud/response_unwrap.h"
#include "cloud/text/code_page.h"
#include "foundation/bounded_name.h"

namespace Vx {
namespace {

constexpr size_t kThreatNameUnits = sizeof(NdCloudQueryItem::threatName) / sizeof(wchar_t);

// The record is packed and its name field unaligned, so the name is formed in an aligned, zeroed
// copy and goes in byte for byte, the whole field.
void WriteThreatName(NdCloudQueryItem& item, const wchar_t* name, size_t length) {
  wchar_t units[kThreatNameUnits] = {};
  CopyBoundedName(name, length, units);
  std::memcpy(reinterpret_cast<unsigned char*>(&item) + offsetof(NdCloudQueryItem, threatName), units,
              sizeof(units));
}

// The name as ToWide(utf8, CP_UTF8) gives it (up to a 0 unit; nothing for text it cannot convert),
// converted on the stack when it is short: UTF-8 never yields more UTF-16 units than it has bytes.
void WriteThreatNameFromUtf8(NdCloudQueryItem& item, const std::string& utf8) {
  constexpr size_t kStackUnits = 256;
  if (utf8.size() <= kStackUnits) {
    wchar_t units[kStackUnits];
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), units,
                                        static_cast<int>(kStackUnits));
    if (n > 0 || ::GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
      WriteThreatName(item, units, n > 0 ? wcsnlen(units, static_cast<size_t>(n)) : 0);
      return;
    }
  }
  const std::wstring wide = ToWide(utf8, CP_UTF8);
  WriteThreatName(item, wide.data(), wide.size());
}

// The record index as the library converts a value to a 32-bit integer: a real is truncated, a
// boolean is 0 or 1, a number outside the range or any other type throws.
int IndexOf(const JsonSlot& id) {
  switch (id.kind) {
    case JsonKind::kBoolean: return *id.begin == 't' ? 1 : 0;
    case JsonKind::kNumber: return DecodeJsonNumber(id).asInt();
    default: throw Json::LogicError("Value is not convertible to Int.");
  }
}

// Levels and names are JSON strings; a number or boolean is as wrong as an array, whatever text
// the library would make of it.
void StringOf(const JsonSlot& slot, const char* name, std::string& text) {
  if (slot.kind != JsonKind::kString) throw Json::LogicError(std::string("\"") + name + "\" is not a string");
  DecodeJsonString(slot, text);
}

class RecordWriter : public AnswerElementSink {
 public:
  RecordWriter(NdCloudQueryItem* items, uint32_t count) : items_(items), count_(count) {}

  void OnElement(const AnswerElement& element) override {
    if (element.kind != JsonKind::kObject) return;
    if (element.id.IsMissing() || element.tn.IsMissing() || element.rl.IsMissing()) return;
    const int p = IndexOf(element.id);
    if (p < 0 || static_cast<uint32_t>(p) >= count_) return;
    NdCloudQueryItem& item = items_[p];
    // Cleared first: a level or name of the wrong type ends the exchange with the record cleared.
    item.verdict = 0;
    StringOf(element.rl, "rl", text_);
    item.verdict = VerdictFromLevel(text_);
    WriteThreatName(item, L"", 0);
    StringOf(element.tn, "tn", text_);
    if (!text_.empty()) WriteThreatNameFromUtf8(item, text_);
  }

 private:
  NdCloudQueryItem* items_;
  uint32_t count_;
  std::string text_;  // reused for every element's level and name
};

// A wrapped answer is unwrapped into `unwrapped`; a plain one is read where it is. False when the
// document does not parse.
bool ReadAnswer(const std::string& utf8, std::string& unwrapped, AnswerOutline& outline, const char*& end) {
  unwrapped = UnwrapResponse(utf8);
  const std::string& document = unwrapped.empty() ? utf8 : unwrapped;
  end = document.data() + document.size();
  return ReadAnswerOutline(document.data(), end, outline);
}

}  // namespace

void RemoveOneDuplicateCookie(VxCookieList& cookies) {
  std::set<std::wstring> seen;
  for (size_t i = cookies.size(); i-- > 0;) {
    if (!seen.insert(cookies[i].first).second) {
      cookies.erase(cookies.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

uint8_t VerdictFromLevel(const std::string& level) {
  if (level == "0") return 1;
  if (level == "1") return 2;
  if (level == "2") return 3;
  if (level == "3") return 4;
  return 0;
}

bool HandleLoginAnswer(const std::string& utf8, VxCookieList received, VxCloudCredentials& credentials) {
  if (utf8.empty()) return false;
  std::string unwrapped;
  AnswerOutline outline;
  const char* end = nullptr;
  if (!ReadAnswer(utf8, unwrapped, outline, end)) return false;
  ResponseHead head;
  if (!head.Read(outline) || head.status != L"SUCC") return false;
  RemoveOneDuplicateCookie(received);
  for (const VxCookie& pair : received) {
    if (pair.first == L"sid") credentials.sid = pair.second;
    if (pair.first == L"dict") credentials.dict = pair.second;
  }
  credentials.cookies = std::move(received);
  return true;
}

bool HandleLookupAnswer(const std::string& utf8, const VxCookieList& received, NdCloudQueryItem* items,
                        uint32_t count, bool& relogin, VxCloudCredentials& credentials) {
  if (utf8.empty()) return false;
  for (const VxCookie& pair : received) {
    if (pair.first == L"sid") {
      credentials.sid = pair.second;
    } else if (pair.first == L"dict") {
      credentials.dict = pair.second;
    }
    for (VxCookie& stored : credentials.cookies) {
      if (stored.first == pair.first) stored.second = pair.second;
    }
  }
  std::string unwrapped;
  AnswerOutline outline;
  const char* end = nullptr;
  if (!ReadAnswer(utf8, unwrapped, outline, end)) return false;
  ResponseHead head;
  if (!head.Read(outline) || head.status != L"SUCC") {
    if (IsSessionError(head.status)) relogin = true;
    return false;
  }
  if (outline.body.IsMissing()) return false;
  if (outline.body.kind != JsonKind::kArray) return true;
  RecordWriter writer(items, count);
  ReadBodyElements(outline, end, writer);
  return true;
}

}  // namespace Vx
