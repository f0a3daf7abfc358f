// The buddy allocator: initialisation with fuzzed region sizes, offsets and block sizes, then a
// sequence of allocations and frees checked against a model that tracks each minimal block.
// Blocks never overlap, the allocator never touches what it handed out, and once everything is
// freed the arena is one free block again.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "norv/allocators/buddy.hpp"
#include "norv/fuzz/expect.hpp"

using norv::fuzz::expect;
using norv::buddy::BuddyAllocator;

namespace {

// The region is filled with this byte before initialisation, so a byte that still holds it
// afterwards was not written. It differs from 0 and 3, the node values checked later.
constexpr std::uint8_t kMarker = 0xAB;
// The tree nodes start at this offset. Before them lie the 8-byte free count, the lock byte at
// offset 8 and seven unused bytes.
constexpr std::uint64_t kHeaderBytes = 16;
constexpr std::size_t kMaxOperations = 64;

// Dividing first avoids the overflow that `value + multiple - 1` could have; the result is empty
// when the rounded value does not fit in 64 bits. For 17 and 8 this gives 2 + 1 blocks, so 24.
// `multiple` must not be zero.
std::optional<std::uint64_t> round_up(std::uint64_t value, std::uint64_t multiple) {
  const std::uint64_t blocks = value / multiple + (value % multiple != 0);
  if (blocks > UINT64_MAX / multiple) return std::nullopt;
  return blocks * multiple;
}

// The tree depth that leaves least of the region unused (the smaller on a tie), by trying each:
// data area of minimal_block << levels, after a header and 2^(levels+1) - 1 node bytes padded
// to whole blocks.
std::optional<std::uint8_t> model_levels(std::uint64_t total, std::uint64_t minimal_block) {
  std::optional<std::uint8_t> best;
  std::uint64_t best_waste = 0;
  // The bound keeps `2 << levels` within 64 bits: at 62 it is 2^63, and at 63 the bit would be
  // shifted out.
  for (unsigned levels = 0; levels < 63; ++levels) {
    // A shift beyond the leading zeros would lose the block's top bit, and deeper trees would lose
    // it too, so the search ends here.
    if (std::countl_zero(minimal_block) < static_cast<int>(levels)) break;
    const std::uint64_t data = minimal_block << levels;
    const auto metadata = round_up((std::uint64_t{2} << levels) - 1 + kHeaderBytes, minimal_block);
    // The metadata is compared first so that the subtraction cannot wrap below zero.
    if (!metadata || *metadata > total || data > total - *metadata) continue;
    const std::uint64_t waste = total - *metadata - data;
    // With 64 bytes and 8-byte blocks, depths 0, 1 and 2 each need 24 bytes of metadata and waste
    // 32, 24 and 8 bytes. Depth 3 needs 32 + 64 bytes and does not fit, so the answer is 2.
    if (!best || waste < best_waste) {
      best = static_cast<std::uint8_t>(levels);
      best_waste = waste;
    }
  }
  return best;
}

bool model_accepts(std::uintptr_t begin, std::uint64_t total, std::uint64_t minimal_block) {
  // Zero has to be turned away before the next line divides by it.
  if (minimal_block == 0 || !std::has_single_bit(minimal_block) || minimal_block >= total) return false;
  if (begin % minimal_block != 0 || begin % 8 != 0) return false;
  // 17 bytes are the header and a single node, the least metadata a tree can have. The dereference
  // holds because the block is already known to be smaller than the region.
  if (*round_up(17, minimal_block) > total) return false;
  return model_levels(total, minimal_block).has_value();
}

// `offset` counts from the start of the data area, `size` is the whole block after rounding and
// `asked` is the request. `tag` is the byte the block is filled with.
struct Live {
  std::uint64_t offset, size, asked;
  std::uint8_t tag;
};

// Which minimal blocks of the data area are handed out.
class Model {
 public:
  Model(std::uint64_t minimal_block, std::uint8_t levels)
      : minimal_block_(minimal_block), levels_(levels), used_(std::size_t{1} << levels, false) {}

  // The first block of the smallest order that holds `size` whose address is aligned and
  // whose minimal blocks are all free.
  std::optional<Live> allocate(std::uintptr_t data, std::uint64_t alignment, std::uint64_t size) {
    // A request for zero bytes still takes one minimal block.
    const std::uint64_t blocks = std::max<std::uint64_t>(1, size / minimal_block_ + (size % minimal_block_ != 0));
    if (blocks > (std::uint64_t{1} << levels_)) return std::nullopt;
    // Three minimal blocks take a span of four. Stepping by the span below then visits only
    // positions where a tree node of that order begins, and the last one ends exactly at the end
    // of the data area.
    const std::uint64_t span = std::bit_ceil(blocks);
    for (std::uint64_t first = 0; first < used_.size(); first += span) {
      // Alignment is judged on the real address, not the offset, because the data area itself may
      // start at a poorly aligned address.
      if ((data + first * minimal_block_) % alignment != 0) continue;
      if (std::any_of(used_.begin() + first, used_.begin() + first + span, [](bool u) { return u; })) continue;
      std::fill(used_.begin() + first, used_.begin() + first + span, true);
      return Live{first * minimal_block_, span * minimal_block_, size, 0};
    }
    return std::nullopt;
  }

