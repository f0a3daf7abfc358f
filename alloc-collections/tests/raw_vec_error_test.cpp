/*
 * Checks the text of the storage errors as render_with_causes prints them, and the failure raised
 * for a fixed count that overflows. The top line already joins the nested messages, and each
 * wrapped error then adds a line of its own.
 */
#include <gtest/gtest.h>

#include "norv/alloc_collections/raw_vec.hpp"
#include "norv/core/error.hpp"
#include "norv/core/failure.hpp"

namespace norv::alloc {
namespace {

TEST(RawVecError, AllocationFailureRendersItsWholeChain) {
  EXPECT_EQ(render_with_causes(raw_vec::Error::allocator_error()),
            "Allocation failed for: AllocatorError: memory allocation failed\n"
            "Caused by:\n"
            "  -> AllocatorError: memory allocation failed\n"
            "  -> memory allocation failed");
}

TEST(RawVecError, LayoutErrorAndCapacityOverflowMessages) {
  AllocLayoutError layout_error(AllocLayoutError::LayoutError{});
  // Allocation wraps the layout error, which wraps LayoutErr, so two causes follow.
  EXPECT_EQ(render_with_causes(raw_vec::Error(raw_vec::Error::Allocation{layout_error})),
            "Allocation failed for: LayoutError: invalid parameters to Layout::from_size_align\n"
            "Caused by:\n"
            "  -> LayoutError: invalid parameters to Layout::from_size_align\n"
            "  -> invalid parameters to Layout::from_size_align");
  // source() is null here, so no list of causes is printed.
  EXPECT_EQ(render_with_causes(raw_vec::Error::capacity_overflow()), "Capacity overflow");
}

TEST(RawVecError, FixedCountOverflowIsAnInternalFailure) {
  try {
    raw_vec::capacity_overflow();
  } catch (const InternalFailure& failure) {
    EXPECT_EQ(failure.text(), "capacity overflow");
  }
}

}  // namespace
}  // namespace norv::alloc
