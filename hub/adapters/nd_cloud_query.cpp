#include "hub/adapters/nd_cloud_query.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "foundation/get_function.h"
#include "foundation/trusted_library.h"
#include "hub/adapters/adapter_factory.h"
#include "hub/engine_files.h"

namespace Vx {

namespace {

// The record's verdict byte (0 no answer, 1..4 the server's levels "0".."3") onto the hub's scale.
uint32_t VerdictFromRecord(uint8_t verdict) {
  switch (verdict) {
    case 1: return kVerdictClean;
    case 2: return kVerdictGrey;
    case 3: return kVerdictSuspicious;
    case 4: return kVerdictMalicious;
    default: return kVerdictNone;
  }
}

// Both records are packed, so their names are reached as bytes, never through wchar_t pointers.
unsigned char* NdNameBytes(ScanItem& item) {
  return reinterpret_cast<unsigned char*>(&item) + offsetof(ScanItem, ndThreatName);
}

// The cloud client may fill all 32 units without a terminator; the item gets at most 31 and always one.
void CopyThreatName(const NdCloudQueryItem& record, ScanItem& item) {
  wchar_t name[kThreatNameChars] = {};
  static_assert(sizeof(name) == sizeof(record.threatName), "threat name fields differ");
  static_assert(sizeof(name) == sizeof(item.ndThreatName), "threat name fields differ");
  std::memcpy(name, reinterpret_cast<const unsigned char*>(&record) + offsetof(NdCloudQueryItem, threatName),
              sizeof(name));
  name[kThreatNameChars - 1] = L'\0';
  std::size_t length = 0;
  while (name[length] != L'\0') ++length;
  // Clears whatever the library left behind the first terminator. Length is at most 31, so at
  // least one unit is written and the range stays inside the array.
  std::memset(name + length, 0, (kThreatNameChars - length) * sizeof(wchar_t));
  std::memcpy(NdNameBytes(item), name, sizeof(name));
}

}  // namespace

std::unique_ptr<IFileSecurityQuery> CreateNdCloudQuery() {
  return std::make_unique<VxNdCloudQuery>();
}

bool VxNdCloudQuery::Init(VxCriticalSection* recordLock) {
  recordLock_ = recordLock;
  const std::wstring path = ModuleDirectory() + kNubrelFileName;
  // Held only on success; an adapter that failed here is destroyed without Uninit and its
  // destructor gives back whatever was already bound.
  VxUniqueModule library = LoadTrustedLibrary(path.c_str(), nullptr);
  if (!library.IsValid()) return false;

  const auto createObject = VxGetFunction<NdCreateObjectFn>(library.Get(), "CreateObject");
  if (!createObject) return false;
  const auto destroyObject = VxGetFunction<NdDestroyObjectFn>(library.Get(), "DestroyObject");

  object_.Reset();
  library_ = std::move(library);

  INdCloudQuery* created = nullptr;
  if (!createObject(&created) || !created) return false;
  object_ = VxNdCloudObject(created, destroyObject);
  if (!object_->Initialize()) {
    object_.Reset();
    return false;
  }
  return true;
}

void VxNdCloudQuery::Uninit() {
  if (object_) {
    object_->Uninitialize();
    object_.Reset();
  }
  library_.Close();
}

void VxNdCloudQuery::Cancel() {
  // Takes no lock and does nothing when no object is bound.
  if (object_) object_->Cancel();
}

bool VxNdCloudQuery::Query(ScanItem* items, uint32_t count) {
  if (!items || count == 0 || !object_) return false;

  std::unique_ptr<NdCloudQueryItem[]> records(new (std::nothrow) NdCloudQueryItem[count]());
  if (!records) return false;

  {
    VxAutoLock lock(recordLock_);
    for (uint32_t i = 0; i < count; ++i) {
      NdCloudQueryItem& record = records[i];
      record.size = sizeof(NdCloudQueryItem);
      record.userData0 = items[i].userData0;
      record.userData1 = items[i].userData1;
      record.userData2 = items[i].userData2;
      std::memcpy(record.digest, items[i].digest, sizeof(record.digest));
      items[i].ndVerdict = kVerdictNoAnswer;
      std::memset(NdNameBytes(items[i]), 0, sizeof(items[i].ndThreatName));
    }
  }

  const bool succeeded = object_->Query(records.get(), count);

  if (succeeded) {
    VxAutoLock lock(recordLock_);
    for (uint32_t i = 0; i < count; ++i) {
      CopyThreatName(records[i], items[i]);
      items[i].ndVerdict = VerdictFromRecord(records[i].verdict);
    }
  }
  return succeeded;
}

}  // namespace Vx
