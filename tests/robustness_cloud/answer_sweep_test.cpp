// The cloud client's answer handling against answers no well-behaved server sends: seeded random
// bytes and random mutations of good answers, every truncation of an answer, nesting past the
// parser's depth limit, a member of the wrong JSON type at every level, and huge answers that name
// records the batch does not have. Each case has one outcome: the answer is refused (false, or an
// error that the exchange turns into false), or accepted with exactly the records it could read;
// no record is written outside its verdict and threat name, and nothing outside the batch.
#include <windows.h>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <climits>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/robustness_cloud/answer_wrapping.h"
#include "cloud/answer_handling.h"
#include "cloud/response_head.h"
#include "cloud/response_unwrap.h"
#include "cloud/text/code_page.h"
#include "cloud/text/text_converter.h"
#include "foundation/scoped_handle.h"

namespace {

using Vx::NdCloudQueryItem;
using Vx::Testing::WrapAnswer;

enum class Outcome { kFalse, kTrue, kThrows };

const char* Name(Outcome o) { return o == Outcome::kTrue ? "true" : o == Outcome::kFalse ? "false" : "throws"; }

constexpr wchar_t kSentinelName[] = L"untouched";
constexpr uint8_t kReservedFill = 0xEE;

// A batch with one guard record on each side, so a write past either end shows.
class Batch {
 public:
  explicit Batch(uint32_t count) : records_(count + 2) {
    for (uint32_t i = 0; i < records_.size(); ++i) {
      NdCloudQueryItem& r = records_[i];
      std::memset(&r, 0, sizeof(r));
      r.size = sizeof(NdCloudQueryItem);
      r.userData0 = 0xA0000000u + i;
      r.userData1 = 0xB0000000u + i;
      r.userData2 = 0xC0000000u + i;
      for (int b = 0; b < 16; ++b) r.digest[b] = static_cast<uint8_t>(i * 17 + b);
      SetName(r, kSentinelName);
      std::memset(r.reserved, kReservedFill, sizeof(r.reserved));
    }
    pristine_ = records_;
  }
  NdCloudQueryItem* items() { return records_.data() + 1; }
  uint32_t count() const { return static_cast<uint32_t>(records_.size() - 2); }
  const NdCloudQueryItem& operator[](uint32_t i) const { return records_[i + 1]; }

  static std::wstring NameOf(const NdCloudQueryItem& r) {
    wchar_t units[33] = {};
    std::memcpy(units, reinterpret_cast<const unsigned char*>(&r) + offsetof(NdCloudQueryItem, threatName), 64);
    return units;
  }

