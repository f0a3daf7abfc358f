// A process where start-up stopped before the queue existed: hooks still run and push.
#include <gtest/gtest.h>

#include "norv/audit/events/push.hpp"
#include "norv/audit/events/queue.hpp"
#include "testing/in_process.hpp"

namespace norv::audit::events {
namespace {

// Must run before the test that creates the arena, because the cells belong to the process and
// stay filled.
TEST(WithoutAQueue, EventsAreDroppedSilently) {
  hostsim::testing::init_process();
  ASSERT_EQ(event_queue(), nullptr);
  // With no queue the flag cannot be raised, so it still reads false afterwards.
  set_consumer_running(true);
  EXPECT_FALSE(consumer_running());
  push_event(Event{InstanceEvent{instance::ServerStart{}}, std::nullopt, {1, 5}});
  EXPECT_TRUE(hostsim::testing::take_reports().empty());
  EXPECT_EQ(take_event(), std::nullopt);
}

TEST(WithoutAQueue, TheQueueNeedsItsArena) {
  ASSERT_EQ(queue_allocator(), nullptr);
  EXPECT_THROW((void)create_event_queue(8), InternalFailure);
}

// Last in this file: it creates the arena.
TEST(WithoutAQueue, FailedCreationsLeaveTheCellsEmpty) {
  auto unaligned = create_queue_allocator(1000);
  ASSERT_FALSE(unaligned);
  EXPECT_EQ(queue_allocator(), nullptr);

  ASSERT_TRUE(create_queue_allocator(1 << 20));
  // As many slots as the arena has bytes, 1048576 of each, so the queue cannot fit.
  auto too_large = create_event_queue(1 << 20);
  ASSERT_FALSE(too_large);
  EXPECT_TRUE(too_large.error().is_allocator_error());
  EXPECT_EQ(event_queue(), nullptr);
  // The failed creation kept no block: the whole data area is free again, and the smaller queue
  // below can still be created.
  EXPECT_EQ(queue_allocator()->free_bytes(), queue_allocator()->buddy().data_size());

  ASSERT_TRUE(create_event_queue(16));
  EXPECT_NE(event_queue(), nullptr);
}

}  // namespace
}  // namespace norv::audit::events
