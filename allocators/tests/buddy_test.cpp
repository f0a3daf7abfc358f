/*
 * Drives a real allocator over a small region and compares its whole tree, its free-byte count and
 * its lock byte with worked-out values. The fixture lays out a fresh region for each test, the
 * helpers allocate from it and snapshot the node states under the lock, and most tests end by
 * checking that everything has merged back into the root. The later tests bring in other threads,
 * to check waiting, refusal without the lock and contention.
 */
#include "norv/allocators/buddy.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "region.hpp"

namespace norv::buddy {
namespace {

using testing::Region;

// 8 minimal blocks of 16 bytes: levels 0 to 3, 15 nodes.
class Buddy : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kBlock = 16;
  static constexpr std::uint64_t kData = 8 * kBlock;

  // The header and 15 node bytes take 31 bytes, padded to 32. With 128 bytes of data that uses all
  // 160, so three levels waste nothing and win the choice of level count.
  Buddy() : region_(kData + 32), buddy_(BuddyAllocator::initialize(region_.begin(), kData + 32, kBlock).value()) {}

  std::byte* data() const { return const_cast<std::byte*>(buddy_.data_begin()); }

  // A failure is recorded without ending the test, and the caller gets an empty Allocation.
  Allocation allocate(std::uint64_t size, std::uint64_t alignment = 1) {
    auto block = buddy_.allocate(alignment, size);
    EXPECT_TRUE(block.has_value()) << size;
    return block ? *block : Allocation{};
  }

  // The states of every level, root first.
  std::vector<std::vector<NodeState>> tree() const {
    // The snapshot needs the lock so that no split or merge is half done while it is read. The
    // lock isn't recursive: calling this while the same thread holds it would spin forever.
    ExclusiveLock lock(buddy_);
    std::vector<std::vector<NodeState>> levels;
    for (std::uint8_t level = 0; level <= buddy_.levels(); ++level) {
      levels.emplace_back();
      for (std::uint64_t i = 0; i < (std::uint64_t{1} << level); ++i) levels.back().push_back(lock.node_state(level, i));
    }
    return levels;
  }

  void expect_only_root_free() const {
    using enum NodeState;
    EXPECT_EQ(tree(), (std::vector<std::vector<NodeState>>{
                          {Free}, {InsideFree, InsideFree}, std::vector(4, InsideFree), std::vector(8, InsideFree)}));
    EXPECT_EQ(buddy_.free_bytes(), kData);
  }

  // Read as the lock's own atomic accesses read it, since other threads may be taking it.
  std::uint8_t lock_byte() const { return __atomic_load_n(&region_.begin()[8], __ATOMIC_ACQUIRE); }

