/*
 * Checks what `initialize` does with a region, from outside: which error it reports for a bad one,
 * and which bytes it writes in a good one. The parameterized tests fill a region with a marker
 * byte, so that bytes left alone can be told from bytes written. The last test checks the size
 * formulas on their own, including the largest inputs they accept.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "norv/allocators/buddy.hpp"
#include "region.hpp"

namespace norv::buddy {
namespace {

using testing::Region;

struct RejectedCase {
  std::uint64_t offset, total, minimal_block;
  // {} stands for the begin address in decimal.
  const char* message;
};

class RejectedRegion : public ::testing::TestWithParam<RejectedCase> {};

// Several cases break more than one rule, so the message shows which check ran first: with offset
// 4, total 32 and block 64 the size is reported, not the misalignment. The refusals listed come
// before the header is constructed, hence the untouched region.
TEST_P(RejectedRegion, FirstFailingCheckDecidesAndNothingIsWritten) {
  const RejectedCase& c = GetParam();
  Region region(c.offset + c.total + 64);
  std::uint8_t* begin = region.begin() + c.offset;

  auto buddy = BuddyAllocator::initialize(begin, c.total, c.minimal_block);

  ASSERT_FALSE(buddy.has_value());
  EXPECT_EQ(buddy.error().message(), fmt::format(fmt::runtime(c.message), reinterpret_cast<std::uintptr_t>(begin)));
  EXPECT_TRUE(region.untouched());
}

// The offsets count on the region's own start being a multiple of 16. At offset 4 a block of 4 is
// aligned, but the header's 8-byte counter isn't, so the message asks for 8.
INSTANTIATE_TEST_SUITE_P(
    Checks, RejectedRegion,
    ::testing::Values(
        RejectedCase{0, 1024, 0, "Minimal block size can't be zero."},
        RejectedCase{4, 0, 0, "Minimal block size can't be zero."},
        RejectedCase{4, 1024, 3, "Minimal block size must be power of two, but 3 provided"},
        RejectedCase{0, 1024, 1024, "Minimal block size is too large: 1024, while total memory is 1024"},
        RejectedCase{0, 32, 64, "Minimal block size is too large: 64, while total memory is 32"},
        RejectedCase{4, 32, 64, "Minimal block size is too large: 64, while total memory is 32"},
        RejectedCase{8, 1024, 16, "Provided memory pointer ({}) is misaligned (need alignment 16)"},
        RejectedCase{4, 1024, 4, "Provided memory pointer ({}) is misaligned (need alignment 8)"},
        RejectedCase{0, 24, 16,
                     "At least 32 bytes of memory is required for a minimal block of 16, while only 24 bytes provided"},
        // Room for the header's blocks but not for one data block beside them.
        RejectedCase{0, 40, 16,
                     "At least 32 bytes of memory is required for a minimal block of 16, while only 40 bytes "
                     "provided"}));

// Copies the bytes out instead of casting the pointer, which keeps clear of alignment and aliasing
// rules.
std::uint64_t read_u64(const std::uint8_t* at) {
  std::uint64_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

struct LaidOutCase {
  std::uint64_t total, minimal_block;
  std::uint8_t levels;
  std::uint64_t data_offset;
};

class LaidOutRegion : public ::testing::TestWithParam<LaidOutCase> {};

// Reads the raw bytes as well as the accessors, because other processes sharing the mapping depend
// on the same offsets: the free-byte count at 0, the lock at 8 and the nodes from 16.
TEST_P(LaidOutRegion, HeaderNodesAndDataAreaFollowTheRegionFormat) {
  const LaidOutCase& c = GetParam();
  Region region(c.total);

  auto buddy = BuddyAllocator::initialize(region.begin(), c.total, c.minimal_block);

  ASSERT_TRUE(buddy.has_value()) << buddy.error().message();
  EXPECT_EQ(buddy->levels(), c.levels);
  std::uint64_t data_size = c.minimal_block << c.levels;
  EXPECT_EQ(buddy->data_size(), data_size);
  EXPECT_EQ(buddy->free_bytes(), data_size);
  EXPECT_EQ(buddy->data_begin() - reinterpret_cast<const std::byte*>(region.begin()),
            static_cast<std::ptrdiff_t>(c.data_offset));

  const std::uint8_t* bytes = region.begin();
  EXPECT_EQ(read_u64(bytes), data_size);
  EXPECT_EQ(bytes[8], 0) << "lock byte";
  // The header's constructor leaves these seven bytes unwritten, so the marker must survive.
  for (int i = 9; i < 16; ++i) EXPECT_EQ(bytes[i], Region::kMarker) << "unused header byte " << i;
  std::uint64_t node_count = (std::uint64_t{2} << c.levels) - 1;
  EXPECT_EQ(bytes[16], 0) << "root free";
  std::uint64_t inside_free = 0;
  // Counted first and compared once, since the largest case has 65534 nodes below the root.
  for (std::uint64_t i = 1; i < node_count; ++i) inside_free += bytes[16 + i] == 3;
  EXPECT_EQ(inside_free, node_count - 1);
  // The padding and the data area are left alone.
  EXPECT_EQ(bytes[16 + node_count], Region::kMarker);
  EXPECT_EQ(bytes[c.total - 1], Region::kMarker);
}

// The offset is the total less the data size, rounded down to a whole block. In the last case one
// block and 17 bytes of metadata, padded to 32, fill the 48 bytes exactly, so the data starts at
// 32.
INSTANTIATE_TEST_SUITE_P(
    Examples, LaidOutRegion,
    ::testing::Values(
        // The configuration arena: no waste, one byte of padding.
        LaidOutCase{131072 + 65536 + 16, 4, 15, 65536 + 16},
        // The default queue arena: the data area fills the last 8388608 bytes.
        LaidOutCase{10485760 + 17 * 1024, 1024, 13, 10485760 + 17 * 1024 - 8388608},
        // The smallest region that holds one block beside the header.
        LaidOutCase{48, 16, 0, 32}));

// `metadata_size` gives the unpadded size, 65536 + 15 for 15 levels, while `additional_space`
// rounds it up to whole blocks, 65552 for blocks of 4. A block of 4 can be doubled 61 times to
// reach 2^63; once more would lose the bit. A capacity of 0 still needs the header and one node
// byte, 16 in all. For 1000 and 24 the quotient is 41, which has 6 bits, so 64 + 15 = 79 rounds up
// to 96.
TEST(RegionSizes, MetadataEffectiveAndAdditionalSpace) {
  EXPECT_EQ(BuddyAllocator::metadata_size(15), 65551u);
  EXPECT_EQ(BuddyAllocator::metadata_size(62), (std::uint64_t{1} << 63) + 15);
  EXPECT_EQ(BuddyAllocator::metadata_size(63), std::nullopt);
  EXPECT_EQ(BuddyAllocator::effective_space(15, 4), 131072u);
  EXPECT_EQ(BuddyAllocator::effective_space(61, 4), std::uint64_t{1} << 63);
  EXPECT_EQ(BuddyAllocator::effective_space(62, 4), std::nullopt);
  EXPECT_EQ(BuddyAllocator::additional_space(131072, 4), 65552u);
  EXPECT_EQ(BuddyAllocator::additional_space(10485760, 1024), 17u * 1024);
  EXPECT_EQ(BuddyAllocator::additional_space(0, 4), 16u);
  // Block sizes that are not powers of two round to their own multiples.
  EXPECT_EQ(BuddyAllocator::additional_space(0, 136), 136u);
  EXPECT_EQ(BuddyAllocator::additional_space(1000, 24), 96u);
}

}  // namespace
}  // namespace norv::buddy