  void free(const Live& live) {
    const std::uint64_t first = live.offset / minimal_block_;
    // The span is cleared by the block's rounded size, the same number of flags that `allocate`
    // set.
    std::fill(used_.begin() + first, used_.begin() + first + live.size / minimal_block_, false);
  }

 private:
  std::uint64_t minimal_block_;
  std::uint8_t levels_;
  std::vector<bool> used_;
};

void expect_block_intact(const std::byte* data, const Live& live) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data) + live.offset;
  // The whole block is compared, including the bytes beyond the size asked for, since the caller
  // was given all of them.
  expect(std::all_of(bytes, bytes + live.size, [&](std::uint8_t b) { return b == live.tag; }),
         "a handed-out block is left alone");
}

// Applies each operation to both the allocator and the model and compares them at once, so a
// difference shows at the step that caused it. The allocator must be fresh, because the model
// starts with everything free.
void run_operations(FuzzedDataProvider& input, BuddyAllocator& buddy) {
  const auto data = reinterpret_cast<std::uintptr_t>(buddy.data_begin());
  Model model(buddy.minimal_block(), buddy.levels());
  std::vector<Live> live;
  std::uint64_t handed_out = 0;
  std::uint8_t next_tag = 1;
  for (std::size_t op = 0; op < kMaxOperations && input.remaining_bytes() > 0; ++op) {
    // With nothing live there is no block to free, and `live.size() - 1` below would wrap.
    if (live.empty() || input.ConsumeBool()) {
      const std::uint64_t alignment = std::uint64_t{1} << input.ConsumeIntegralInRange(0, 14);
      // The range runs one minimal block past the data area so that requests too large to serve
      // also occur.
      const auto size = input.ConsumeIntegralInRange<std::uint64_t>(0, buddy.data_size() + buddy.minimal_block());
      auto expected = model.allocate(data, alignment, size);
      auto got = buddy.allocate(alignment, size);
      expect(got.has_value() == expected.has_value(), "served exactly when an aligned free block exists");
      if (!got) continue;
      expect(got.value().ptr == buddy.data_begin() + expected->offset, "the first aligned free block");
      expect(got.value().size == expected->size, "block size");
      // Setting the low bit keeps the tag from being zero, even after the counter wraps: 255 stays
      // 255, then 0 becomes 1.
      expected->tag = next_tag++ | 1;
      std::memset(got.value().ptr, expected->tag, got.value().size);
      live.push_back(*expected);
      handed_out += expected->size;
    } else {
      const std::size_t which = input.ConsumeIntegralInRange<std::size_t>(0, live.size() - 1);
      // Copied out because `erase` moves the later elements into this place.
      const Live freed = live[which];
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(which));
      expect_block_intact(buddy.data_begin(), freed);
      // Either the size asked for or the block's size finds the block.
      const std::uint64_t size = input.ConsumeBool() ? freed.asked : freed.size;
      // The alignment passed is 1 even if the block was asked for with a larger one, so finding it
      // rests on the pointer and the size.
      buddy.deallocate(const_cast<std::byte*>(buddy.data_begin()) + freed.offset, 1, size);
      model.free(freed);
      handed_out -= freed.size;
    }
    expect(buddy.free_bytes() == buddy.data_size() - handed_out, "free bytes");
  }
  for (const Live& l : live) {
    expect_block_intact(buddy.data_begin(), l);
    buddy.deallocate(const_cast<std::byte*>(buddy.data_begin()) + l.offset, 1, l.size);
  }
  expect(buddy.free_bytes() == buddy.data_size(), "everything freed");
  // Only the root can serve a request for the whole data area, so this fails if any split was left
  // unmerged.
  auto whole = buddy.allocate(1, buddy.data_size());
  expect(whole.has_value() && whole.value().ptr == buddy.data_begin(), "the arena is one free block again");
  // Given back so that the caller can compare the tree with its first state.
  buddy.deallocate(whole.value().ptr, 1, whole.value().size);
}