  // Everything but the verdict and the name of in-batch records is as it was; the guards are whole,
  // and every name is terminated within its field.
  ::testing::AssertionResult OnlyVerdictsAndNamesChanged() const {
    for (size_t i = 0; i < records_.size(); ++i) {
      NdCloudQueryItem now = records_[i];
      NdCloudQueryItem then = pristine_[i];
      const bool guard = i == 0 || i + 1 == records_.size();
      const unsigned char* name = reinterpret_cast<const unsigned char*>(&now) + offsetof(NdCloudQueryItem, threatName);
      bool terminated = false;
      for (int u = 0; u < 32 && !terminated; ++u) terminated = name[2 * u] == 0 && name[2 * u + 1] == 0;
      if (!terminated) return ::testing::AssertionFailure() << "record " << i << " has an unterminated name";
      if (!guard) {
        now.verdict = then.verdict = 0;
        std::memset(reinterpret_cast<unsigned char*>(&now) + offsetof(NdCloudQueryItem, threatName), 0, 64);
        std::memset(reinterpret_cast<unsigned char*>(&then) + offsetof(NdCloudQueryItem, threatName), 0, 64);
      }
      if (std::memcmp(&now, &then, sizeof(now)) != 0) {
        return ::testing::AssertionFailure() << (guard ? "guard record " : "fields of record ") << i << " changed";
      }
    }
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult Untouched() const {
    for (uint32_t i = 0; i < count(); ++i) {
      if ((*this)[i].verdict != 0 || NameOf((*this)[i]) != kSentinelName) {
        return ::testing::AssertionFailure() << "record " << i << " was answered";
      }
    }
    return OnlyVerdictsAndNamesChanged();
  }

 private:
  static void SetName(NdCloudQueryItem& r, const wchar_t* name) {
    wchar_t units[32] = {};
    std::wcsncpy(units, name, 31);
    std::memcpy(reinterpret_cast<unsigned char*>(&r) + offsetof(NdCloudQueryItem, threatName), units, 64);
  }

  std::vector<NdCloudQueryItem> records_;
  std::vector<NdCloudQueryItem> pristine_;
};

// The answer body's bytes as they came, through the lookup answer handling; an error escaping it
// is what the exchange catches and reports as false.
Outcome Lookup(const std::string& body, Batch& batch, bool* relogin = nullptr) {
  Vx::VxCloudCredentials credentials{L"sid", L"dict", {{L"sid", L"sid"}, {L"dict", L"dict"}}};
  bool flag = false;
  try {
    const bool ok = Vx::HandleLookupAnswer(body, {}, batch.items(), batch.count(), flag, credentials);
    if (relogin) *relogin = flag;
    return ok ? Outcome::kTrue : Outcome::kFalse;
  } catch (...) {
    if (relogin) *relogin = flag;
    return Outcome::kThrows;
  }
}

Outcome Login(const std::string& body, Vx::VxCloudCredentials& credentials) {
  try {
    return Vx::HandleLoginAnswer(body, {{L"sid", L"s1"}, {L"dict", L"d1"}}, credentials)
               ? Outcome::kTrue
               : Outcome::kFalse;
  } catch (...) {
    return Outcome::kThrows;
  }
}

std::string Write(const Json::Value& v) {
  std::string text = Json::FastWriter().write(v);
  return text;
}

// Records 0, 1 and 2 answered with levels "2", "1" and "3" (verdicts 3, 2 and 4), names A, B, C.
Json::Value GoodAnswer() {
  Json::Value root;
  root["head"]["status"] = "SUCC";
  const char* levels[] = {"2", "1", "3"};
  const char* names[] = {"A", "B", "C"};
  for (int i = 0; i < 3; ++i) {
    Json::Value e;
    e["id"] = i;
    e["rl"] = levels[i];
    e["tn"] = names[i];
    root["body"].append(e);
  }
  return root;
}

TEST(CloudAnswerSweep, RandomBytesAreRefusedAndTouchNothing) {
  struct Alphabet {
    const char* what;
    std::string characters;  // empty: any byte
  };
  const Alphabet alphabets[] = {
      {"any bytes", ""},
      // Unwraps to bytes, so the parser sees random binary documents.
      {"base64 characters", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=|"},
      // Parses often enough to reach the head and body checks, but can never spell a status.
      {"JSON punctuation", "{}[]\":,-.0123456789 abdeiltnr\\/\t\n"},
  };
  std::mt19937 random(0x5EED0001u);
  for (const Alphabet& alphabet : alphabets) {
    SCOPED_TRACE(alphabet.what);
    for (int round = 0; round < 1000; ++round) {
      const size_t length = random() % (round % 50 == 0 ? 65536 : 600);
      std::string body(length, '\0');
      for (char& c : body) {
        c = alphabet.characters.empty() ? static_cast<char>(random())
                                        : alphabet.characters[random() % alphabet.characters.size()];
      }
      Batch batch(4);
      bool relogin = true;
      const Outcome outcome = Lookup(body, batch, &relogin);
      ASSERT_NE(outcome, Outcome::kTrue) << "round " << round;
      ASSERT_FALSE(relogin) << "round " << round;
      ASSERT_TRUE(batch.Untouched()) << "round " << round;
      Vx::VxCloudCredentials credentials;
      ASSERT_NE(Login(body, credentials), Outcome::kTrue) << "round " << round;
      ASSERT_FALSE(credentials.IsLoggedIn()) << "round " << round;
    }
  }
}

TEST(CloudAnswerSweep, RandomMutationsOfAGoodAnswerAnswerOnlyWhatTheyCanRead) {
  const std::string plain = Write(GoodAnswer());
  const std::string wrapped = WrapAnswer(plain);
  std::mt19937 random(0x5EED0002u);
  int accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string body = round % 2 ? wrapped : plain;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits && !body.empty(); ++e) {
      const size_t at = random() % body.size();
      switch (random() % 3) {
        case 0: body[at] = static_cast<char>(random()); break;
        case 1: body.erase(at, 1 + random() % 8); break;
        default: body.insert(at, 1, "{}[]\":,0123-"[random() % 12]); break;
      }
    }
    Batch batch(3);
    const Outcome outcome = Lookup(body, batch);
    ASSERT_TRUE(batch.OnlyVerdictsAndNamesChanged()) << "round " << round;
    for (uint32_t i = 0; i < 3; ++i) ASSERT_LE(batch[i].verdict, 4) << "round " << round;
    if (outcome == Outcome::kTrue) ++accepted;
  }
  // Some mutations only touch names or levels: the sweep reaches the record-writing code too.
  EXPECT_GT(accepted, 0);
}

TEST(CloudAnswerSweep, EveryTruncationOfAnAnswerIsRefused) {
  const std::string plain = Write(GoodAnswer());
  for (const std::string& full : {plain, WrapAnswer(plain)}) {
    SCOPED_TRACE(full == plain ? "plain" : "wrapped");
    {
      Batch batch(3);
      ASSERT_EQ(Lookup(full, batch), Outcome::kTrue);
      ASSERT_EQ(batch[2].verdict, 4);
    }
    // The final line feed of the plain form is not part of the document.
    const size_t complete = full == plain ? full.size() - 1 : full.size();
    for (size_t length = 0; length < complete; ++length) {
      Batch batch(3);
      ASSERT_EQ(Lookup(full.substr(0, length), batch), Outcome::kFalse) << "first " << length << " bytes";
      ASSERT_TRUE(batch.Untouched()) << "first " << length << " bytes";
    }
  }
}

struct StackJob {
  const std::string* body;
  Batch* batch;
  Outcome outcome;
};

DWORD WINAPI RunStackJob(void* p) {
  StackJob* job = static_cast<StackJob*>(p);
  job->outcome = Lookup(*job->body, *job->batch);
  return 0;
}

// Parses on a thread with a 1 MB stack, the size many Windows programs give their threads.
Outcome LookupOnSmallStack(const std::string& body, Batch& batch) {
  StackJob job{&body, &batch, Outcome::kFalse};
  Vx::VxUniqueHandle thread(
      ::CreateThread(nullptr, 1 << 20, &RunStackJob, &job, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!thread.IsValid()) return Outcome::kThrows;
  ::WaitForSingleObject(thread.Get(), INFINITE);
  return job.outcome;
}

TEST(CloudAnswerSweep, NestingPastTheParsersLimitIsRefusedWithoutExhaustingTheStack) {
  auto nested = [](int depth, bool closed, bool objects) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
      open += objects ? "{\"a\":" : "[";
      if (closed) close += objects ? "}" : "]";
    }
    return open + (objects ? "1" : "") + close;
  };
  const std::string answered = R"({"id":0,"rl":"2","tn":"A"})";
  struct Case {
    const char* where;
    int depth;
    bool closed;
    bool objects;
    Outcome outcome;
    uint8_t verdict0;
  };
  const Case cases[] = {
      {"element", 100, true, false, Outcome::kTrue, 3},
      {"element", 900, true, true, Outcome::kTrue, 3},
      {"element", 1100, true, false, Outcome::kThrows, 0},
      {"element", 100000, true, true, Outcome::kThrows, 0},
      {"element", 100000, false, false, Outcome::kThrows, 0},
      {"name", 900, true, false, Outcome::kThrows, 3},  // parsed; the level is in before "tn" fails
      {"name", 5000, true, false, Outcome::kThrows, 0},
      {"root", 900, true, false, Outcome::kFalse, 0},
      {"root", 200000, false, false, Outcome::kThrows, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.where << " depth " << c.depth << (c.closed ? "" : " unclosed")
                                    << (c.objects ? " objects" : " arrays"));
    std::string body;
    const std::string inner = nested(c.depth, c.closed, c.objects);
    if (std::string(c.where) == "element") {
      body = R"({"head":{"status":"SUCC"},"body":[)" + answered + "," + inner + "]}";
    } else if (std::string(c.where) == "name") {
      body = R"({"head":{"status":"SUCC"},"body":[{"id":0,"rl":"2","tn":)" + inner + "}]}";
    } else {
      body = inner;
    }
    for (const std::string& form : {body, WrapAnswer(body)}) {
      Batch batch(2);
      EXPECT_EQ(Name(LookupOnSmallStack(form, batch)), Name(c.outcome));
      EXPECT_EQ(batch[0].verdict, c.verdict0);
      EXPECT_TRUE(batch.OnlyVerdictsAndNamesChanged());
    }
  }
}

