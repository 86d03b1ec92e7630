#include "testing/test_support/environment_scope.h"

#include <windows.h>

namespace VxTestSupport {

EnvironmentScope::EnvironmentScope(const wchar_t* name, const std::wstring& value) : name_(name) {
  ::SetEnvironmentVariableW(name_, value.c_str());
}

EnvironmentScope::~EnvironmentScope() { ::SetEnvironmentVariableW(name_, nullptr); }

}  // namespace VxTestSupport
