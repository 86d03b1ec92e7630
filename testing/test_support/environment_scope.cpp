/*
 * Sets the variable on construction; the destructor deletes it rather than bringing back a value
 * it had before.
 */
#include "testing/test_support/environment_scope.h"

#include <windows.h>

namespace Vx {
namespace Testing {

EnvironmentScope::EnvironmentScope(const wchar_t* name, const std::wstring& value) : name_(name) {
  ::SetEnvironmentVariableW(name_, value.c_str());
}

EnvironmentScope::~EnvironmentScope() { ::SetEnvironmentVariableW(name_, nullptr); }

}  // namespace Testing
}  // namespace Vx
