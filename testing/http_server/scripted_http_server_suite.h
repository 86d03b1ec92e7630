// A test suite over one scripted HTTP server on 127.0.0.1 port 80: the server starts before the
// suite's first test and stops after its last; every test starts on a server that runs, with an
// empty script and no recorded requests.
//
//   class TransportExchange : public Vx::Testing::ScriptedHttpServerSuite {};
//   TEST_F(TransportExchange, ...) {
//     Script({response});
//     ... exchange ...
//     const std::vector<Vx::Testing::VxRecordedRequest> requests = Requests();
//   }
//
// Suites run one after another, so the one server pointer serves each suite in turn. Tests that
// use it hold the port80 lock.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "testing/http_server/scripted_http_server_fixture.h"

namespace Vx {
namespace Testing {

class ScriptedHttpServerSuite : public testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new VxScriptedHttpServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(server_->IsRunning()) << "the scripted HTTP server did not start on port 80";
    ASSERT_TRUE(server_->Reset());
  }

  static void Script(const std::vector<VxScriptedResponse>& responses) { ASSERT_TRUE(server_->Script(responses)); }

  static std::vector<VxRecordedRequest> Requests() {
    std::vector<VxRecordedRequest> requests;
    EXPECT_TRUE(server_->Requests(&requests));
    return requests;
  }

  inline static VxScriptedHttpServer* server_ = nullptr;
};

}  // namespace Testing
}  // namespace Vx
