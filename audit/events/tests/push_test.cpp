#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/elog.h"
#include "largest_block.hpp"
#include "norv/audit/events/push.hpp"
#include "norv/allocators/buddy.hpp"
#include "norv/audit/events/queue.hpp"
#include "norv/core/bounded_wait.hpp"
#include "norv/core/failure.hpp"
#include "norv/testing/child_process.hpp"
#include "queue_fixture.hpp"

namespace norv::queue {

// What a consumer that died right after claiming its slot leaves: head moved, the element and
// the stamp as they were.
struct ArrayQueueTestView {
  template <class Queue>
  static void claim_head(Queue& queue) {
    queue.counters_->head.store(queue.header_.next(queue.counters_->head.load()));
  }
};

}  // namespace norv::queue

namespace norv::audit::events::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using std::chrono::seconds;

// The fixed default time makes two calls with the same query compare equal, so an expected event
// can simply be built again.
Event select_event(std::string query, OptionalText user = "alice", Timestamp time = {1767225600, 5}) {
  return Event{DmlRetrieveEvent{dml_retrieve::Select{std::move(query)}}, std::move(user), time};
}

// Drains the recorded reports, so a second call sees just what was reported since the first. Level
// and origin are checked on the way.
std::vector<std::string> warnings() {
  std::vector<std::string> texts;
  for (const auto& report : hostsim::testing::take_reports()) {
    EXPECT_EQ(report.level, WARNING);
    EXPECT_EQ(report.file, "norv_audit");
    texts.push_back(report.message);
  }
  return texts;
}

// Sixty attempts have 59 pauses between them: there is no sleep after the last one.
const std::vector<std::chrono::nanoseconds> k59Seconds(59, seconds(1));

// The arena's blocks, taken until no minimal block is left; given back when dropped.
class ArenaFiller {
 public:
  // Stops at the first allocation that yields no block. By then even the smallest request fails,
  // so no event can get a buffer.
  explicit ArenaFiller(shmem::ShmemAlloc arena) : arena_(arena) {
    while (alloc::Block block = arena_.allocate({1024, 1})) blocks_.push_back(block.ptr);
  }
  ~ArenaFiller() { release(); }
  // Clearing the list makes a second call harmless. That matters when a test releases from
  // on_sleep and the destructor runs later.
  void release() {
    // The size and alignment must be the ones used to allocate, since only the pointers are kept.
    for (void* block : blocks_) arena_.deallocate(block, {1024, 1});
    blocks_.clear();
  }

 private:
  shmem::ShmemAlloc arena_;
  std::vector<void*> blocks_;
};

using PushEvent = QueueTest;

TEST_F(PushEvent, TheWorkerTakesAnEqualEventAndTheArenaGetsItsBufferBack) {
  // Three shapes: a text with a user, an empty text with no user at time zero (the earliest second
  // accepted), and a kind without a payload.
  const Event events[] = {select_event("select 1"), select_event("", std::nullopt, {0, 0}),
                          Event{InstanceEvent{instance::ServerStart{}}, std::nullopt, {1, 5}}};
  for (const Event& event : events) push_event(event);
  for (const Event& event : events) EXPECT_EQ(take_event(), event);
  EXPECT_EQ(take_event(), std::nullopt);
  EXPECT_EQ(arena().free_bytes(), free_with_empty_queue);
  EXPECT_THAT(sleeps, IsEmpty());
  EXPECT_THAT(warnings(), IsEmpty());
}

// A stray 0xff and a lead byte 0xc3 with nothing after it each become one U+FFFD, in the payload
// and in the user name alike.
TEST_F(PushEvent, TextsThatAreNotUtf8ArriveWithReplacementCharacters) {
  push_event(Event{IntegrityEvent{integrity::FileCheckFailure{"/data/\xff"}}, "bo\xc3", {1, 5}});
  EXPECT_EQ(take_event(), (Event{IntegrityEvent{integrity::FileCheckFailure{"/data/\uFFFD"}}, "bo\uFFFD", {1, 5}}));
}

