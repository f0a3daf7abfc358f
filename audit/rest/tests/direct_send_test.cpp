#include "norv/audit/rest/direct_send.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/in_host.hpp"
#include "support/peers.hpp"

namespace {

namespace ev = norv::audit::events;
namespace rw = norv::audit::rest_api_writer;
using namespace norv::rest_testing;
using norv::audit::server_start_stop::send_directly;

const ev::Event kStop{ev::InstanceEvent{ev::instance::ServerStop{"immediate shutdown"}}, std::nullopt, {5, 0}};
std::string describe(const ev::Event&) { return "<stop>"; }

class DirectSend : public ::testing::Test {
 protected:
  void SetUp() override {
    init_host();
    (void)hostsim::set_setting("norv_audit.rest_attempts_interval_ms", "1");
  }
};

TEST_F(DirectSend, TheSendRunsToItsEndBeforeItReturns) {
  Receiver receiver(Receiver::Options{.statuses = "503,200", .delay = 0.2});
  EXPECT_TRUE(send_directly(receiver.url(), kStop, describe));
  auto records = receiver.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1]["doc"]["name"], "ServerStop");
  EXPECT_EQ(records[1]["doc"]["params"][0]["value"], "immediate shutdown");
  EXPECT_EQ(records[1]["doc"]["userLogin"], "");
}

TEST_F(DirectSend, AFailedSendWarnsAndAnUnusableUrlIsReturned) {
  const std::string url = "http://127.0.0.1:" + std::to_string(refused_port()) + "/";
  (void)hostsim::set_setting("norv_audit.rest_max_attempts", "2");
  EXPECT_TRUE(send_directly(url, kStop, describe));
  EXPECT_TRUE(contains(reported(), "19 norv_audit: unable to send an event <stop> to the endpoint: Unable to send "
                                   "event in 2 attempts\nCaused by:\n  -> error sending request for url (" + url + ")"));

  auto failed = send_directly("", kStop, describe);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), rw::Error::Kind::ParseUrl);
  EXPECT_EQ(norv::render_with_causes(failed.error()), "Unable to parse URL \nCaused by:\n  -> Bad scheme");
}

}  // namespace
