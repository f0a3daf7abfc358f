#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "norv/array_queue/array_queue.hpp"
#include "norv/shmem_utils/allocator.hpp"
#include "norv/testing/wait_limit.hpp"

namespace norv::queue {

// Reads what the queue keeps private: its counters and the stamps of its slots.
struct ArrayQueueTestView {
  template <class Q>
  static std::uint64_t head(const Q& q) { return q.counters_->head.load(); }
  template <class Q>
  static std::uint64_t tail(const Q& q) { return q.counters_->tail.load(); }
  template <class Q>
  static std::vector<std::uint64_t> stamps(const Q& q) {
    std::vector<std::uint64_t> stamps;
    for (std::uint64_t i = 0; i < q.header_.capacity; ++i) stamps.push_back(q.slots_[i].stamp.load());
    return stamps;
  }
  // What a producer that died right after claiming its slot leaves: tail moved, no stamp.
  template <class Q>
  static void claim_tail(Q& q) { q.counters_->tail.store(q.header_.next(tail(q))); }
  // What a consumer that died right after claiming its slot leaves: head moved, the element and
  // the stamp as they were.
  template <class Q>
  static void claim_head(Q& q) { q.counters_->head.store(q.header_.next(head(q))); }
};

namespace {

using shmem::ShmemAlloc;
using View = ArrayQueueTestView;
using ::testing::ElementsAre;
using norv::testing::ScopedWaitLimit;
using norv::testing::time_of;
using namespace std::chrono_literals;

// An element that writes its id to a list when it is dropped; moved-from copies stay silent.
struct Tracked {
  Tracked(int id, std::vector<int>* dropped) : id(id), dropped(dropped) {}
  Tracked(Tracked&& other) noexcept : id(other.id), dropped(std::exchange(other.dropped, nullptr)) {}
  ~Tracked() {
    if (dropped != nullptr) dropped->push_back(id);
  }
  int id;
  std::vector<int>* dropped;
};

template <class T>
using TestQueue = ArrayQueue<T, ShmemAlloc, ShmemAlloc>;

// Arenas are never unmapped; each is small.
ShmemAlloc new_arena(std::uint64_t capacity) { return ShmemAlloc::create(capacity, 1024).value(); }

class QueueInArena : public ::testing::Test {
 protected:
  template <class T>
  TestQueue<T> make(std::uint64_t capacity) {
    auto queue = TestQueue<T>::create(capacity, arena_, arena_);
    EXPECT_TRUE(queue);
    return std::move(queue).value();
  }

  ShmemAlloc arena_ = new_arena(65536);
  const std::uint64_t all_free_ = arena_.free_bytes();
};

TEST(Header, LapIsTheSmallestPowerOfTwoAboveTheCapacity) {
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {{1000, 1024}, {1, 2}, {2, 4}, {4, 8}, {1023, 1024}, {1024, 2048}};
  for (auto [capacity, lap] : cases) EXPECT_EQ(Header(capacity).lap, lap) << "capacity " << capacity;
}

TEST_F(QueueInArena, FillsAndDrainsInOrderThenReportsFullAndEmpty) {
  auto queue = make<std::string>(3);
  EXPECT_THAT(View::stamps(queue), ElementsAre(0, 1, 2));

  for (const char* value : {"a", "b", "c"}) ASSERT_TRUE(queue.push(value));
  // The last index moves the tail to index 0 of the next lap, not to index 3.
  EXPECT_EQ(View::tail(queue), 4u);
  auto full = queue.push("d");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().element, "d");

  for (const char* value : {"a", "b", "c"}) EXPECT_EQ(queue.pop().value(), value);
  EXPECT_FALSE(queue.pop());