TEST_F(PushEvent, ATimeBefore1970IsDroppedAtOnce) {
  // One nanosecond before the epoch: -1 s plus 999999999 ns.
  push_event(select_event("select 1", "alice", {-1, 999999999}));
  EXPECT_THAT(warnings(), ElementsAre("norv_audit: an audit event of kind DmlRetrieve has a time before "
                                      "1970-01-01 00:00:00 UTC (-1 seconds); the event is dropped"));
  EXPECT_THAT(sleeps, IsEmpty());
  EXPECT_EQ(take_event(), std::nullopt);
  EXPECT_EQ(arena().free_bytes(), free_with_empty_queue);
}

TEST_F(PushEvent, AnEventLargerThanTheArenaCanEverGiveIsDroppedAtOnce) {
  const std::uint64_t largest = largest_event_block();
  ASSERT_EQ(largest, kQueueMemory / 2);

  // The text alone is as long as the largest block, 4194304 bytes, so the encoded event with its
  // other fields must exceed it. Waiting could not help, hence no sleeps.
  push_event(select_event(std::string(largest, 'x')));
  auto texts = warnings();
  ASSERT_THAT(texts, SizeIs(1));
  EXPECT_THAT(texts[0], HasSubstr("norv_audit: an audit event of kind DmlRetrieve needs a buffer of "));
  EXPECT_THAT(texts[0], HasSubstr("more than the " + std::to_string(largest) + " bytes"));
  EXPECT_THAT(sleeps, IsEmpty());
  EXPECT_EQ(take_event(), std::nullopt);
  EXPECT_EQ(arena().free_bytes(), free_with_empty_queue);

  // A large event that does fit travels whole.
  push_event(select_event(std::string(largest / 4, 'y')));
  EXPECT_EQ(take_event(), select_event(std::string(largest / 4, 'y')));
  EXPECT_THAT(warnings(), IsEmpty());
}

TEST_F(PushEvent, AFullArenaIsRetriedSixtyTimesThenTheEventIsDropped) {
  {
    // The inner scope returns the blocks before the free bytes are compared below.
    ArenaFiller filler(arena());
    push_event(select_event("select 1"));
  }
  EXPECT_EQ(sleeps, k59Seconds);
  EXPECT_THAT(warnings(), ElementsAre("norv_audit: allocated memory is exhausted (attempt 60)"));
  EXPECT_EQ(take_event(), std::nullopt);
  EXPECT_EQ(arena().free_bytes(), free_with_empty_queue);
}

TEST_F(PushEvent, ArenaRoomMadeDuringTheWaitsLetsTheEventThrough) {
  ArenaFiller filler(arena());
  // Attempts one to three fail. The room appears during the third sleep, so the fourth attempt
  // succeeds and nothing is reported.
  on_sleep = [&](std::size_t count) {
    if (count == 3) filler.release();
  };
  push_event(select_event("select 1"));
  EXPECT_THAT(sleeps, SizeIs(3));
  EXPECT_THAT(warnings(), IsEmpty());
  EXPECT_EQ(take_event(), select_event("select 1"));
}

// Fills every slot with numbered events.
void fill_queue() {
  for (std::uint64_t i = 0; i < kQueueCapacity; ++i) push_event(select_event("select " + std::to_string(i)));
}

TEST_F(PushEvent, AFullQueueIsRetriedSixtyTimesThenTheEventIsDroppedAndItsBufferFreed) {
  fill_queue();
  // Measured with all slots taken, so that equality after the failed push proves the extra event's
  // buffer went back.
  const std::uint64_t free_when_full = arena().free_bytes();
  push_event(select_event("one too many"));
  EXPECT_EQ(sleeps, k59Seconds);
  EXPECT_THAT(warnings(), ElementsAre("norv_audit: the audit queue is full (attempt 60)"));
  EXPECT_EQ(arena().free_bytes(), free_when_full);
  // The queued events are untouched and still in order; the dropped one is not among them.
  for (std::uint64_t i = 0; i < kQueueCapacity; ++i) EXPECT_EQ(take_event(), select_event("select " + std::to_string(i)));
  EXPECT_EQ(take_event(), std::nullopt);
  EXPECT_EQ(arena().free_bytes(), free_with_empty_queue);
}