TEST(CloudAnswerSweep, AMemberOfTheWrongTypeAtEveryLevel) {
  const std::vector<std::pair<const char*, Json::Value>> values = [] {
    Json::Value list(Json::arrayValue);
    list.append(1);
    list.append(2);
    Json::Value object;
    object["a"] = 1;
    return std::vector<std::pair<const char*, Json::Value>>{
        {"null", Json::Value()},          {"true", true},
        {"2", 2},                         {"2.5", 2.5},
        {"-1", -1},                       {"\"s\"", "s"},
        {"[]", Json::Value(Json::arrayValue)}, {"{}", Json::Value(Json::objectValue)},
        {"[1,2]", list},                  {"{\"a\":1}", object}};
  }();
  using Setter = std::function<void(Json::Value&, const Json::Value&)>;
  const std::vector<std::pair<const char*, Setter>> paths = {
      {"root", [](Json::Value& r, const Json::Value& v) { r = v; }},
      {"head", [](Json::Value& r, const Json::Value& v) { r["head"] = v; }},
      {"head.status", [](Json::Value& r, const Json::Value& v) { r["head"]["status"] = v; }},
      {"body", [](Json::Value& r, const Json::Value& v) { r["body"] = v; }},
      {"body[1]", [](Json::Value& r, const Json::Value& v) { r["body"][1] = v; }},
      {"body[1].id", [](Json::Value& r, const Json::Value& v) { r["body"][1]["id"] = v; }},
      {"body[1].rl", [](Json::Value& r, const Json::Value& v) { r["body"][1]["rl"] = v; }},
      {"body[1].tn", [](Json::Value& r, const Json::Value& v) { r["body"][1]["tn"] = v; }},
  };
  // One row per path, one column per value above: the outcome, the verdicts of records 0 to 2 and
  // the name of record 1 ("~" for untouched). F false, T true, X an error the exchange catches.
  struct Expect {
    char outcome;
    const char* verdicts;
    const char* name1;
  };
  const Expect kRefused{'F', "000", "~"};
  const Expect kEmptyAnswer{'T', "000", "~"};
  const Expect kWithoutRecord1{'T', "304", "~"};
  const Expect kTypeError{'X', "300", "~"};
  const std::vector<std::vector<Expect>> table = {
      /* root */ std::vector<Expect>(10, kRefused),
      /* head */ std::vector<Expect>(10, kRefused),
      // A status is text: null is no status, any other type ends the exchange.
      /* head.status */ {kRefused, {'X', "000", "~"}, {'X', "000", "~"}, {'X', "000", "~"}, {'X', "000", "~"},
                         kRefused, {'X', "000", "~"}, {'X', "000", "~"}, {'X', "000", "~"}, {'X', "000", "~"}},
      /* body */ {kRefused, kEmptyAnswer, kEmptyAnswer, kEmptyAnswer, kEmptyAnswer, kEmptyAnswer, kEmptyAnswer,
                  kEmptyAnswer, kEmptyAnswer, kEmptyAnswer},
      /* body[1] */ std::vector<Expect>(10, kWithoutRecord1),
      // true counts as 1; 2 and 2.5 name record 2, which the next element answers again.
      /* body[1].id */ {kWithoutRecord1, {'T', "324", "B"}, kWithoutRecord1, kWithoutRecord1, kWithoutRecord1,
                        kTypeError, kTypeError, kTypeError, kTypeError, kTypeError},
      // A level is text: any other type ends the exchange before the record's name is touched; a
      // text that is no level gives no verdict and keeps the name.
      /* body[1].rl */ {kWithoutRecord1, kTypeError, kTypeError, kTypeError, kTypeError,
                        {'T', "304", "B"}, kTypeError, kTypeError, kTypeError, kTypeError},
      // A name is text: any other type ends the exchange with the level in and the name cleared.
      /* body[1].tn */ {kWithoutRecord1, {'X', "320", ""}, {'X', "320", ""}, {'X', "320", ""},
                        {'X', "320", ""}, {'T', "324", "s"}, {'X', "320", ""}, {'X', "320", ""},
                        {'X', "320", ""}, {'X', "320", ""}},
  };
  for (size_t p = 0; p < paths.size(); ++p) {
    for (size_t v = 0; v < values.size(); ++v) {
      SCOPED_TRACE(testing::Message() << paths[p].first << " = " << values[v].first);
      Json::Value root = GoodAnswer();
      paths[p].second(root, values[v].second);
      const Expect& expect = table[p][v];
      const Outcome wanted = expect.outcome == 'T' ? Outcome::kTrue : expect.outcome == 'F' ? Outcome::kFalse
                                                                                            : Outcome::kThrows;
      Batch batch(3);
      EXPECT_EQ(Name(Lookup(Write(root), batch)), Name(wanted));
      const std::string verdicts = {char('0' + batch[0].verdict), char('0' + batch[1].verdict),
                                    char('0' + batch[2].verdict)};
      EXPECT_EQ(verdicts, expect.verdicts);
      const std::wstring name1 = Batch::NameOf(batch[1]);
      const std::string wantedName = expect.name1;
      EXPECT_EQ(name1, wantedName == "~" ? std::wstring(kSentinelName) : std::wstring(wantedName.begin(), wantedName.end()));
      EXPECT_TRUE(batch.OnlyVerdictsAndNamesChanged());
      // A login answer is read only as far as its head; a wrong head leaves the client logged out.
      if (p <= 2) {
        Vx::VxCloudCredentials credentials;
        EXPECT_EQ(Name(Login(Write(root), credentials)), Name(wanted));
        EXPECT_FALSE(credentials.IsLoggedIn());
      }
    }
  }
}

