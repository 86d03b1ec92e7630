// Nubrel's exports: the client object's factory and destructor, and the library's version. Each is
// an exception barrier; the engine hub binds them by their undecorated names.
#include <new>

#include "cloud/av_cloud_query.h"
#include "foundation/version_text.h"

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
  return Vx::WriteVersion(build, text, textCount);
}

}  // extern "C"
