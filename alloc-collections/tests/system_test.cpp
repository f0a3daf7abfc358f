/*
 * Checks the choice of heap call on its own through heap_call_for, which allocates nothing, and
 * then the alignment and reported length of real blocks.
 */
#include "norv/alloc_collections/system.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace norv::alloc {
namespace {

struct HeapCallCase {
  Layout layout;
  HeapCall expected;
};

class SystemHeapCall : public ::testing::TestWithParam<HeapCallCase> {};

TEST_P(SystemHeapCall, ChoosesMallocOnlyWhenItsAlignmentSuffices) {
  EXPECT_EQ(System::heap_call_for(GetParam().layout), GetParam().expected);
}

// {8, 16} and {2, 4} ask for more alignment than size, and {64, 32} for more than 16, so all three
// need the aligned call. {0, 1} does too, since size 0 is below its alignment; its alignment is
// raised to 8.
INSTANTIATE_TEST_SUITE_P(Layouts, SystemHeapCall,
                         ::testing::Values(HeapCallCase{{8, 8}, {false, 0}}, HeapCallCase{{8, 16}, {true, 16}},
                                           HeapCallCase{{2, 4}, {true, 8}}, HeapCallCase{{64, 32}, {true, 32}},
                                           HeapCallCase{{32, 16}, {false, 0}}, HeapCallCase{{0, 1}, {true, 8}}));

TEST(System, BlocksAreAlignedAndReportTheSizeAskedFor) {
  System heap;
  for (Layout layout : {Layout{8, 8}, Layout{8, 16}, Layout{2, 4}, Layout{64, 32}, Layout{100, 4096}}) {
    Block block = heap.allocate(layout);
    ASSERT_TRUE(block);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.ptr) % layout.align, 0u) << layout.align;
    EXPECT_EQ(block.len, layout.size);
    heap.deallocate(block.ptr, layout);
  }
}

}  // namespace
}  // namespace norv::alloc
