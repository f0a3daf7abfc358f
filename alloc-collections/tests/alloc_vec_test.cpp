/*
 * Checks how a vector obtains, grows, keeps and returns its storage. Most tests pass a
 * CountingAllocator into the vector and keep their own copy. The copies share one log, so the test
 * can refuse requests or read the recorded layouts while the vector holds its handle.
 */
#include "norv/alloc_collections/alloc_vec.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "counting_allocator.hpp"
#include "norv/alloc_collections/system.hpp"

namespace norv::alloc {
namespace {

using testing::CountingAllocator;
using ByteVec = AllocVec<std::uint8_t, CountingAllocator>;

// Values count up from `first`, so a lost or misplaced byte shows when contents are compared.
std::vector<std::byte> bytes(std::size_t count, std::uint8_t first = 0) {
  std::vector<std::byte> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = std::byte(first + i);
  return out;
}

std::vector<std::uint8_t> content(const ByteVec& vec) { return {vec.span().begin(), vec.span().end()}; }

// With capacity 0 nothing is allocated up front, and the write makes the first allocation. The
// checks are EXPECT because a failing ASSERT returns without a value, which this return type does
// not allow.
ByteVec filled(CountingAllocator alloc, std::uint64_t capacity, std::uint64_t length) {
  auto vec = ByteVec::try_with_capacity_in(capacity, alloc);
  EXPECT_TRUE(vec.has_value());
  EXPECT_TRUE(vec->write_all(bytes(length)).has_value());
  return std::move(vec).value();
}

struct GrowthCase {
  std::uint64_t capacity, length, written, grown_capacity;
};

class AllocVecGrowth : public ::testing::TestWithParam<GrowthCase> {};

TEST_P(AllocVecGrowth, TakesTheRequiredSizeOrDoubles) {
  const GrowthCase& c = GetParam();
  CountingAllocator alloc;
  ByteVec vec = filled(alloc, c.capacity, c.length);
  ASSERT_EQ(vec.capacity(), c.capacity);

  // Starting at 100 keeps the new bytes distinct from the old ones, which count up from 0.
  ASSERT_TRUE(vec.write_all(bytes(c.written, 100)).has_value());

  EXPECT_EQ(vec.capacity(), c.grown_capacity);
  EXPECT_EQ(vec.size(), c.length + c.written);
  std::vector<std::uint8_t> expected(c.length);
  for (std::uint64_t i = 0; i < c.length; ++i) expected[i] = std::uint8_t(i);
  for (std::uint64_t i = 0; i < c.written; ++i) expected.push_back(std::uint8_t(100 + i));
  EXPECT_EQ(content(vec), expected);
  // Capacity 0 owned no block and an unchanged capacity means no growth, so in those cases nothing
  // has been given back yet.
  if (c.capacity > 0 && c.grown_capacity != c.capacity) {
    // The old block went back with the layout it was taken with.
    ASSERT_EQ(alloc.log().deallocated.size(), 1u);
    EXPECT_EQ(alloc.log().deallocated[0], (Layout{c.capacity, 1}));
  }
}

// The larger of the required size and the doubled capacity wins: 5 over 0, 200 over 101, 38 over
// 20. In the last case 8 + 2 fits exactly into 10, so the vector does not grow.
INSTANTIATE_TEST_SUITE_P(Cases, AllocVecGrowth,
                         ::testing::Values(GrowthCase{0, 0, 5, 5}, GrowthCase{100, 100, 1, 200},
                                           GrowthCase{10, 8, 30, 38}, GrowthCase{10, 8, 2, 10}));

TEST(AllocVec, EmptyVectorAndEmptyWritesAllocateNothing) {
  CountingAllocator alloc;
  {
    ByteVec vec = ByteVec::new_in(alloc);
    ASSERT_TRUE(vec.write_all({}).has_value());
    EXPECT_EQ(vec.capacity(), 0u);
    // Even without storage the pointer is a non-null placeholder.
    EXPECT_NE(vec.data(), nullptr);
  }
  EXPECT_TRUE(alloc.log().allocated.empty());
  EXPECT_TRUE(alloc.log().deallocated.empty());
}

TEST(AllocVec, FailedGrowthLeavesTheVectorAsItWas) {
  CountingAllocator alloc;
  ByteVec vec = filled(alloc, 10, 8);
  const std::uint8_t* storage = vec.data();
  // Set only now, because filled() needs its own allocation to succeed.
  alloc.log().refuse = true;

  auto written = vec.write_all(bytes(30));
  ASSERT_FALSE(written.has_value());
  // write_all wraps the storage error in an IoError, and the original stays reachable through
  // inner(), so a refusal can still be told from an overflow.
  const auto* inner = dynamic_cast<const raw_vec::Error*>(written.error().inner());
  ASSERT_NE(inner, nullptr);
  EXPECT_TRUE(inner->is_allocator_error());
  EXPECT_EQ(written.error().message(), "Allocation failed for: AllocatorError: memory allocation failed");

  auto reserved = vec.try_reserve(30);
  ASSERT_FALSE(reserved.has_value());
  EXPECT_TRUE(reserved.error().is_allocator_error());

  EXPECT_EQ(vec.size(), 8u);
  EXPECT_EQ(vec.capacity(), 10u);
  // The same address shows that the old block was kept, not replaced by a copy.
  EXPECT_EQ(vec.data(), storage);
  EXPECT_EQ(content(vec), (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_TRUE(alloc.log().deallocated.empty());
}

TEST(AllocVec, ReserveBeyondTheCountRangeIsCapacityOverflow) {
  CountingAllocator alloc;
  ByteVec vec = filled(alloc, 4, 1);
  // Only 3 elements are free, and 1 + UINT64_MAX overflows, so the call fails before it asks the
  // allocator.
  auto reserved = vec.try_reserve(UINT64_MAX);
  ASSERT_FALSE(reserved.has_value());
  EXPECT_TRUE(std::holds_alternative<raw_vec::Error::CapacityOverflow>(reserved.error().variant()));
  EXPECT_EQ(vec.capacity(), 4u);
}

TEST(AllocVec, WithCapacityRecordsTheCapacityAskedFor) {
  auto vec = AllocVec<std::uint8_t, System>::try_with_capacity_in(100, System{});
  ASSERT_TRUE(vec.has_value());
  // System reports exactly the size asked for as the usable length, so no extra capacity appears.
  EXPECT_EQ(vec->capacity(), 100u);
  EXPECT_EQ(vec->size(), 0u);
}

TEST(AllocVec, WithCapacityFailsAsAllocatorErrorWhenRefused) {
  CountingAllocator alloc;
  alloc.log().refuse = true;
  auto vec = ByteVec::try_with_capacity_in(100, alloc);
  ASSERT_FALSE(vec.has_value());
  EXPECT_TRUE(vec.error().is_allocator_error());
}

TEST(AllocVec, WithCapacityOfAnInvalidLayoutIsAnInternalFailure) {
  CountingAllocator alloc;
  // For alignment 1 the largest valid size is 2^63 - 1, so this is one byte too many.
  EXPECT_THROW((void)ByteVec::try_with_capacity_in(std::uint64_t{1} << 63, alloc), InternalFailure);
  // At 8 bytes an element the count may not exceed UINT64_MAX / 8; the check comes before the
  // multiplication, which would wrap.
  EXPECT_THROW((void)(AllocVec<std::uint64_t, CountingAllocator>::try_with_capacity_in(UINT64_MAX / 4, alloc)),
               InternalFailure);
  EXPECT_TRUE(alloc.log().allocated.empty());
}

TEST(AllocVec, DroppingGivesBackOnlyOwnedStorage) {
  CountingAllocator alloc;
  { ByteVec never_grown = ByteVec::new_in(alloc); }
  EXPECT_TRUE(alloc.log().deallocated.empty());
  {
    ByteVec grown = filled(alloc, 0, 7);
    ByteVec moved = std::move(grown);
    // The move leaves capacity 0 behind, so the destructor of `grown` releases nothing and the
    // block goes back once, through `moved`.
    EXPECT_EQ(grown.capacity(), 0u);
  }
  EXPECT_EQ(alloc.log().deallocated, (std::vector<Layout>{{7, 1}}));
}

TEST(AllocVec, PushWithinCapacityAppendsIntoReservedRoom) {
  CountingAllocator alloc;
  ByteVec vec = ByteVec::new_in(alloc);
  // Growing from 0 takes the larger of 1 and 0, so there is room for exactly one element and the
  // second push below must fail.
  ASSERT_TRUE(vec.try_reserve(1).has_value());
  vec.push_within_capacity(42);
  EXPECT_EQ(content(vec), (std::vector<std::uint8_t>{42}));
  EXPECT_THROW(vec.push_within_capacity(43), InternalFailure);
}

}  // namespace
}  // namespace norv::alloc
