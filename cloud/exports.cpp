// Nubrel's exports: the client object's factory and destructor, and the library's version. Each is
// an exception barrier; the engine hub binds them by their undecorated names.
#include <cwchar>
#include <new>

#include "cloud/av_cloud_query.h"
#include "foundation/version_text.h"

namespace {

// "1.5.0.4418" needs 11 characters with its terminator; the library asks for one more.
constexpr uint32_t kVersionTextMinChars = 12;

}  // namespace

extern "C" {

bool CreateObject(Vx::INdCloudQuery** out) {
  if (!out) return false;
  try {
    *out = new Vx::VxAvCloudQuery;
    return true;
  } catch (...) {
    *out = nullptr;
    return false;
  }
}

void DestroyObject(Vx::INdCloudQuery* object) {
  if (!object) return;
  try {
    // Only objects of this library's own class are deleted; anything else is left alone.
    delete dynamic_cast<Vx::VxAvCloudQuery*>(object);
  } catch (...) {
  }
}

bool GetScanVersion(uint32_t* build, wchar_t* text, uint32_t textCount) {
  try {
    if (build) *build = Vx::kVersionBuild;
    if (!text) return true;
    if (textCount < kVersionTextMinChars) return false;
    std::swprintf(text, textCount, L"%ls", Vx::kVersionTextWide);
    return true;
  } catch (...) {
    return false;
  }
}

}  // extern "C"
