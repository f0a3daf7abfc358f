#include "byte_search.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace norv::buddy {
namespace {

// Lengths around the 16-byte chunks, with the hit at every position, catch chunk and tail slips.
TEST(FindEitherByte, FindsTheFirstOfEitherValueAtAnyPosition) {
  for (std::size_t length = 0; length <= 40; ++length) {
    std::vector<std::uint8_t> bytes(length, 0x83);
    EXPECT_EQ(find_either_byte(bytes.data(), length, 0, 3), length);
    for (std::size_t hit = 0; hit < length; ++hit) {
      for (std::uint8_t value : {std::uint8_t{0}, std::uint8_t{3}}) {
        bytes.assign(length, 0x83);
        bytes[hit] = value;
        if (hit + 1 < length) bytes[length - 1] = 3 - value;
        EXPECT_EQ(find_either_byte(bytes.data(), length, 0, 3), hit) << length << " " << hit;
      }
    }
  }
}

}  // namespace
}  // namespace norv::buddy