TEST(CloudAnswerSweep, HugeAnswersNamingRecordsTheBatchDoesNotHave) {
  const uint32_t count = 1000;
  std::mt19937 random(0x5EED0003u);
  const int outside[] = {-1, static_cast<int>(count), INT_MAX, INT_MIN, 1000000000};
  Json::Value root;
  root["head"]["status"] = "SUCC";
  Json::Value& body = root["body"];
  const std::string longName(1 << 20, 'N');
  for (uint32_t i = 0; i < 100000; ++i) {
    Json::Value e;
    const bool inBatch = i % 7 == 0 && i < count;
    e["id"] = inBatch ? static_cast<int>(i) : outside[random() % 5];
    e["rl"] = inBatch ? "3" : "0";
    e["tn"] = i == 0 ? longName : "Out.Of.Batch";
    body.append(e);
  }
  const std::string text = Write(root);
  Batch batch(count);
  ASSERT_EQ(Name(Lookup(WrapAnswer(text), batch)), "true");
  for (uint32_t i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(batch[i].verdict, i % 7 == 0 ? 4 : 0);
    if (i % 7) {
      ASSERT_EQ(Batch::NameOf(batch[i]), kSentinelName);
    }
  }
  EXPECT_EQ(Batch::NameOf(batch[0]), std::wstring(31, L'N'));
  EXPECT_TRUE(batch.OnlyVerdictsAndNamesChanged());

  // An id past 32 bits cannot be taken as an index at all: the exchange ends there, and the
  // records answered before it keep what they got.
  Json::Value beyond = GoodAnswer();
  beyond["body"][1]["id"] = Json::Int64(1) << 32;
  Batch small(3);
  EXPECT_EQ(Name(Lookup(Write(beyond), small)), "throws");
  EXPECT_EQ(small[0].verdict, 3);
  EXPECT_EQ(small[1].verdict, 0);
  EXPECT_EQ(small[2].verdict, 0);
}

