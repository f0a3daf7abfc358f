/*
 * Checks arena creation, block accounting and sharing between processes. The first tests compare
 * exact error texts and captured log records; the later ones run on a queue-sized arena and use
 * free_bytes to show that blocks are taken and returned in full. Forked children work on the same
 * pool through the inherited handle, so the parent can check what they did.
 */
#include "norv/shmem_utils/allocator.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "norv/testing/child_process.hpp"
#include "log_capture.hpp"
#include "norv/alloc_collections/alloc_vec.hpp"

namespace norv::shmem {
namespace {

constexpr std::uint64_t kQueueCapacity = 10485760;
constexpr std::uint64_t kQueueBlock = 1024;
// 10485760 / 1024 gives 10240 blocks; the largest power of two within that is 8192, and 8192 *
// 1024 = 8388608 bytes are offered.
constexpr std::uint64_t kQueueData = 8388608;

struct RejectedCase {
  std::uint64_t capacity, minimal_block;
  std::string message;
};

class RejectedArena : public ::testing::TestWithParam<RejectedCase> {};

// An empty log shows that each case is refused before mmap is tried, since both a mapping and a
// failed one leave a record.
TEST_P(RejectedArena, FirstFailingCheckDecides) {
  testing::LogCapture capture;
  auto arena = ShmemAlloc::create(GetParam().capacity, GetParam().minimal_block);
  ASSERT_FALSE(arena.has_value());
  EXPECT_EQ(render_with_causes(arena.error()), GetParam().message);
  EXPECT_TRUE(testing::LogCapture::records().empty()) << "nothing was mapped";
}

constexpr std::uint64_t kHalfRange = std::uint64_t{1} << 63;

// Two cases pass the alignment check and fail later. UINT64_MAX - 1023 is a multiple of 1024, but
// adding the metadata overflows, so UINT64_MAX is reported as the space. Half the range gives a
// sum that fits in 64 bits, and the layout check refuses it.
INSTANTIATE_TEST_SUITE_P(
    Checks, RejectedArena,
    ::testing::Values(
        RejectedCase{kQueueCapacity + 1, 1024, "Unaligned capacity: 10485761, alignment: 1024"},
        RejectedCase{512, 1024, "Unaligned capacity: 512, alignment: 1024"},
        RejectedCase{1024, 0, "Zero bytes minimal block size is not supported"},
        RejectedCase{0, 0, "Zero bytes minimal block size is not supported"},
        RejectedCase{10000, 1000, "Unaligned capacity: 10000, alignment: 1000"},
        RejectedCase{UINT64_MAX - 1023, 1024,
                     "Unable to calculate layout for the required space: required_capacity = 18446744073709550592, "
                     "required_space = 18446744073709551615"},
        // Fits in 64 bits but exceeds the largest valid layout.
        RejectedCase{kHalfRange, 1024,
                     fmt::format("Unable to calculate layout for the required space: required_capacity = {}, "
                                 "required_space = {}",
                                 kHalfRange, kHalfRange + (std::uint64_t{1} << 54) + 1024)}));

TEST(ShmemAlloc, RefusedMappingIsAMemoryBufferError) {
  testing::LogCapture capture;
  // 2^62 bytes still make a valid layout, so the request reaches mmap, which cannot find that much
  // address space.
  auto arena = ShmemAlloc::create(std::uint64_t{1} << 62, 4096);
  ASSERT_FALSE(arena.has_value());
  EXPECT_EQ(render_with_causes(arena.error()),
            "Unable to initialize a memory buffer\nCaused by:\n  -> memory allocation failed");
  ASSERT_EQ(testing::LogCapture::records().size(), 1u);
  EXPECT_EQ(testing::LogCapture::records()[0].message, "mmap error: ENOMEM: Cannot allocate memory");
}

TEST(ShmemAlloc, BuddyFailureShowsItsSource) {
  // Built by hand, because create refuses a zero block size before the buddy allocator is asked.
  InitializationError error(InitializationError::BuddyAllocatorInit{buddy::InitializationError::MinimalBlockZero{}});
  EXPECT_EQ(render_with_causes(error),
            "Unable to initialize buddy allocator\nCaused by:\n  -> Minimal block size can't be zero.");
}

struct StartUpArena {
  // mapped is the capacity plus metadata; offered is the part that can be allocated.
  std::uint64_t capacity, minimal_block, mapped, offered;
};

class StartUpArenas : public ::testing::TestWithParam<StartUpArena> {};

TEST_P(StartUpArenas, MapCapacityPlusMetadataAndOfferThePowerOfTwoDataArea) {
  const StartUpArena& c = GetParam();
  testing::LogCapture capture;
  auto arena = ShmemAlloc::create(c.capacity, c.minimal_block);
  ASSERT_TRUE(arena.has_value()) << arena.error().message();

  const buddy::BuddyAllocator& buddy = arena->buddy();
  EXPECT_EQ(arena->free_bytes(), c.offered);
  EXPECT_EQ(buddy.data_size(), c.offered);
  // The data area ends at the mapping's end.
  EXPECT_EQ(buddy.data_begin() + buddy.data_size() - static_cast<const std::byte*>(buddy.region_begin()),
            static_cast<std::ptrdiff_t>(c.mapped));
  // A single record means that one mapping holds both metadata and data.
  ASSERT_EQ(testing::LogCapture::records().size(), 1u);
  EXPECT_EQ(testing::LogCapture::records()[0].message,
            fmt::format("Mapped memory region at {} with layout Layout {{ size: {}, align: {} }}",
                        buddy.region_begin(), c.mapped, c.minimal_block));
}

// In the first case 131072 / 4 = 32768 blocks need 65536 bytes of metadata, two a block, plus 16.
// In the second, 8192 offered blocks need 16384 bytes plus 1024, which is 17 * 1024.
INSTANTIATE_TEST_SUITE_P(Examples, StartUpArenas,
                         ::testing::Values(StartUpArena{131072, 4, 131072 + 65536 + 16, 131072},
                                           StartUpArena{kQueueCapacity, kQueueBlock, kQueueCapacity + 17 * 1024,
                                                        kQueueData}));

class QueueArena : public ::testing::Test {
 protected:
  // Each test gets a fresh arena, so its free bytes start at kQueueData.
  QueueArena() : arena_(ShmemAlloc::create(kQueueCapacity, kQueueBlock).value()) {}
  ShmemAlloc arena_;
};

TEST_F(QueueArena, SmallRequestTakesAWholeMinimalBlockFreedWithEitherSize) {
  // Sizes 16 and 1024 both round to the same minimal block, so either one must free it completely.
  for (std::uint64_t freed_with : {16u, 1024u}) {
    alloc::Block block = arena_.allocate({16, 8});
    ASSERT_TRUE(block);
    EXPECT_EQ(block.len, 1024u);
    EXPECT_EQ(arena_.free_bytes(), kQueueData - 1024);
    arena_.deallocate(block.ptr, {freed_with, 8});
    EXPECT_EQ(arena_.free_bytes(), kQueueData);
  }
}

TEST_F(QueueArena, RequestBeyondTheDataAreaFailsAndChangesNothing) {
  EXPECT_FALSE(arena_.allocate({kQueueData + 1, 8}));
  EXPECT_EQ(arena_.free_bytes(), kQueueData);
  // One block can cover the whole area only while nothing is split off, so this also shows that
  // the refused request left no trace.
  alloc::Block all = arena_.allocate({kQueueData, 8});
  ASSERT_TRUE(all);
  EXPECT_FALSE(arena_.allocate({1, 1}));
  arena_.deallocate(all.ptr, {kQueueData, 8});
}

TEST_F(QueueArena, VectorUsesTheWholeBlockBeforeGrowingIntoAFreshOne) {
  using ByteVec = alloc::AllocVec<std::uint8_t, ShmemAlloc>;
  // 1030 bytes fill one minimal block and spill six bytes into the next size.
  std::vector<std::byte> bytes(1030);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::byte(i * 7);
  {
    ByteVec vec = ByteVec::new_in(arena_);
    ASSERT_TRUE(vec.write_all(std::span(bytes).first(5)).has_value());
    EXPECT_EQ(vec.capacity(), 1024u);
    const std::uint8_t* first_block = vec.data();
    // 5 + 1019 = 1024, exactly the capacity, so the data must not move.
    ASSERT_TRUE(vec.write_all(std::span(bytes).subspan(5, 1019)).has_value());
    EXPECT_EQ(vec.data(), first_block) << "a full minimal block needs no growth";
    EXPECT_EQ(arena_.free_bytes(), kQueueData - 1024);

    // The last six bytes force growth to 2048. Only 2048 bytes are then missing from the pool, so
    // the old block was freed after the copy.
    ASSERT_TRUE(vec.write_all(std::span(bytes).subspan(1024)).has_value());
    EXPECT_EQ(vec.capacity(), 2048u);
    EXPECT_EQ(arena_.free_bytes(), kQueueData - 2048) << "the first block went back";
    ASSERT_EQ(vec.size(), bytes.size());
    EXPECT_EQ(std::memcmp(vec.data(), bytes.data(), bytes.size()), 0);

    auto reserved = ByteVec::try_with_capacity_in(1500, arena_);
    ASSERT_TRUE(reserved.has_value());
    EXPECT_EQ(reserved->capacity(), 2048u);
    // 1500 rounds up to a block of 2048, which together with the first vector's 2048 makes 4096.
    EXPECT_EQ(arena_.free_bytes(), kQueueData - 4096);
  }
  // Both vectors have left their scope and returned their blocks.
  EXPECT_EQ(arena_.free_bytes(), kQueueData);
}

TEST_F(QueueArena, BlockTakenInOneProcessAndFreedInAnotherIsAvailableToBoth) {
  // The pointer needs shared memory of its own, as the child's writes to ordinary memory stay in
  // the child. The address is valid in both processes because a fork keeps the mapping in place.
  auto* handed_over = norv::testing::map_shared<std::atomic<void*>>();

  ASSERT_EQ(norv::testing::run_in_child([&] {
              alloc::Block block = arena_.allocate({16, 8});
              if (!block) return 1;
              handed_over->store(block.ptr);
              return 0;
            }),
            0);
  EXPECT_EQ(arena_.free_bytes(), kQueueData - 1024);
  arena_.deallocate(handed_over->load(), {16, 8});
  EXPECT_EQ(arena_.free_bytes(), kQueueData);

  // The child sees the whole pool again; the parent sees what the child frees.
  alloc::Block parents = arena_.allocate({kQueueData, 8});
  ASSERT_TRUE(parents);
  EXPECT_EQ(norv::testing::run_in_child([&] {
              arena_.deallocate(parents.ptr, {kQueueData, 8});
              // The whole area can only start at one address, so a successful allocation must
              // return the parent's pointer.
              return arena_.allocate({kQueueData, 8}).ptr == parents.ptr ? 0 : 1;
            }),
            0);
  // The child exits while holding the area, and a process exit frees nothing in the pool.
  EXPECT_EQ(arena_.free_bytes(), 0u);
  // Frees the child's allocation, which has the same address as the parent's earlier one.
  arena_.deallocate(parents.ptr, {kQueueData, 8});
  EXPECT_EQ(arena_.free_bytes(), kQueueData);
  norv::testing::unmap_shared(handed_over);
}

TEST_F(QueueArena, ProcessesAllocatingAtOnceNeverShareABlock) {
  constexpr int kProcesses = 4;
  auto hammer = [this](int id) {
    return [this, id] {
      for (int i = 0; i < 5000; ++i) {
        // Sizes cycle through 1024, 2048, 4096 and 8192. Four processes hold at most 32768 bytes
        // at once, far below the pool, so a null block is a real failure.
        std::uint64_t size = 1024u << (i % 4);
        alloc::Block block = arena_.allocate({size, 8});
        if (!block) return 1;
        // volatile forces real reads from memory; otherwise the compiler could assume the id it
        // has just written.
        auto* words = static_cast<volatile int*>(block.ptr);
        // Marks one int in every 64, that is every 256 bytes. If another process had the same
        // block, its id could show up in the check that follows.
        for (std::uint64_t w = 0; w < size / sizeof(int); w += 64) words[w] = id;
        for (std::uint64_t w = 0; w < size / sizeof(int); w += 64) {
          if (words[w] != id) return 2;
        }
        arena_.deallocate(block.ptr, {size, 8});
      }
      return 0;
    };
  };
  std::vector<pid_t> children;
  // Start all the children before waiting for any, so that they can compete for the pool.
  for (int id = 0; id < kProcesses; ++id) children.push_back(norv::testing::spawn(hammer(id)));
  for (pid_t child : children) EXPECT_EQ(norv::testing::wait_for_exit(child), 0);
  // A lower count would mean that a block was lost or not merged back into the pool's accounts.
  EXPECT_EQ(arena_.free_bytes(), kQueueData);
}

}  // namespace
}  // namespace norv::shmem
