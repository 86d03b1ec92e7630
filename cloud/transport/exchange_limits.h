// The limits of one exchange with the cloud server: the platform's connect, send and receive
// time-outs, an overall deadline for the whole exchange, the largest answer body that is read and
// how many Set-Cookie headers of one answer are harvested.
//
//   Vx::VxExchangeLimits limits = Vx::VxExchangeLimits::Shipped();   // what the library uses
//   limits.deadlineMs = 2000;                                         // a test's own, shorter
//
// A plain value. The library itself only ever uses Shipped(); shorter limits reach the transport
// and the client object only through their constructors, which tests call directly.
#pragma once

#include <cstdint>

#include "vx_build_settings.h"

namespace Vx {

struct VxExchangeLimits {
  uint32_t connectTimeoutMs;
  uint32_t sendTimeoutMs;
  uint32_t receiveTimeoutMs;
  uint32_t deadlineMs;        // from the start of the send to the end of the read
  uint32_t answerLimitBytes;  // a body longer than this ends the exchange with false
  uint32_t setCookieLimit;    // headers read after this many are ignored

  static constexpr VxExchangeLimits Shipped() {
    return {static_cast<uint32_t>(Settings::kCloudConnectTimeoutMs),
            static_cast<uint32_t>(Settings::kCloudSendTimeoutMs),
            static_cast<uint32_t>(Settings::kCloudReceiveTimeoutMs),
            static_cast<uint32_t>(Settings::kCloudExchangeDeadlineMs),
            static_cast<uint32_t>(Settings::kCloudAnswerLimitBytes),
            static_cast<uint32_t>(Settings::kCloudSetCookieLimit)};
  }
};

static_assert(Settings::kCloudExchangeDeadlineMs > 0 && Settings::kCloudExchangeDeadlineMs < 0x7FFFFFFF, "");
static_assert(Settings::kCloudAnswerLimitBytes > 0 && Settings::kCloudAnswerLimitBytes < 0x7FFFFFFF, "");

}  // namespace Vx