TEST_F(PushEvent, ASlotFreedDuringTheWaitsTakesTheSameBuffer) {
  fill_queue();
  std::optional<Event> taken;
  on_sleep = [&](std::size_t count) {
    // Takes the oldest event, "select 0", during the second sleep; the third attempt then finds
    // its slot.
    if (count == 2) taken = take_event();
  };
  push_event(select_event("waited"));
  EXPECT_THAT(sleeps, SizeIs(2));
  EXPECT_THAT(warnings(), IsEmpty());
  EXPECT_EQ(taken, select_event("select 0"));
  // Numbers 1 to 1023 come first, because the waiting event joined at the tail.
  for (std::uint64_t i = 1; i < kQueueCapacity; ++i) take_event();
  EXPECT_EQ(take_event(), select_event("waited"));
  EXPECT_EQ(arena().free_bytes(), free_with_empty_queue);
}

TEST_F(PushEvent, WhileTheWorkerIsNotRunningEventsAreDroppedAtOnceWithAWarningAMinute) {
  set_consumer_running(false);
  EXPECT_FALSE(consumer_running());
  const std::string first =
      "norv_audit: the audit worker is not running, audit events are dropped (1 in this process since the last "
      "warning)";
  push_event(select_event("a"));
  EXPECT_THAT(warnings(), ElementsAre(first));
  // Still inside the minute after the first warning, so b and c are only counted. One second later
  // the minute is full, and d reports 3: b, c and itself.
  test_now.tv_sec += 59;
  push_event(select_event("b"));
  push_event(select_event("c"));
  EXPECT_THAT(warnings(), IsEmpty());
  test_now.tv_sec += 1;
  push_event(select_event("d"));
  EXPECT_THAT(warnings(), ElementsAre(HasSubstr("(3 in this process since the last warning)")));
  // A clock set back does not silence the warning for good.
  test_now.tv_sec -= 3600;
  push_event(select_event("e"));
  EXPECT_THAT(warnings(), ElementsAre(HasSubstr("(1 in this process")));

  EXPECT_THAT(sleeps, IsEmpty());
  EXPECT_EQ(take_event(), std::nullopt);
  EXPECT_EQ(arena().free_bytes(), free_with_empty_queue);
  set_consumer_running(true);
}

TEST_F(PushEvent, ARunOfDropsEndsWithTheCountStillUnreportedWhenAnEventIsQueuedAgain) {
  test_now.tv_sec += 3600;  // past any earlier warning of this process
  set_consumer_running(false);
  for (const char* query : {"a", "b", "c"}) push_event(select_event(query));
  EXPECT_THAT(warnings(), ElementsAre(HasSubstr("(1 in this process since the last warning)")));
  set_consumer_running(true);
  push_event(select_event("d"));
  EXPECT_THAT(warnings(),
              ElementsAre("norv_audit: more audit events were dropped (2 in this process since the last warning)"));
  push_event(select_event("e"));
  EXPECT_THAT(warnings(), IsEmpty());
  EXPECT_EQ(take_event(), select_event("d"));
  EXPECT_EQ(take_event(), select_event("e"));
}

TEST_F(PushEvent, AWorkerKilledWithoutAWordReadsAsStoppedAtOnce) {
  // The worker records itself and dies without running any code on its way out.
  pid_t worker = norv::testing::spawn([] {
    set_consumer_running(true);
    ::raise(SIGKILL);
    return 0;
  });
  norv::testing::wait_for_exit(worker);
  EXPECT_FALSE(consumer_running());
  test_now.tv_sec += 3600;
  // Queued while there is room, for a worker the host may start again; no wait for a dead one.
  fill_queue();
  push_event(select_event("one too many"));
  push_event(select_event("two too many"));
  EXPECT_THAT(sleeps, IsEmpty());
  EXPECT_THAT(warnings(), ElementsAre(HasSubstr("the audit worker is not running")));
  set_consumer_running(true);
  EXPECT_EQ(take_event(), select_event("select 0"));
  push_event(select_event("again"));
  EXPECT_THAT(warnings(),
              ElementsAre("norv_audit: more audit events were dropped (1 in this process since the last warning)"));
  while (take_event()) {
  }
}