// The answer reading as it was built on jsoncpp's tree: unwrapping through a reversed copy,
// jsoncpp's lenient reader, then the tree's members; with the rule that levels, names and
// statuses must be JSON strings. The in-place reading must give exactly its outcome and records.
namespace tree_reference {

std::string Unwrap(const std::string& text) {
  std::string x(text.rbegin(), text.rend());
  for (size_t i = 4; i < x.size(); i += 7) std::swap(x[i - 1], x[i]);
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t group = 0;
  int filled = 0;
  for (const char c : x) {
    const size_t v = kAlphabet.find(c);
    if (c == '\0' || v == std::string::npos) break;
    group = (group << 6) | static_cast<uint32_t>(v);
    if (++filled == 4) {
      out += static_cast<char>(group >> 16);
      out += static_cast<char>(group >> 8);
      out += static_cast<char>(group);
      group = 0;
      filled = 0;
    }
  }
  if (filled == 3) {
    out += static_cast<char>(group >> 10);
    out += static_cast<char>(group >> 2);
  } else if (filled == 2) {
    out += static_cast<char>(group >> 4);
  }
  return out;
}

bool Parse(const std::string& utf8, Json::Value& root) {
  const std::string unwrapped = Unwrap(utf8);
  const std::string& document = unwrapped.empty() ? utf8 : unwrapped;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::Reader reader;
#pragma GCC diagnostic pop
  return reader.parse(document.data(), document.data() + document.size(), root, false);
}

std::string Text(const Json::Value& v) {
  if (!v.isString()) throw Json::LogicError("not a string");
  return v.asString();
}

bool Head(const Json::Value& root, std::wstring& status) {
  status.clear();
  if (!root.isObject()) return false;
  const Json::Value* head = root.find("head", "head" + 4);
  if (!head || !head->isObject()) return false;
  const Json::Value* s = head->find("status", "status" + 6);
  if (!s || s->isNull()) return false;
  const std::string text = Text(*s);
  return text.empty() || Vx::Utf8ToWide(text, status);
}

bool Missing(const Json::Value& e, const char* name) {
  const Json::Value* m = e.find(name, name + std::strlen(name));
  return !m || m->isNull();
}

void SetName(NdCloudQueryItem& item, std::wstring name) {
  wchar_t units[32] = {};
  size_t n = std::min<size_t>(name.size(), 31);
  if (n > 0 && name[n - 1] >= 0xD800 && name[n - 1] <= 0xDBFF) --n;
  std::memcpy(units, name.data(), n * 2);
  std::memcpy(reinterpret_cast<unsigned char*>(&item) + offsetof(NdCloudQueryItem, threatName), units, 64);
}

bool Lookup(const std::string& utf8, NdCloudQueryItem* items, uint32_t count, bool& relogin) {
  if (utf8.empty()) return false;
  Json::Value root;
  if (!Parse(utf8, root)) return false;
  std::wstring status;
  if (!Head(root, status) || status != L"SUCC") {
    if (Vx::IsSessionError(status)) relogin = true;
    return false;
  }
  const Json::Value* body = root.find("body", "body" + 4);
  if (!body || body->isNull()) return false;
  if (!body->isArray()) return true;
  for (const Json::Value& e : *body) {
    if (!e.isObject() || Missing(e, "id") || Missing(e, "tn") || Missing(e, "rl")) continue;
    const int p = e["id"].asInt();
    if (p < 0 || static_cast<uint32_t>(p) >= count) continue;
    items[p].verdict = 0;
    items[p].verdict = Vx::VerdictFromLevel(Text(e["rl"]));
    SetName(items[p], L"");
    const std::string tn = Text(e["tn"]);
    if (!tn.empty()) SetName(items[p], Vx::ToWide(tn, CP_UTF8));
  }
  return true;
}

bool Login(const std::string& utf8) {
  if (utf8.empty()) return false;
  Json::Value root;
  if (!Parse(utf8, root)) return false;
  std::wstring status;
  return Head(root, status) && status == L"SUCC";
}

}  // namespace tree_reference

