// Joins the calling thread to a single-threaded COM apartment for the scope's lifetime. The engine
// workers each live in one, so engine components bound at initialisation are used from a separate
// apartment without marshalling.
//
//   { Vx::VxComApartmentScope apartment; ...serve batches... }   // CoUninitialize on exit
//
// Belongs to the thread that created it. A failed initialisation is not balanced by an
// uninitialisation; the thread then simply runs without an apartment of its own.
#pragma once

#include <objbase.h>

#include "foundation/non_copyable.h"

namespace Vx {

class VxComApartmentScope : private VxNonCopyable {
 public:
  VxComApartmentScope() : initialized_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~VxComApartmentScope() {
    if (initialized_) ::CoUninitialize();
  }

 private:
  const bool initialized_;
};

}  // namespace Vx
