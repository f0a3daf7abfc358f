// The REST loop's idle wait in a server process: a push from another process ends it on the
// runtime, and events queued already skip it. The wait is a minute: a test that ends well before
// was woken.
#include "norv/audit/rest/idle_wait.hpp"

#include <unistd.h>

#include <chrono>
#include <optional>

#include <gtest/gtest.h>

#include "norv/audit/events/push.hpp"
#include "norv/audit/events/queue.hpp"
#include "norv/audit/rest/runtime/runtime.hpp"
#include "norv/testing/child_process.hpp"
#include "testing/in_process.hpp"

namespace norv::audit::processing {
namespace {

using namespace std::chrono_literals;

events::Event select(std::string text) {
  return events::Event{events::DmlRetrieveEvent{events::dml_retrieve::Select{std::move(text)}}, "alice",
                       {1767225600, 0}};
}

// How long the runtime took over one idle wait of a minute.
std::chrono::steady_clock::duration idle_wait() {
  runtime::Runtime runtime;
  const auto begin = std::chrono::steady_clock::now();
  runtime.block_on(wait_for_events(1min));
  return std::chrono::steady_clock::now() - begin;
}

TEST(IdleWait, APushEndsItAndQueuedEventsSkipIt) {
  hostsim::testing::init_process();
  ASSERT_TRUE(events::create_queue_allocator(1 << 20));
  ASSERT_TRUE(events::create_event_queue(16));
  events::set_consumer_running(true);

  events::push_event(select("queued"));
  EXPECT_LT(idle_wait(), 30s);
  EXPECT_EQ(events::take_event(), select("queued"));

  const pid_t producer = norv::testing::spawn([] {
    ::usleep(100'000);  // the runtime is waiting by then, most likely
    events::push_event(select("pushed"));
    return 0;
  });
  EXPECT_LT(idle_wait(), 30s);
  EXPECT_EQ(norv::testing::wait_for_exit(producer), 0);
  EXPECT_EQ(events::take_event(), select("pushed"));
}

}  // namespace
}  // namespace norv::audit::processing