// Random answers in jsoncpp's grammar and around its edges: every kind of value at every
// place, blanks and comments between any two tokens, escapes good and bad, numbers of every form
// the reader meets, names spelt with escapes, repeated members, nesting at the reader's limit, and
// then random damage.
class AnswerGenerator {
 public:
  explicit AnswerGenerator(uint32_t seed) : random_(seed) {}

  std::string Document() {
    // Half the answers keep to what the reader accepts, so that they reach the records.
    clean_ = Chance(50);
    std::string d;
    if (Chance(10)) return Gap() + Value(0) + Gap();
    d += Gap() + "{";
    const int members = (clean_ ? 2 : 1) + static_cast<int>(random_() % 3);
    for (int m = 0; m < members; ++m) {
      if (m) d += Gap() + (Chance(97) ? Pick({",", ", /*c*/"}) : Pick({"", ",,"}));
      // A clean answer has its head first and a body second.
      const int which = clean_ && m < 2 ? m : m == 0 && Chance(80) ? 0 : static_cast<int>(random_() % 6);
      if (which == 0) {
        d += Gap() + Name("head") + Gap() + ":" + Gap() + Head();
      } else if (which <= 3) {
        d += Gap() + Name("body") + Gap() + ":" + Gap() + Body();
      } else {
        d += Gap() + Name(Pick({"x", "", "heads", "Body"})) + ":" + Value(1);
      }
    }
    d += Gap() + (Chance(95) ? Pick({"}", "}\n", "} trailing", "}}"}) : Pick({",}", ""})) + Gap();
    if (!clean_ && Chance(30)) Damage(d);
    return d;
  }

