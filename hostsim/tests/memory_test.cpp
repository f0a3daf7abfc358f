/*
 * Calls the host's memory-context functions directly in the test process and checks naming,
 * parentage, allocation, reset, deletion and the size limit. The fixture runs init_process before
 * each test, and the contexts made here hang below TopMemoryContext. A test that makes a context
 * deletes it at its end, except the sanitizer test, whose body is meant to die.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "host/memory.h"
#include "memory/memory.hpp"
#include "testing/in_process.hpp"

namespace hostsim {
namespace {

class Memory : public ::testing::Test {
 protected:
  void SetUp() override { testing::init_process(); }
};

TEST_F(Memory, ContextKeepsItsNamePointerAndParent) {
  static const char name[] = "error context for extension norv_audit";
  MemoryContext context = AllocSetContextCreateInternal(TopMemoryContext, name, ALLOCSET_DEFAULT_SIZES);
  // With a const char* on both sides EXPECT_EQ compares addresses, not text, so a context that
  // copied its name would fail here.
  EXPECT_EQ(memory_context_name(context), name);
  EXPECT_EQ(memory_context_parent(context), TopMemoryContext);
  MemoryContextDelete(context);
}

TEST_F(Memory, AllocationsGoToTheirContext) {
  MemoryContext context = AllocSetContextCreateInternal(TopMemoryContext, "c", ALLOCSET_DEFAULT_SIZES);
  MemoryContext old = MemoryContextSwitchTo(context);
  auto* zeroed = static_cast<unsigned char*>(palloc0(64));
  for (int i = 0; i < 64; ++i) EXPECT_EQ(zeroed[i], 0);
  void* freed = palloc(10);
  pfree(freed);
  // Every requested byte is written, so under AddressSanitizer a chunk that is too short shows up
  // at once.
  std::memset(MemoryContextAlloc(context, 100), 1, 100);
  std::memset(MemoryContextAllocZero(context, 1), 1, 1);
  MemoryContextSwitchTo(old);
  // Reset frees what is left, children included; the context stays usable.
  MemoryContext child = AllocSetContextCreateInternal(context, "child", ALLOCSET_DEFAULT_SIZES);
  MemoryContextAlloc(child, 8);
  MemoryContextReset(context);
  std::memset(MemoryContextAlloc(context, 16), 2, 16);
  MemoryContextDelete(context);
}

TEST_F(Memory, OversizedRequestRaisesError) {
  // The cast comes before the shift because 1 << 31 does not fit a 32-bit int; as Size it is
  // 2147483648, the number in the message.
  auto error = testing::catch_error([] { palloc(static_cast<Size>(1) << 31); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "invalid memory alloc request size 2147483648");
}

#if defined(__SANITIZE_ADDRESS__)
TEST_F(Memory, UseAfterResetIsCaughtBySanitizer) {
  EXPECT_DEATH(
      {
        MemoryContext context = AllocSetContextCreateInternal(TopMemoryContext, "c", ALLOCSET_DEFAULT_SIZES);
        auto* bytes = static_cast<volatile char*>(MemoryContextAlloc(context, 8));
        MemoryContextReset(context);
        bytes[0] = 1;
      },
      "heap-use-after-free");
}
#endif

}  // namespace
}  // namespace hostsim
