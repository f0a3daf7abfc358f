/*
 * Exercises MemmapAlloc against the real mmap and munmap, covering a successful round trip and
 * three failures. Failures reach the caller as an empty block or not at all, so the tests install
 * a LogCapture first and judge the outcome by the level, order and exact text of the records.
 */
#include "norv/shmem_utils/memmap.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "norv/testing/child_process.hpp"
#include "log_capture.hpp"

namespace norv::shmem {
namespace {

using testing::LogCapture;

TEST(MemmapAlloc, MapsZeroedMemorySharedWithForkedChildren) {
  LogCapture capture;
  alloc::Layout layout{8192, 4096};
  alloc::Block block = MemmapAlloc{}.allocate_block(layout);
  ASSERT_TRUE(block);
  EXPECT_EQ(block.len, 8192u);
  auto* bytes = static_cast<std::uint8_t*>(block.ptr);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[8191], 0);

  // The child's store shows up in the parent only if the mapping is shared; with a private one,
  // copy-on-write would leave the parent's byte at 0.
  EXPECT_EQ(norv::testing::run_in_child([&] {
              bytes[8191] = 7;
              return 0;
            }),
            0);
  EXPECT_EQ(bytes[8191], 7);

  MemmapAlloc{}.deallocate_block(block.ptr, layout);
  ASSERT_EQ(LogCapture::records().size(), 2u);
  const auto& mapped = LogCapture::records()[0];
  EXPECT_EQ(mapped.level, log::Level::Trace);
  EXPECT_EQ(mapped.target, "shmem_utils::memmap");
  EXPECT_EQ(mapped.message,
            fmt::format("Mapped memory region at {} with layout Layout {{ size: 8192, align: 4096 }}", block.ptr));
  EXPECT_EQ(LogCapture::records()[1].message,
            fmt::format("Unmapped memory region at {} with layout Layout {{ size: 8192, align: 4096 }}", block.ptr));
}

TEST(MemmapAlloc, RefusedMappingIsRecordedAsAnError) {
  LogCapture capture;
  // mmap rejects a length of zero with EINVAL, which makes this a failure that needs no memory
  // pressure.
  EXPECT_FALSE(MemmapAlloc{}.allocate_block({0, 8}));
  ASSERT_EQ(LogCapture::records().size(), 1u);
  EXPECT_EQ(LogCapture::records()[0].level, log::Level::Error);
  EXPECT_EQ(LogCapture::records()[0].message, "mmap error: EINVAL: Invalid argument");
}

TEST(MemmapAlloc, MisalignedMappingIsRemovedAgain) {
  LogCapture capture;
  // 1 << 40 is 1099511627776, or 1 TiB. mmap promises only page alignment, so the address it picks
  // is practically never a multiple of this.
  constexpr std::uint64_t kAlignment = std::uint64_t{1} << 40;
  EXPECT_FALSE(MemmapAlloc{}.allocate_block({4096, kAlignment}));
  ASSERT_EQ(LogCapture::records().size(), 1u);
  EXPECT_EQ(LogCapture::records()[0].level, log::Level::Error);
  EXPECT_TRUE(LogCapture::records()[0].message.starts_with("Mmap returned unsuitably aligned memory at 0x"));
  EXPECT_TRUE(LogCapture::records()[0].message.ends_with(
      ", requested layout Layout { size: 4096, align: 1099511627776 }"));
}

TEST(MemmapAlloc, FailedUnmapIsRecordedAsAnError) {
  LogCapture capture;
  alloc::Block block = MemmapAlloc{}.allocate_block({4096, 8});
  ASSERT_TRUE(block);
  // munmap needs a page-aligned address, so one byte past the start fails with EINVAL and leaves
  // the mapping in place. That is why the block is still released with its real pointer at the
  // end.
  void* inside = static_cast<std::uint8_t*>(block.ptr) + 1;
  MemmapAlloc{}.deallocate_block(inside, {4096, 8});
  EXPECT_EQ(LogCapture::records().back().message,
            fmt::format("munmap at {}, layout Layout {{ size: 4096, align: 8 }} failed: EINVAL: Invalid argument",
                        inside));
  MemmapAlloc{}.deallocate_block(block.ptr, {4096, 8});
}

}  // namespace
}  // namespace norv::shmem