 private:
  bool Chance(int percent) { return static_cast<int>(random_() % 100) < percent; }
  std::string Pick(std::initializer_list<const char*> options) {
    return *(options.begin() + random_() % options.size());
  }

  std::string Gap() {
    if (!Chance(10)) return "";
    if (!clean_ && Chance(3)) return Chance(20) ? std::string(1, '\0') : Pick({"/*", "/", "/x", "/*/", "// end"});
    return Pick({" ", "\n", "\t", "\r\n", "/*c*/", "//c\n", "/**/", "// end\r", " /* a */ ", "/***/"});
  }

  // Names spelt plainly or with escapes, so that only decoding tells them.
  std::string Name(const std::string& plain) {
    if (plain == "head" && Chance(10)) return R"("h\u0065ad")";
    if (plain == "body" && Chance(10)) return R"("bod\u0079")";
    if (plain == "status" && Chance(10)) return R"("st\u0061tus")";
    if (plain == "tn" && Chance(5)) return R"("t\u006e")";
    return "\"" + plain + "\"";
  }

  std::string Head() {
    if (Chance(15)) return Value(2);
    std::string h = "{";
    const int members = 1 + static_cast<int>(random_() % 2);
    for (int m = 0; m < members; ++m) {
      if (m) h += Gap() + ",";
      h += Gap() + Name(m == members - 1 || Chance(50) ? "status" : "code") + Gap() + ":" + Gap() + Status();
    }
    return h + Gap() + "}";
  }

  std::string Status() {
    if (Chance(10)) return Value(3);
    return Pick({R"("SUCC")", R"("SUCC")", R"("SUCC")", R"("SUCC")", R"("SUCC")", R"("ERR_007")", R"("ERR_002")", R"("")", R"("S\u0055CC")",
                 R"("SUCC\u0000")", R"("\ud800")", "\"\xff\xfe\""});
  }

  std::string Body() {
    if (Chance(10)) return Value(2);
    std::string b = "[";
    const int elements = static_cast<int>(random_() % 6);
    for (int e = 0; e < elements; ++e) {
      if (e) b += Gap() + (Chance(97) ? "," : Pick({",,", ""}));
      b += Gap() + (Chance(85) ? Element() : Value(3));
    }
    if (Chance(2)) b += ",";
    return b + Gap() + (Chance(97) ? "]" : Pick({"/**/]", "}"}));
  }