TEST_F(PushEvent, AnArenaLockHeldForTheWholeBoundDropsTheEventAtOnce) {
  set_shared_wait_limit(std::chrono::milliseconds(20));
  {
    const buddy::ExclusiveLock held = arena().buddy().lock();
    ASSERT_TRUE(held.held());
    push_event(select_event("while locked"));
    push_event(select_event("still locked"));
  }
  set_shared_wait_limit(kSharedWaitLimit);
  EXPECT_THAT(sleeps, IsEmpty());
  // Each such drop waited the whole bound, and each is reported.
  const std::string locked =
      "norv_audit: the audit queue memory stayed locked for 20 ms, audit events are dropped (1 in this process since "
      "the last warning)";
  EXPECT_THAT(warnings(), ElementsAre(locked, locked));
  push_event(select_event("free again"));
  EXPECT_EQ(take_event(), select_event("free again"));
  EXPECT_EQ(take_event(), std::nullopt);
}

TEST_F(PushEvent, TheParentWaitsAboutASecondForRoomAndATenthOfTheBoundForALock) {
  fill_queue();
  set_parent_process(::getpid());
  push_event(select_event("one too many"));
  set_shared_wait_limit(std::chrono::milliseconds(200));
  std::chrono::nanoseconds limit_after{};
  {
    const buddy::ExclusiveLock held = arena().buddy().lock();
    push_event(select_event("while locked"));
    limit_after = shared_wait_limit();
  }
  set_parent_process(0);
  set_shared_wait_limit(kSharedWaitLimit);
  EXPECT_EQ(limit_after, std::chrono::milliseconds(200));  // put back after the push
  EXPECT_EQ(sleeps, std::vector<std::chrono::nanoseconds>(9, std::chrono::milliseconds(100)));
  EXPECT_THAT(warnings(), ElementsAre("norv_audit: the audit queue is full (attempt 10)",
                                      HasSubstr("stayed locked for 20 ms")));
  while (take_event()) {
  }
  EXPECT_EQ(arena().free_bytes(), free_with_empty_queue);
}

TEST_F(PushEvent, AChildForkedFromTheParentWaitsAsAnyOtherProcess) {
  set_parent_process(::getpid());
  const bool parent = in_parent_process();
  const int child = norv::testing::run_in_child([] { return in_parent_process() ? 1 : 0; });
  set_parent_process(0);
  EXPECT_TRUE(parent);
  EXPECT_EQ(child, 0);
}

TEST_F(PushEvent, AWorkerThatLeavesDuringTheWaitsEndsThem) {
  fill_queue();
  test_now.tv_sec += 3600;  // past any earlier warning of this process
  on_sleep = [](std::size_t count) {
    // The third attempt notices that the worker has gone and gives up, so the one warning names
    // the worker and not the full queue.
    if (count == 2) set_consumer_running(false);
  };
  push_event(select_event("late"));
  set_consumer_running(true);
  EXPECT_THAT(sleeps, SizeIs(2));
  EXPECT_THAT(warnings(), ElementsAre(HasSubstr("the audit worker is not running")));
  // Empties the 1024 events of fill_queue. Nothing is left after them, so "late" was never queued.
  for (std::uint64_t i = 0; i < kQueueCapacity; ++i) take_event();
  EXPECT_EQ(take_event(), std::nullopt);
  EXPECT_EQ(arena().free_bytes(), free_with_empty_queue);
}

TEST_F(PushEvent, ACrashRestartGivesAnEmptyQueueOverAWholeArenaAndCountsWhatWasQueued) {
  for (const char* query : {"a", "b", "c"}) push_event(select_event(query));
  // A producer killed with the arena's lock held and its buffer taken.
  pid_t producer = norv::testing::spawn([] {
    shmem::ShmemAlloc arena = *queue_allocator();
    (void)arena.allocate({4096, 1});
    auto held = queue_allocator()->buddy().lock();
    ::raise(SIGKILL);
    return 0;
  });
  norv::testing::wait_for_exit(producer);
  EventQueue* queue_before = event_queue();
  EXPECT_EQ(reinitialize_queue(), 3u);
  EXPECT_EQ(event_queue(), queue_before);
  EXPECT_EQ(event_queue()->header().capacity, kQueueCapacity);
  EXPECT_EQ(take_event(), std::nullopt);
  EXPECT_EQ(arena().free_bytes(), free_with_empty_queue);
  push_event(select_event("after"));
  EXPECT_EQ(take_event(), select_event("after"));
  EXPECT_THAT(warnings(), IsEmpty());

  // The parent stands for the worker again, unless the worker had ended for good.
  set_consumer_running(false);
  reinitialize_queue();
  EXPECT_TRUE(consumer_running());
  retire_consumer();
  reinitialize_queue();
  EXPECT_FALSE(consumer_running());
  set_consumer_running(true);
}

