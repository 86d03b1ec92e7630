// The cloud server's side of the answer wrapping, written here from the server's rules so tests can
// hand the client wrapped answers of their own making: base64, a swap before every position i with
// i mod 7 = 4, then the whole text reversed.
//
//   std::string body = Vx::Testing::WrapAnswer(R"({"head":{"status":"SUCC"},"body":[]})");
//
// Pure function; any thread.
#pragma once

#include <string>

namespace Vx {
namespace Testing {

std::string WrapAnswer(const std::string& document);

}  // namespace Testing
}  // namespace Vx