  EXPECT_EQ(View::head(queue), 4u);
  EXPECT_EQ(View::tail(queue), 4u);
  EXPECT_THAT(View::stamps(queue), ElementsAre(4, 5, 6));
}

TEST_F(QueueInArena, KeepsOrderAcrossManyLaps) {
  auto queue = make<int>(3);
  int next_in = 0, next_out = 0;
  for (int round = 0; round < 20; ++round) {
    int pushes = 1 + round % 3;
    for (int k = 0; k < pushes; ++k) ASSERT_TRUE(queue.push(next_in++));
    while (auto value = queue.pop()) EXPECT_EQ(value.value(), next_out++);
  }
  EXPECT_EQ(next_out, next_in);
}

TEST_F(QueueInArena, DestroyingDropsExactlyTheElementsInsideAndGivesBackBothBlocks) {
  struct Case {
    const char* name;
    int pushes_before;  // pushed, then popped again, to move head off index 0
    int pushes;
    std::vector<int> dropped;  // ids, in slot order from head
  };
  const Case cases[] = {
      {"two from index 0", 0, 2, {0, 1}},
      {"full", 0, 3, {0, 1, 2}},
      {"wrapped past the last slot", 2, 2, {2, 3}},
      {"full from the middle", 1, 3, {1, 2, 3}},
      {"empty after a lap", 3, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> dropped;
    {
      auto queue = make<Tracked>(3);
      int id = 0;
      for (int k = 0; k < c.pushes_before; ++k) ASSERT_TRUE(queue.push(Tracked(id++, nullptr)));
      for (int k = 0; k < c.pushes_before; ++k) ASSERT_TRUE(queue.pop());
      for (int k = 0; k < c.pushes; ++k) ASSERT_TRUE(queue.push(Tracked(id++, &dropped)));
      ASSERT_TRUE(dropped.empty());
    }
    EXPECT_EQ(dropped, c.dropped);
    EXPECT_EQ(arena_.free_bytes(), all_free_);
  }
}

// A pop or push stuck on a half-finished slot took about the limit: not less, not forever.
void expect_about_the_limit(std::chrono::steady_clock::duration elapsed) {
  EXPECT_GE(elapsed, 100ms);
  EXPECT_LT(elapsed, 5s);
}

TEST_F(QueueInArena, SlotAProducerClaimedAndNeverFilledStallsPopAndTheWrappingPushOnlyForTheLimit) {
  ScopedWaitLimit limit(100ms);
  auto queue = make<int>(4);
  ASSERT_TRUE(queue.push(1));
  View::claim_tail(queue);
  ASSERT_TRUE(queue.push(2));
  ASSERT_TRUE(queue.push(3));
  EXPECT_EQ(queue.size(), 4u);
  EXPECT_EQ(queue.pop().value(), 1);

  // The slot claimed but never filled is next: pop waits for it, then reports the queue empty.
  std::optional<Result<int, PopError>> popped;
  expect_about_the_limit(time_of([&] { popped.emplace(queue.pop()); }));
  ASSERT_FALSE(popped->has_value());
  EXPECT_TRUE(popped->error().stalled);

  // The ring wraps: slot 0 is free again, slot 1 is still claimed.
  ASSERT_TRUE(queue.push(4));
  std::optional<Result<void, PushError<int>>> pushed;
  expect_about_the_limit(time_of([&] { pushed.emplace(queue.push(5)); }));
  ASSERT_FALSE(pushed->has_value());
  EXPECT_TRUE(pushed->error().stalled);
  EXPECT_EQ(pushed->error().element, 5);
  EXPECT_EQ(queue.size(), 4u);
}

TEST_F(QueueInArena, SlotAConsumerClaimedAndNeverEmptiedStallsThePushOntoItAndThePopAfter) {
  ScopedWaitLimit limit(100ms);
  auto queue = make<std::string>(2);
  ASSERT_TRUE(queue.push("a"));
  ASSERT_TRUE(queue.push("b"));
  View::claim_head(queue);
  EXPECT_EQ(queue.pop().value(), "b");

  std::optional<Result<void, PushError<std::string>>> pushed;
  expect_about_the_limit(time_of([&] { pushed.emplace(queue.push("c")); }));
  ASSERT_FALSE(pushed->has_value());
  EXPECT_TRUE(pushed->error().stalled);
  EXPECT_EQ(pushed->error().element, "c");

  std::optional<Result<std::string, PopError>> popped;
  expect_about_the_limit(time_of([&] { popped.emplace(queue.pop()); }));
  ASSERT_FALSE(popped->has_value());
  EXPECT_TRUE(popped->error().stalled);
  // "a" stays behind with the dead consumer; only re-creating the queue frees it.
  queue.abandon();
}

TEST_F(QueueInArena, FullAndEmptyAreAnsweredAtOnceWhateverTheLimit) {
  ScopedWaitLimit limit(10s);
  auto queue = make<int>(1);
  auto elapsed = time_of([&] {
    auto empty = queue.pop();
    ASSERT_FALSE(empty);
    EXPECT_FALSE(empty.error().stalled);
    ASSERT_TRUE(queue.push(1));
    auto full = queue.push(2);
    ASSERT_FALSE(full);
    EXPECT_FALSE(full.error().stalled);
  });
  EXPECT_LT(elapsed, 5s);
}

TEST_F(QueueInArena, SizeCountsBetweenHeadAndTailAcrossTheWrap) {
  auto queue = make<int>(3);
  std::vector<std::uint64_t> sizes{queue.size()};
  // Pushes (+) and pops (-) that pass the last slot twice and fill the queue from the middle.
  for (char step : std::string("++-++--+-+")) {
    if (step == '+') {
      ASSERT_TRUE(queue.push(0));
    } else {
      ASSERT_TRUE(queue.pop());
    }
    sizes.push_back(queue.size());
  }
  EXPECT_THAT(sizes, ElementsAre(0, 1, 2, 1, 2, 3, 2, 1, 2, 1, 2));
}

TEST_F(QueueInArena, AbandonedQueueLeavesItsBlocksAndElementsToTheReinitializedArena) {
  std::vector<int> dropped;
  {
    auto queue = make<Tracked>(3);
    ASSERT_TRUE(queue.push(Tracked(1, &dropped)));
    ASSERT_TRUE(queue.push(Tracked(2, &dropped)));
    arena_.reinitialize();
    queue.abandon();
  }
  EXPECT_TRUE(dropped.empty());
  EXPECT_EQ(arena_.free_bytes(), all_free_);
  // A queue created afresh in the re-initialised arena works from index 0.
  auto queue = make<int>(3);
  ASSERT_TRUE(queue.push(7));
  EXPECT_EQ(queue.pop().value(), 7);
}

TEST_F(QueueInArena, ImpossibleCapacitiesAreInternalFailures) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "capacity must be non-zero"},
      {UINT64_MAX / 2, "capacity overflow"},
      // 2^57 slots of 64 bytes: 2^63 bytes, just beyond the largest layout.
      {std::uint64_t{1} << 57, "invalid parameters to Layout::from_size_align"},
      {UINT64_MAX, "capacity overflow"},
  };
  for (auto [capacity, text] : cases) {
    try {
      (void)TestQueue<int>::create(capacity, arena_, arena_);
      ADD_FAILURE() << "capacity " << capacity << " was accepted";
    } catch (const InternalFailure& failure) {
      EXPECT_EQ(failure.text(), text);
    }
  }
  EXPECT_EQ(arena_.free_bytes(), all_free_);
}

TEST(QueueCreation, FailedAllocationLeavesTheArenaAsBefore) {
  struct Case {
    const char* name;
    std::uint64_t capacity;  // of int slots, one 64-byte line each, in an arena of 8 blocks of 1024
    std::uint64_t taken_before;
  };
  const Case cases[] = {
      {"slot array larger than the arena", 1000, 0},
      // The counters split the arena, so the slots must fit in the half that is left.
      {"slot array larger than half the arena", 100, 0},
      {"no room for the counters", 1, 8192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShmemAlloc arena = new_arena(8192);
    if (c.taken_before > 0) {
      ASSERT_TRUE(arena.allocate({c.taken_before, 8}));
    }
    std::uint64_t free_before = arena.free_bytes();

    auto queue = TestQueue<int>::create(c.capacity, arena, arena);
    ASSERT_FALSE(queue);
    EXPECT_TRUE(queue.error().is_allocator_error());
    EXPECT_EQ(queue.error().message(), "Allocation failed for: AllocatorError: memory allocation failed");
    EXPECT_EQ(arena.free_bytes(), free_before);
  }
}

}  // namespace
}  // namespace norv::queue
