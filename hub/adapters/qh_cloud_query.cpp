#include "hub/adapters/qh_cloud_query.h"

#include <windows.h>

#include <cstring>
#include <memory>
#include <string>

#include "foundation/get_function.h"
#include "foundation/trust_checker.h"
#include "foundation/trusted_library.h"
#include "hub/adapters/adapter_factory.h"
#include "hub/adapters/qh_record_batch.h"
#include "hub/adapters/qh_verdict.h"
#include "hub/engine_files.h"
#include "vx_build_settings.h"

namespace Vx {

namespace {

constexpr wchar_t kDataFileName[] = L"libspyerp.dat";

bool IsPlainFile(const std::wstring& path) {
  // A missing or unreachable path reports INVALID_FILE_ATTRIBUTES and counts as no file.
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

bool VxQhCloudQuery::Init(VxCriticalSection* recordLock) {
  if (library_.IsValid() || engine_) return false;
  recordLock_ = recordLock;

  const std::wstring& directory = ModuleDirectory();
  const std::wstring sdkPath = directory + kQhSdkFileName;
  const std::wstring companionPath = directory + kQhCompanionFileName;
  const wchar_t* signer = Settings::kQhSignerName;

  VxTrustChecker* checker = VxTrustChecker::Instance();
  if (!checker || !checker->Check(sdkPath.c_str(), signer)) return false;
  // The component loads its companion itself. It is held from its check on, writes and deletes
  // denied, and verified through that handle; once the component has loaded it, the module under
  // its name is compared with the held file.
  companionPath_ = companionPath;
  if (!companion_.Hold(companionPath.c_str(), signer)) return false;

  // Checked again and loaded in one step, so the file that is mapped is the file that passed.
  library_ = LoadTrustedLibrary(sdkPath.c_str(), signer);
  if (!library_.IsValid()) return false;

  auto create = VxGetFunction<CreateQhObjectFn>(library_.Get(), "CreateObject");
  if (!create) return false;

  // A failing factory gives no reference, whatever it left in the out pointer.
  void* created = nullptr;
  const int32_t status = create(&kQhCloudEngineClassId, &kQhCloudEngineInterfaceId, &created);
  if (status != 0 || !created) return false;
  *engine_.PutVoid() = created;
  if (!CompanionStillTheCheckedFile()) return false;

  if (engine_->Initialize() == 0) return false;
  if (!CompanionStillTheCheckedFile()) return false;

  const std::wstring dataPath = directory + kDataFileName;
  if (IsPlainFile(dataPath)) {
    engine_->SetOption(kQhOptionDataFile, dataPath.c_str(),
                       static_cast<uint32_t>(dataPath.size() + 1));
  }
  const uint32_t timeout = kQhLookupTimeoutValue;
  engine_->SetOption(kQhOptionTimeout, &timeout, sizeof(timeout));
  return true;
}

bool VxQhCloudQuery::CompanionStillTheCheckedFile() {
  if (companionConfirmed_) return true;
  switch (companion_.CompareLoadedModule(companionPath_.c_str())) {
    case VxLoadedAs::kNotLoaded:
      return true;  // not yet: the hold stays until it is, or until Uninit
    case VxLoadedAs::kSame:
      companionConfirmed_ = true;
      companion_.Release();
      return true;
    case VxLoadedAs::kDifferent:
      break;
  }
  // Another file's code runs inside the component: the process stops serving, and no answer of
  // this component counts. The component is never called or unloaded again (unloading it could
  // unload the other file and run its detach code too): both stay mapped until the process ends.
  MarkTrustedLoadSubverted();
  companionSubverted_ = true;
  static_cast<void>(engine_.Detach());
  static_cast<void>(library_.Take());
  return false;
}

void VxQhCloudQuery::Uninit() {
  recordLock_ = nullptr;
  if (engine_) {
    engine_->Cancel();
    engine_->Uninitialize();
    engine_.Reset();
  }
  library_.Close();
  companion_.Release();
}

void VxQhCloudQuery::Cancel() {
  if (engine_) engine_->Cancel();
}

bool VxQhCloudQuery::Query(ScanItem* items, uint32_t count) {
  if (!items || count == 0 || !engine_ || companionSubverted_) return false;

  VxQhRecordBatch batch;  // frees every string the component leaves, on every path out
  if (!batch.Allocate(count)) return false;

  {
    VxAutoLock lock(recordLock_);
    for (uint32_t i = 0; i < count; ++i) {
      QhQueryRecord& record = batch.Record(i);
      record.userData1 = items[i].userData1;
      record.userData2 = items[i].userData2;
      std::memcpy(record.digest, items[i].digest, sizeof(record.digest));
      items[i].qhVerdict = kVerdictNoAnswer;
      items[i].qhThreatName[0] = L'\0';
    }
  }

  bool answered = engine_->Lookup(batch.PointerArray(), count) != 0;
  // A component that loads its companion only when first asked is compared with it then.
  if (!CompanionStillTheCheckedFile()) answered = false;

  if (answered) {
    VxAutoLock lock(recordLock_);
    for (uint32_t i = 0; i < count; ++i) {
      const QhQueryRecord& record = batch.Record(i);
      items[i].qhVerdict = QhVerdictFromResultType(record.resultType);
      CopyQhThreatName(record.threatName, items[i].qhThreatName);
    }
  }
  return answered;
}

std::unique_ptr<IFileSecurityQuery> CreateQhCloudQuery() {
  return std::make_unique<VxQhCloudQuery>();
}

}  // namespace Vx
