/*
 * A failed allocation leaves a null section, which the destructor, Enter and Leave each test
 * first; only IsValid tells a caller whether locking takes effect.
 */
#include "foundation/critical_section.h"

#include <new>

namespace Vx {

VxCriticalSection::VxCriticalSection() : section_(new (std::nothrow) CRITICAL_SECTION) {
  if (section_) ::InitializeCriticalSection(section_);
}

VxCriticalSection::~VxCriticalSection() {
  if (!section_) return;
  ::DeleteCriticalSection(section_);
  delete section_;
}

void VxCriticalSection::Enter() noexcept {
  if (section_) ::EnterCriticalSection(section_);
}

void VxCriticalSection::Leave() noexcept {
  if (section_) ::LeaveCriticalSection(section_);
}

}  // namespace Vx
