/*
 * Checks the byte layout of text values in their plain, short and compressed forms, and what
 * pg_detoast_datum does with each. Values are built by make_varlena or, for malformed headers,
 * byte by byte, and read back through varlena_data and varlena_total_size. The low bits of the
 * first byte tell the forms apart, and the size stored beside them counts the header too.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "host/fmgr.h"
#include "host/memory.h"
#include "sql/varlena.hpp"
#include "testing/in_process.hpp"

namespace hostsim::sql {
namespace {

class VarlenaTest : public ::testing::Test {
 protected:
  void SetUp() override { hostsim::testing::init_process(); }
};

uint8 first_byte(const varlena* v) { return *reinterpret_cast<const uint8*>(v); }

TEST_F(VarlenaTest, HeaderFormsCarryTheirSizeAsTheHostEncodesIt) {
  // Three bytes of data and a four-byte header make 7, stored shifted left by two, so the header
  // reads 28 and its two low bits stay 0.
  varlena* plain = make_varlena("abc", VarlenaForm::Plain);
  uint32 header;
  std::memcpy(&header, plain, 4);
  EXPECT_EQ(header, 7u << 2);

  // The one-byte header counts itself, giving a total of 4; shifted by one with the low bit set,
  // that is 9.
  varlena* short_form = make_varlena("abc", VarlenaForm::Short);
  EXPECT_EQ(first_byte(short_form), (4 << 1) | 1);

  varlena* compressed = make_varlena("abc", VarlenaForm::Compressed);
  EXPECT_EQ(first_byte(compressed) & 0x03, 0x02);

  for (varlena* v : {plain, short_form, compressed}) EXPECT_EQ(varlena_data(v), "abc");
}

TEST_F(VarlenaTest, DetoastKeepsAPlainValueAndCopiesTheOthers) {
  varlena* plain = make_varlena("text", VarlenaForm::Plain);
  // Getting the same pointer back means nothing was allocated, so the result must not be freed as
  // if it were a copy.
  EXPECT_EQ(pg_detoast_datum(plain), plain);

  varlena* short_form = make_varlena("text", VarlenaForm::Short);
  varlena* expanded = pg_detoast_datum(short_form);
  ASSERT_NE(expanded, short_form);
  // Two zero low bits show that the copy has the plain four-byte header.
  EXPECT_EQ(first_byte(expanded) & 0x03, 0x00);
  EXPECT_EQ(varlena_data(expanded), "text");

  // A compressed value stays compressed, so that a module's refusal of it can be tested.
  varlena* compressed = make_varlena("text", VarlenaForm::Compressed);
  varlena* copy = pg_detoast_datum(compressed);
  ASSERT_NE(copy, compressed);
  EXPECT_TRUE(varlena_is_compressed(copy));
  EXPECT_EQ(varlena_data(copy), "text");
}

TEST_F(VarlenaTest, EmptyAndBinaryTextsKeepEveryByte) {
  // An empty short value is its header alone.
  EXPECT_EQ(varlena_total_size(make_varlena("", VarlenaForm::Short)), 1u);
  // The length is given because the text holds a zero byte, at which a plain C string would end.
  const std::string binary("a\0\xff", 3);
  EXPECT_EQ(varlena_data(make_varlena(binary, VarlenaForm::Plain)), binary);
}

TEST_F(VarlenaTest, ShortFormHoldsAtMost126Bytes) {
  // Seven bits hold the total, header included, so 127 is the largest: 126 bytes of data fit and
  // 127 would need 128.
  EXPECT_EQ(varlena_data(make_varlena(std::string(126, 'x'), VarlenaForm::Short)).size(), 126u);
  const std::string too_long(127, 'x');  // outside the body, which the ERROR leaves by a long jump
  const auto error = hostsim::testing::catch_error([&] { make_varlena(too_long, VarlenaForm::Short); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "a short varlena holds at most 126 bytes, not 127");
}

TEST_F(VarlenaTest, DetoastRefusesATotalBelowTheHeaderSize) {
  // The external form (0x01) in three bytes, and compressed headers claiming 0 and 3 bytes.
  const std::string values[] = {std::string("\x01\x12\x00", 3), std::string("\x02\x00\x00\x00", 4),
                                std::string("\x0E\x00\x00\x00", 4)};
  // The sizes come from the headers: 0x01 shifted right by one and 0x02 by two both give 0, while
  // 0x0E is 14, and 14 shifted by two gives 3.
  const std::string messages[] = {"invalid varlena: total size 0 is below its 1-byte header",
                                  "invalid varlena: total size 0 is below its 4-byte header",
                                  "invalid varlena: total size 3 is below its 4-byte header"};
  for (int i = 0; i < 3; ++i) {
    // The bytes are copied into palloc memory, which is aligned for a four-byte header, as string
    // storage need not be. The value is freed here because the ERROR leaves it allocated.
    auto* value = static_cast<varlena*>(palloc(values[i].size()));
    std::memcpy(value, values[i].data(), values[i].size());
    const auto error = hostsim::testing::catch_error([&] { pg_detoast_datum(value); });
    ASSERT_TRUE(error) << i;
    EXPECT_EQ(error->message, messages[i]);
    pfree(value);
  }
}

TEST_F(VarlenaTest, CStringBecomesAPlainTextOfItsLength) {
  // The length is passed in, not measured: 10 bytes and a four-byte header give the total of 14.
  text* t = cstring_to_text_with_len("use events", 10);
  EXPECT_EQ(varlena_total_size(t), 14u);
  EXPECT_EQ(pg_detoast_datum(t), t);
  EXPECT_EQ(varlena_data(t), "use events");
}

}  // namespace
}  // namespace hostsim::sql