TEST_F(PushEvent, ASlotLeftHalfFinishedHoldsUpAPushAndAPopOnlyForTheBound) {
  fill_queue();
  queue::ArrayQueueTestView::claim_head(*event_queue());
  set_shared_wait_limit(std::chrono::milliseconds(20));
  const std::uint64_t free_before = arena().free_bytes();
  push_event(select_event("stalled"));
  EXPECT_THAT(warnings(), ElementsAre("norv_audit: a slot of the audit queue stayed unfinished for 20 ms, audit "
                                      "events are dropped (1 in this process since the last warning)"));
  EXPECT_EQ(arena().free_bytes(), free_before);
  for (std::uint64_t i = 1; i < kQueueCapacity; ++i) ASSERT_TRUE(take_event());
  // The worker meets the half-finished slot at every turn; it says so once.
  EXPECT_EQ(take_event(), std::nullopt);
  EXPECT_EQ(take_event(), std::nullopt);
  auto reports = hostsim::testing::take_reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].file, "norv_audit::processing");
  EXPECT_EQ(reports[0].message,
            "norv_audit: a slot of the audit queue stayed unfinished for 20 ms; the events behind it wait until the "
            "server restarts");
  EXPECT_THAT(sleeps, IsEmpty());
  set_shared_wait_limit(kSharedWaitLimit);
  // What the crash restart does. The element that the dead consumer held had left the queue;
  // its buffer goes with the arena.
  EXPECT_EQ(reinitialize_queue(), 0u);
  push_event(select_event("after"));
  EXPECT_EQ(take_event(), select_event("after"));
}

TEST_F(PushEvent, ABufferThatDoesNotDecodeIsAnInternalFailureAndStillFreed) {
  // Goes to the queue directly, because push_event would only produce buffers that decode.
  SerializedEvent garbage(arena());
  // Read back as kind index 99, beyond the seventeen kinds numbered 0 to 16.
  const std::uint8_t bytes[] = {99, 0, 0, 0};
  ASSERT_TRUE(garbage.buffer().write_all(std::as_bytes(std::span(bytes))));
  ASSERT_TRUE(event_queue()->push(std::move(garbage)));
  try {
    take_event();
    ADD_FAILURE() << "decoded";
  } catch (const InternalFailure& failure) {
    EXPECT_EQ(failure.text(), "Event deserialization failed: kind index 99 out of range, expected 0 to 16");
  }
  // The buffer is returned to the arena even though take_event left by an exception.
  EXPECT_EQ(arena().free_bytes(), free_with_empty_queue);
}

TEST_F(PushEvent, CellsAreCreatedOnce) {
  const shmem::ShmemAlloc* arena_before = queue_allocator();
  EventQueue* queue_before = event_queue();
  // The size is not even looked at once the cell is filled: with no arena yet, the same 1000 is an
  // error.
  EXPECT_TRUE(create_queue_allocator(1000));  // would not be a valid arena: nothing is created
  EXPECT_TRUE(create_event_queue(1));
  EXPECT_EQ(queue_allocator(), arena_before);
  EXPECT_EQ(event_queue(), queue_before);
  // Still 1024 slots, not the 1 asked for above.
  EXPECT_EQ(event_queue()->header().capacity, kQueueCapacity);

  set_extension_active(true);
  EXPECT_TRUE(extension_active());
  set_extension_active(false);
  EXPECT_FALSE(extension_active());
}

}  // namespace
}  // namespace norv::audit::events::testing
