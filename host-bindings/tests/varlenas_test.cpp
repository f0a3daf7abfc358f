/*
 * Decodes hand-built variable-length values and checks the error texts, without a running host.
 * Each value starts with its header, whose first byte tells data_of which form it has, and so
 * where the data begins and how its length is stored.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "norv/host_bindings/varlenas.hpp"

namespace norv::bindings {
namespace {

std::string four_byte_header(std::string_view data) {
  std::string value(4 + data.size(), '\0');
  const std::uint32_t header = static_cast<std::uint32_t>(value.size()) << 2;
  std::memcpy(value.data(), &header, 4);
  std::memcpy(value.data() + 4, data.data(), data.size());
  return value;
}

TEST(Varlenas, DecodesBothPlainHeaderForms) {
  std::string four = four_byte_header("use events");
  auto data = varlenas::data_of(four.data());
  ASSERT_TRUE(data);
  EXPECT_EQ(*data, "use events");

  // In the one-byte form the low bit is set and the length above it counts the header too: (4 <<
  // 1) | 1 is 9, for one header byte and three of data.
  std::string one = std::string(1, static_cast<char>((4 << 1) | 1)) + "abc";
  auto short_data = varlenas::data_of(one.data());
  ASSERT_TRUE(short_data);
  EXPECT_EQ(*short_data, "abc");

  std::string empty = four_byte_header("");
  EXPECT_EQ(varlenas::data_of(empty.data()).value(), "");
}

TEST(Varlenas, RefusesCompressedAndExternalForms) {
  std::string compressed = four_byte_header("zzz");
  // Only a flag bit changes: the first header byte for 7 bytes in total goes from 28 to 30, which
  // marks the value as compressed.
  compressed[0] = static_cast<char>(compressed[0] | 0x02);
  // 0x01 is the one-byte form with a length of zero, impossible for inline data since the header
  // counts itself; it marks an external value.
  const char external[] = {0x01, 0x12};
  for (const void* value : {static_cast<const void*>(compressed.data()), static_cast<const void*>(external)}) {
    auto data = varlenas::data_of(value);
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error().kind(), varlenas::Error::Kind::InvalidVarlenaType);
    EXPECT_EQ(data.error().message(), "Invalid varlena type.");
  }
}

TEST(Varlenas, MessagesAndCauses) {
  EXPECT_EQ(varlenas::Error::size_exceeds_acceptable(10, 5).message(),
            "The specified size of varlena('10') is greater than the allowed size('5').");
  auto allocation = varlenas::Error::allocation_failed({8, 4});
  EXPECT_EQ(allocation.message(), "Allocation of Layout { size: 8, align: 4 } failed");
  ASSERT_NE(allocation.source(), nullptr);
  EXPECT_EQ(allocation.source()->message(), "memory allocation failed");
  EXPECT_EQ(varlenas::Error::invalid_layout(3, 3).message(), "Unable to create layout with size 3, align 3");
  EXPECT_EQ(varlenas::Error::invalid_encoding_name("KOI9").message(), "Invalid encoding name of KOI9");
  EXPECT_EQ(varlenas::Error::null_pointer().source(), nullptr);
}

}  // namespace
}  // namespace norv::bindings