  std::string Element() {
    std::string e = "{";
    const char* names[] = {"id", "rl", "tn", "id", "rl", "tn", "x", ""};
    const int members = static_cast<int>(random_() % 5);
    for (int m = 0; m < members; ++m) {
      if (m) e += Gap() + (Chance(95) ? "," : Pick({" /*c*/ ", " /*c*/ #", " /*c*/ :"}));
      const std::string name = names[random_() % 8];
      e += Gap() + Name(name) + Gap() + ":" + Gap();
      if (name == "id") {
        e += Chance(90) ? Pick({"0", "1", "2", "3", "4", "-1", "1.9", "true", "false", "-0", "3e0", "0.0", "-"})
                        : Value(4);
      } else if (name == "rl") {
        e += Chance(90) ? Pick({R"("0")", R"("1")", R"("2")", R"("3")", R"("9")", R"("2\u0000")", R"("\u0032")"})
                        : Value(4);
      } else if (name == "tn") {
        e += Chance(90) ? Pick({R"("A")", R"("Trojan.X")", R"("")", R"("\u0412\u0438")", R"("\ud83d\ude00")",
                                R"("\ud83dx")", R"("\udc00")", R"("a\u0000b")", "\"\xe2\x82\"",
                                R"("123456789012345678901234567890\ud83d\ude00")", R"("\\\"\/\b\f\n\r\t")"})
                        : Value(4);
      } else {
        e += Value(4);
      }
    }
    return e + Gap() + "}";
  }

  std::string Scalar() {
    if (!clean_ && Chance(5)) return Pick({"nul", "tru", R"("\x")", R"("\u12")", R"("\u12g4")", R"("\ud800")", R"("\ud800\")",
                                "\"\\", "\"open", "1e", "1e+", "-e", "+1", ".5", "'s'"});
    return Pick({"null", "true", "false", "0", "-", "-0", "1.", "1E5", "-.5", "00", "1.5e-3",
                 "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
                 "18446744073709551615", "18446744073709551616", "2147483647", "2147483648", "-2147483648",
                 "-2147483649", "1e400", "-1e400", "4294967296", "2.9999999", "-0.5", "2147483647.9", "-2147483648.9",
                 R"("")", R"("s")", R"("\ud800\u0041")", R"("é")", R"("\/")"});
  }

  std::string Value(int depth) {
    const int kind = static_cast<int>(random_() % 10);
    if (depth > 5 || kind < 6) return Scalar();
    if (kind == 9 && Chance(10)) {
      // Nesting at the reader's limit of 1000 open values, counted from this one's depth.
      const int levels = 997 - depth + static_cast<int>(random_() % 5);
      return std::string(static_cast<size_t>(levels), '[') + Pick({"", "1", "[]"}) +
             std::string(static_cast<size_t>(levels), ']');
    }
    std::string v = kind < 8 ? "[" : "{";
    const int n = static_cast<int>(random_() % 3);
    for (int i = 0; i < n; ++i) {
      if (i) v += Gap() + ",";
      if (kind >= 8) v += Gap() + Name(Pick({"id", "a", ""})) + ":";
      v += Gap() + Value(depth + 1);
    }
    if (kind >= 8 && Chance(10)) v += R"(,"":1,)";
    return v + Gap() + (kind < 8 ? "]" : "}");
  }

  void Damage(std::string& d) {
    const int edits = 1 + static_cast<int>(random_() % 3);
    for (int e = 0; e < edits && !d.empty(); ++e) {
      const size_t at = random_() % d.size();
      switch (random_() % 4) {
        case 0: d[at] = "{}[]\":,/*\\u0n9-e."[random_() % 18]; break;
        case 1: d.erase(at, 1 + random_() % 4); break;
        case 2: d.insert(at, 1, "{}[]\":,/*\\"[random_() % 11]); break;
        default: d.resize(at); break;
      }
    }
  }

  std::mt19937 random_;
  bool clean_ = false;
};

TEST(CloudAnswerSweep, AnswersAreReadExactlyAsTheLibrarysTreeReadsThem) {
  AnswerGenerator generator(0x5EED0004u);
  int accepted = 0, refused = 0, thrown = 0;
  for (int round = 0; round < 20000; ++round) {
    const std::string plain = generator.Document();
    const std::string body = round % 4 == 3 ? WrapAnswer(plain) : plain;
    SCOPED_TRACE(testing::Message() << "round " << round << ": " << plain);
    // Unwrapping walks the text from its end in place; a wrapped text broken anywhere must stop
    // where the reversed copy stops.
    std::string broken = WrapAnswer(plain);
    if (!broken.empty()) broken[static_cast<size_t>(round * 7919) % broken.size()] = "|=#\0"[round % 4];
    for (const std::string& text : {body, broken}) ASSERT_EQ(Vx::UnwrapResponse(text), tree_reference::Unwrap(text));
    Batch batch(4), reference(4);
    bool relogin = false, referenceRelogin = false;
    const Outcome outcome = Lookup(body, batch, &relogin);
    Outcome wanted;
    try {
      wanted = tree_reference::Lookup(body, reference.items(), reference.count(), referenceRelogin) ? Outcome::kTrue
                                                                                                  : Outcome::kFalse;
    } catch (...) {
      wanted = Outcome::kThrows;
    }
    ASSERT_EQ(Name(outcome), Name(wanted));
    ASSERT_EQ(relogin, referenceRelogin);
    for (uint32_t i = 0; i < 4; ++i) {
      ASSERT_EQ(batch[i].verdict, reference[i].verdict) << "record " << i;
      ASSERT_EQ(Batch::NameOf(batch[i]), Batch::NameOf(reference[i])) << "record " << i;
    }
    ASSERT_TRUE(batch.OnlyVerdictsAndNamesChanged());
    Vx::VxCloudCredentials credentials;
    Outcome loginWanted;
    try {
      loginWanted = tree_reference::Login(body) ? Outcome::kTrue : Outcome::kFalse;
    } catch (...) {
      loginWanted = Outcome::kThrows;
    }
    ASSERT_EQ(Name(Login(body, credentials)), Name(loginWanted));
    (outcome == Outcome::kTrue ? accepted : outcome == Outcome::kFalse ? refused : thrown)++;
  }
  // The mix reaches every outcome, each often.
  EXPECT_GT(accepted, 1000);
  EXPECT_GT(refused, 1000);
  EXPECT_GT(thrown, 200);
  std::printf("accepted %d, refused %d, ended by an error %d\n", accepted, refused, thrown);
}

}  // namespace