  // Must stay declared before `buddy_`: members are initialized in declaration order, and the
  // allocator is built inside this region.
  Region region_;
  BuddyAllocator buddy_;
};

TEST_F(Buddy, StartsWithOnlyTheRootFree) {
  ASSERT_EQ(buddy_.levels(), 3);
  expect_only_root_free();
}

struct SizeCase {
  std::uint64_t asked, block;
};

class BuddySizes : public Buddy, public ::testing::WithParamInterface<SizeCase> {};

// Either size must lead `deallocate` to the same level, since it works out the node from the size
// alone. 17 bytes need two minimal blocks and 33 need three, rounded up to four, so they take 32
// and 64 bytes; a size of 0 counts as one block.
TEST_P(BuddySizes, TakesTheSmallestPowerOfTwoBlockAndFreesItWithEitherSize) {
  const SizeCase& c = GetParam();
  for (std::uint64_t freed_with : {c.asked, c.block}) {
    Allocation block = allocate(c.asked);
    EXPECT_EQ(block.size, c.block);
    EXPECT_EQ(block.ptr, data());
    EXPECT_EQ(buddy_.free_bytes(), kData - c.block);
    buddy_.deallocate(block.ptr, 1, freed_with);
    expect_only_root_free();
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, BuddySizes,
                         ::testing::Values(SizeCase{0, 16}, SizeCase{1, 16}, SizeCase{16, 16}, SizeCase{17, 32},
                                           SizeCase{33, 64}, SizeCase{128, 128}));

class BuddyPairs : public Buddy, public ::testing::WithParamInterface<bool> {};

// The first allocation splits the root down to leaf 0 and leaves a free buddy on each level, so
// the second finds leaf 1 already free. The first release can't merge because its buddy is still
// allocated; the second climbs three levels to the root. The parameter makes that climb start from
// the right or the left leaf.
TEST_P(BuddyPairs, TwoMinimalBlocksAreBuddiesThatMergeBackToTheRoot) {
  using enum NodeState;
  Allocation first = allocate(1);
  Allocation second = allocate(1);
  EXPECT_EQ(second.ptr, static_cast<std::byte*>(first.ptr) + kBlock);
  EXPECT_EQ(tree(), (std::vector<std::vector<NodeState>>{
                        {Split},
                        {Split, Free},
                        {Split, Free, InsideFree, InsideFree},
                        {Allocated, Allocated, InsideFree, InsideFree, InsideFree, InsideFree, InsideFree, InsideFree}}));

  bool first_freed_first = GetParam();
  buddy_.deallocate(first_freed_first ? first.ptr : second.ptr, 1, 1);
  EXPECT_EQ(buddy_.free_bytes(), kData - kBlock);
  buddy_.deallocate(first_freed_first ? second.ptr : first.ptr, 1, 1);
  expect_only_root_free();
}

INSTANTIATE_TEST_SUITE_P(EitherOrder, BuddyPairs, ::testing::Bool());

// Taking the root marks all nodes below it InsideAllocated, so a later search on the leaf row
// finds nothing to take.
TEST_F(Buddy, WholeDataAreaLeavesNothingAndComesBackWhole) {
  using enum NodeState;
  Allocation all = allocate(kData);
  EXPECT_EQ(all.size, kData);
  EXPECT_EQ(buddy_.free_bytes(), 0u);
  EXPECT_EQ(tree(), (std::vector<std::vector<NodeState>>{{Allocated},
                                                         {InsideAllocated, InsideAllocated},
                                                         std::vector(4, InsideAllocated),
                                                         std::vector(8, InsideAllocated)}));
  EXPECT_FALSE(buddy_.allocate(1, 1).has_value());
  EXPECT_EQ(lock_byte(), 0) << "released after running out";

  buddy_.deallocate(all.ptr, 1, kData);
  expect_only_root_free();
}

TEST_F(Buddy, ExhaustedLevelFailsWhileLargerFreeBlocksAreFragmented) {
  std::vector<Allocation> blocks;
  for (int i = 0; i < 8; ++i) blocks.push_back(allocate(kBlock));
  // Leaves 1 and 2 have different parents, and their own buddies, 0 and 3, are still allocated, so
  // neither release merges.
  buddy_.deallocate(blocks[1].ptr, 1, kBlock);
  buddy_.deallocate(blocks[2].ptr, 1, kBlock);
  // Two free minimal blocks, but not buddies: no 32-byte block exists.
  auto failure = buddy_.allocate(1, 2 * kBlock);
  ASSERT_FALSE(failure.has_value());
  EXPECT_EQ(failure.error().size, 2 * kBlock);
  EXPECT_EQ(allocate(kBlock).ptr, blocks[1].ptr);
}

// The expected address is worked out from the first block, so the test doesn't depend on how the
// data area itself is aligned to 64. The next multiple of 64 is at most four blocks on, well
// within the eight.
TEST_F(Buddy, AlignmentLargerThanTheBlockPassesOverMisalignedCandidates) {
  constexpr std::uint64_t kAlignment = 64;
  Allocation first = allocate(1);
  Allocation aligned = allocate(1, kAlignment);

  auto address = reinterpret_cast<std::uintptr_t>(aligned.ptr);
  EXPECT_EQ(address % kAlignment, 0u);
  // The first aligned minimal block after the one already taken.
  std::uintptr_t expected = reinterpret_cast<std::uintptr_t>(first.ptr) + kBlock;
  while (expected % kAlignment != 0) expected += kBlock;
  EXPECT_EQ(address, expected);
  EXPECT_EQ(aligned.size, kBlock);
}

// Candidates are checked for alignment before anything is split, so a search that rejects them all
// leaves the tree as it was.
TEST_F(Buddy, AlignmentNoBlockMeetsFails) {
  EXPECT_FALSE(buddy_.allocate(std::uint64_t{1} << 40, 1).has_value());
  expect_only_root_free();
}

TEST_F(Buddy, RequestLargerThanTheDataAreaFailsWithoutTakingTheLock) {
  std::optional<ExclusiveLock> held;
  held.emplace(buddy_);
  // 129 bytes need nine blocks, which round up to order 4 in a tree of three levels, so
  // `order_for` refuses the request before the lock is tried.
  auto attempt = std::async(std::launch::async, [this] { return buddy_.allocate(1, kData + 1); });
  bool returned_while_locked = attempt.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Released before `get()`, so that an attempt that did wait for the lock can finish and fail the
  // test instead of hanging it.
  held.reset();

  EXPECT_TRUE(returned_while_locked);
  auto failure = attempt.get();
  ASSERT_FALSE(failure.has_value());
  EXPECT_EQ(failure.error().size, kData + 1);
  EXPECT_FALSE(buddy_.allocate(1, UINT64_MAX).has_value());
}

TEST_F(Buddy, WaiterEntersOnlyAfterTheHolderReleases) {
  std::optional<ExclusiveLock> held;
  held.emplace(buddy_);
  auto waiter = std::async(std::launch::async, [this] { return allocate(kBlock); });
  // Long enough for the waiter to pass through its pauses, yields and sleeps several times.
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_EQ(lock_byte(), 1);
  // The count is read without the lock, so this doesn't block while the lock is held.
  EXPECT_EQ(buddy_.free_bytes(), kData);
  held.reset();

  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(waiter.get().ptr, data());
  EXPECT_EQ(lock_byte(), 0);
}

TEST_F(Buddy, ThreadsAllocatingAndFreeingTogetherLeaveThePoolWhole) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 20000; ++i) {
        auto block = buddy_.allocate(1, kBlock * (1 + (i + t) % 2));
        if (!block) continue;
        // The volatile store has to be carried out, so the threads really write to the blocks they
        // were given.
        static_cast<volatile std::byte*>(block->ptr)[0] = std::byte(t);
        buddy_.deallocate(block->ptr, 1, block->size);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  expect_only_root_free();
  EXPECT_EQ(lock_byte(), 0);
}

}  // namespace
}  // namespace norv::buddy