// The room to add to a capacity for the metadata: the metadata of the deepest tree whose data
// area fits in the capacity, in whole blocks. For an arena's sizes it makes a region whose data
// area is the largest power-of-two number of blocks within the capacity.
void check_additional_space(FuzzedDataProvider& input) {
  const auto minimal_block = input.ConsumeIntegralInRange<std::uint64_t>(1, 5000);
  const auto capacity = input.ConsumeIntegralInRange<std::uint64_t>(0, 64 * 1024);
  const std::uint64_t blocks = capacity / minimal_block;
  // Twice the largest power of two is one more than the node count, hence the `- 1` below. A
  // capacity of 100 with 8-byte blocks has 12 blocks, so 16 here, and 31 bytes round up to 32. No
  // block at all leaves just the header.
  const std::uint64_t deepest = blocks == 0 ? 1 : std::bit_floor(blocks) * 2;
  const std::uint64_t room = BuddyAllocator::additional_space(capacity, minimal_block);
  expect(room == *round_up(deepest + kHeaderBytes - 1, minimal_block), "additional space");
  if (!std::has_single_bit(minimal_block) || capacity < minimal_block || capacity % minimal_block != 0) return;

  const std::uint64_t total = capacity + room;
  // `aligned_alloc` wants a size that is a multiple of the alignment. 4096 is also the largest
  // power of two in the block range, so the start suits each block size that gets here.
  auto* region = static_cast<std::uint8_t*>(std::aligned_alloc(4096, (total + 4095) / 4096 * 4096));
  auto buddy = BuddyAllocator::initialize(region, total, minimal_block);
  expect(buddy.has_value(), "an arena's region is accepted");
  expect(buddy.value().data_size() == std::bit_floor(blocks) * minimal_block, "the largest power of two that fits");
  std::free(region);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider input(bytes, size);
  if (input.ConsumeIntegralInRange(0, 3) == 0) {
    check_additional_space(input);
    return 0;
  }
  const auto total = input.ConsumeIntegralInRange<std::uint64_t>(0, 64 * 1024);
  // Half the inputs draw a power of two; the others draw from a range that includes zero and many
  // sizes to be refused.
  const std::uint64_t minimal_block = input.ConsumeBool() ? std::uint64_t{1} << input.ConsumeIntegralInRange(0, 12)
                                                          : input.ConsumeIntegralInRange<std::uint64_t>(0, 5000);
  // A non-zero offset moves the start off its page boundary, which reaches the alignment refusals.
  const auto offset = input.ConsumeBool() ? 0 : input.ConsumeIntegralInRange<std::uint64_t>(0, 64);

  // One page more than needed, so there are always marker bytes after the region that would show a
  // write past its end.
  const std::uint64_t length = (offset + total + 4095) / 4096 * 4096 + 4096;
  auto* region = static_cast<std::uint8_t*>(std::aligned_alloc(4096, length));
  std::memset(region, kMarker, length);
  std::uint8_t* begin = region + offset;

  auto buddy = BuddyAllocator::initialize(begin, total, minimal_block);
  const bool accepted = model_accepts(reinterpret_cast<std::uintptr_t>(begin), total, minimal_block);
  expect(buddy.has_value() == accepted, "accepted exactly the regions that hold a tree");
  if (!buddy) {
    expect(std::all_of(region, region + length, [](std::uint8_t b) { return b == kMarker; }),
           "a refused region is not written");
    std::free(region);
    return 0;
  }

  const std::uint8_t levels = buddy.value().levels();
  expect(levels == *model_levels(total, minimal_block), "least waste");
  const std::uint64_t data_size = minimal_block << levels;
  const std::uint64_t nodes = (std::uint64_t{2} << levels) - 1;
  const auto data_offset = static_cast<std::uint64_t>(buddy.value().data_begin() - reinterpret_cast<std::byte*>(begin));
  expect(buddy.value().data_size() == data_size && buddy.value().free_bytes() == data_size, "data area size");
  expect(data_offset >= kHeaderBytes + nodes && data_offset + data_size <= total, "data area inside, after the nodes");
  expect(reinterpret_cast<std::uintptr_t>(buddy.value().data_begin()) % minimal_block == 0, "data area aligned");
  // With 64 bytes and 8-byte blocks, the nodes end at 23 and the 32-byte data area fills 32 to 64.
  // Unused bytes therefore sit between nodes and data, and less than one block may remain at the
  // end.
  expect(total - data_offset - data_size < minimal_block, "slack goes before the data area");

  std::uint64_t free_count = 0;
  std::memcpy(&free_count, begin, 8);
  expect(free_count == data_size && begin[8] == 0, "free-byte count and lock byte");
  expect(std::all_of(begin + 9, begin + kHeaderBytes, [](std::uint8_t b) { return b == kMarker; }),
         "the header's unused bytes are not written");
  expect(begin[kHeaderBytes] == 0 && std::all_of(begin + kHeaderBytes + 1, begin + kHeaderBytes + nodes,
                                                  [](std::uint8_t b) { return b == 3; }),
         "root free, every other node inside it");
  // Runs to the end of the allocation, past `total`, so writes beyond the region are caught as
  // well.
  expect(std::all_of(begin + kHeaderBytes + nodes, region + length, [](std::uint8_t b) { return b == kMarker; }),
         "padding and data area are not written");

  run_operations(input, buddy.value());
  // Only the nodes are compared this time, as the data area now holds the tags written during the
  // run.
  expect(begin[kHeaderBytes] == 0 && std::all_of(begin + kHeaderBytes + 1, begin + kHeaderBytes + nodes,
                                                  [](std::uint8_t b) { return b == 3; }),
         "the tree is back in its first state");
  std::free(region);
  return 0;
}
