/*
 * Checks the UTF-8 validator and its lossy counterpart, then the decoding of variable-length host
 * values. Those values are assembled by hand, header first, so no running host is needed. Decoding
 * gives either the data without its header or an error with a kind and a message.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "norv/host_bindings/utf8.hpp"
#include "norv/host_bindings/varlenas.hpp"

namespace norv::bindings {
namespace {

TEST(Utf8, ReportsTheFirstInvalidSequenceLikeTheStandardValidator) {
  struct Case {
    std::string bytes;
    std::string message;  // empty: valid
  };
  // The byte count covers the part that could still have begun a character. In a, e2, 82, x the
  // lead byte e2 asks for two more; 82 fits and x does not, so 2 bytes are invalid from index 1.
  // Without the x the input merely ends too soon and is called incomplete.
  const Case cases[] = {
      {"plain ascii", ""},
      {"é€𝄞", ""},
      {"ab\xff", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"a\xe2\x82", "incomplete utf-8 byte sequence from index 1"},
      {"a\xe2\x82x", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"\xf0\x9d\x84x", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // a surrogate
      {"\xc0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong
  };
  for (const Case& c : cases) {
    auto error = utf8::validate(c.bytes);
    EXPECT_EQ(error ? error->message() : "", c.message) << c.bytes;
  }
}

TEST(Utf8, LossyReplacesEachInvalidSubpart) {
  // The cut-off pair e2 82 gives one replacement character, not two. The literal is split after ff
  // because the b would otherwise be read as another hex digit.
  EXPECT_EQ(utf8::to_lossy("a\xff" "b\xe2\x82"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  EXPECT_EQ(utf8::to_lossy("/data/é"), "/data/é");
}

std::string four_byte_header(std::string_view data) {
  std::string value(4 + data.size(), '\0');
  // The length includes the header and sits above two flag bits that stay zero here: 10 data bytes
  // give 14 << 2 = 56.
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

  std::string one = std::string(1, static_cast<char>((4 << 1) | 1)) + "abc";
  auto short_data = varlenas::data_of(one.data());
  ASSERT_TRUE(short_data);
  EXPECT_EQ(*short_data, "abc");

  std::string empty = four_byte_header("");
  EXPECT_EQ(varlenas::data_of(empty.data()).value(), "");
}

TEST(Varlenas, RefusesCompressedAndExternalForms) {
  std::string compressed = four_byte_header("zzz");
  compressed[0] = static_cast<char>(compressed[0] | 0x02);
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
  // A failed allocation keeps its cause as a source, while null_pointer below has none.
  ASSERT_NE(allocation.source(), nullptr);
  EXPECT_EQ(allocation.source()->message(), "memory allocation failed");
  EXPECT_EQ(varlenas::Error::invalid_layout(3, 3).message(), "Unable to create layout with size 3, align 3");
  EXPECT_EQ(varlenas::Error::invalid_encoding_name("KOI9").message(), "Invalid encoding name of KOI9");
  EXPECT_EQ(varlenas::Error::null_pointer().source(), nullptr);
}

}  // namespace
}  // namespace norv::bindings
