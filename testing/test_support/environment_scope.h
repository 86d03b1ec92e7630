// Sets one environment variable of this process for the lifetime of the scope and removes it
// again, so a script handed to a stand-in (directly, or through a child process that inherits the
// environment) never outlives the test that set it.
//
//   Vx::Testing::EnvironmentScope script(L"VX_QH_STAND_IN_SCRIPT", L"lookup=fail");
//   ... load the stand-in, or start the host that loads it ...
//
// The environment is the process's: one scope per variable at a time, set and left by one thread.
#pragma once

#include <string>

namespace Vx {
namespace Testing {

class EnvironmentScope {
 public:
  EnvironmentScope(const wchar_t* name, const std::wstring& value);
  ~EnvironmentScope();
  EnvironmentScope(const EnvironmentScope&) = delete;
  EnvironmentScope& operator=(const EnvironmentScope&) = delete;

 private:
  const wchar_t* name_;  // weak: a string literal
};

}  // namespace Testing
}  // namespace Vx
