// The request side fed with the session values a server hands out: sid and dict as any UTF-16
// text, and a batch of digests. Every encoded field has the length the encoding promises, the
// in-place encoding is byte for byte the copying one, and the lookup body ends with the batch's
// JSON (which jsoncpp reads back as the batch) encoded under those keys.
//
// Input: one byte of sid length (units), one of dict length, one of record count, then the sid's
// and the dict's units (two bytes each) and 16 bytes per record, as far as the input goes.
#include <json/reader.h>
#include <json/value.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cloud/field_encoding.h"
#include "cloud/request_composer.h"
#include "foundation/hex_text.h"
#include "fuzz_check.h"

namespace {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  uint8_t Byte() { return p_ < end_ ? *p_++ : 0; }
  std::wstring Units(size_t count) {
    std::wstring text;
    for (size_t i = 0; i < count && end_ - p_ >= 2; ++i, p_ += 2) {
      text += static_cast<wchar_t>(p_[0] | p_[1] << 8);
    }
    return text;
  }
  void Bytes(uint8_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = Byte();
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

}  // namespace

// The digests are the platform's: the seam's MD5 is checked once against RFC 1321's own example.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  VX_FUZZ_CHECK(Vx::LowerMd5Hex("abc") == "900150983cd24fb0d6963f7d28e17f72", "MD5 seam");
  std::wstring wide = L"wide";
  VX_FUZZ_CHECK(sizeof(wchar_t) == 2 && wide.size() == 4 && wide.find(L'd') == 2, "16-bit wide strings");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const size_t sidUnits = in.Byte();
  const size_t dictUnits = in.Byte();
  const uint32_t count = in.Byte();
  const std::wstring sid = in.Units(sidUnits);
  const std::wstring dict = in.Units(dictUnits);
  std::vector<Vx::NdCloudQueryItem> items(count);
  for (Vx::NdCloudQueryItem& item : items) {
    std::memset(&item, 0, sizeof item);
    in.Bytes(item.digest, sizeof item.digest);
  }

  const std::string json = Vx::BuildBatchJson(items.data(), count);
  VX_FUZZ_CHECK(json.size() == Vx::BatchJsonLength(count), "batch text length");
  Json::Value batch;
  VX_FUZZ_CHECK(Json::Reader().parse(json, batch, false) && batch.isArray() && batch.size() == count,
                "the batch text reads back as the batch");
  for (uint32_t i = 0; i < count; ++i) {
    VX_FUZZ_CHECK(batch[i]["id"].asUInt() == i, "record id");
    VX_FUZZ_CHECK(batch[i]["md5"].asString() == Vx::HexText<char>(items[i].digest, 16), "record digest");
  }

  const std::string field = Vx::EncodeField(json, dict, sid);
  VX_FUZZ_CHECK(field == Vx::EncodeField(json, dict, sid), "encoding is deterministic");
  VX_FUZZ_CHECK(field.size() == Vx::EncodedFieldLength(json.size()), "encoded length as promised");
  std::string region(Vx::EncodedFieldLength(json.size()), '\0');
  std::memcpy(&region[region.size() - json.size()], json.data(), json.size());
  VX_FUZZ_CHECK(Vx::EncodeFieldInPlace(&region[0], json.size(), dict, sid), "in-place encoding bound");
  VX_FUZZ_CHECK(region == field, "in-place encoding equals the copying one");

  std::string body;
  if (Vx::BuildLookupBody(sid, dict, items.data(), count, body)) {
    VX_FUZZ_CHECK(body.compare(0, 15, "type=query&cid=") == 0, "lookup body starts with its type");
    const std::string tail = "&md5=" + field;
    VX_FUZZ_CHECK(body.size() > tail.size() && body.compare(body.size() - tail.size(), tail.size(), tail) == 0,
                  "lookup body ends with the encoded batch");
  }
  std::string login;
  VX_FUZZ_CHECK(Vx::BuildLoginBody(login) && login.compare(0, 15, "type=login&cid=") == 0, "login body");
  return 0;
}
