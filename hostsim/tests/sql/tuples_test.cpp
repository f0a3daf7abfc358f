/*
 * Builds rows with heap_form_tuple and reads them back with deform_row, comparing the rendered
 * text of each value. A tuple descriptor made from the column list drives both directions, so the
 * tests also cover a descriptor that does not fit the row and one that is too wide. Failures
 * arrive as host ERRORs and are caught by catch_error.
 */
#include <gtest/gtest.h>

#include <vector>

#include "host/memory.h"
#include "host/tuple.h"
#include "sql/tuples.hpp"
#include "sql/types.hpp"
#include "sql/varlena.hpp"
#include "testing/in_process.hpp"

namespace hostsim::sql {
namespace {

class TuplesTest : public ::testing::Test {
 protected:
  void SetUp() override { hostsim::testing::init_process(); }
};

TEST_F(TuplesTest, RowReadsBackWithNullsTextsOfEveryFormAndFixedWidthValues) {
  // Text of varying length stands before fixed-width columns, and a one-byte boolean before an
  // int4, so reading back only works if the padding between values is skipped just as it was
  // written.
  const std::vector<Column> columns{{"a", kTextOid}, {"b", kBoolOid}, {"c", kInt4Oid},
                                    {"d", kTextOid}, {"e", kInt8Oid}, {"f", kTextOid}};
  TupleDesc desc = make_tuple_desc(columns);
  varlena* texts[] = {make_varlena("plain", VarlenaForm::Plain), make_varlena("s", VarlenaForm::Short),
                      make_varlena("zip", VarlenaForm::Compressed)};
  // 1 << 40 is 1099511627776, which needs more than 32 bits and so shows an int8 cut short on the
  // way.
  const Datum values[] = {PointerGetDatum(texts[0]), BoolGetDatum(true), Int32GetDatum(-7),
                          PointerGetDatum(texts[1]), static_cast<Datum>(1) << 40, PointerGetDatum(texts[2])};
  // The second pass makes only column c null. A null takes no room in the row, so d, e and f must
  // still be found at their shifted places.
  for (bool with_null : {false, true}) {
    const bool nulls[] = {false, false, with_null, false, false, false};
    HeapTuple tuple = heap_form_tuple(desc, values, nulls);
    const auto row = deform_row(desc, reinterpret_cast<HeapTupleHeader>(HeapTupleHeaderGetDatum(tuple->t_data)));
    ASSERT_EQ(row.size(), 6u);
    EXPECT_EQ(render_value(kTextOid, *row[0]), "plain");
    EXPECT_EQ(render_value(kBoolOid, *row[1]), "t");
    if (with_null) {
      // A null column comes back as an empty optional, so it must not be dereferenced.
      EXPECT_FALSE(row[2]);
    } else {
      EXPECT_EQ(render_value(kInt4Oid, *row[2]), "-7");
    }
    EXPECT_EQ(render_value(kTextOid, *row[3]), "s");
    EXPECT_EQ(render_value(kInt8Oid, *row[4]), "1099511627776");
    EXPECT_EQ(render_value(kTextOid, *row[5]), "zip");
  }
}

TEST_F(TuplesTest, RowIsACopyThatOutlivesItsValues) {
  const std::vector<Column> columns{{"a", kTextOid}};
  TupleDesc desc = make_tuple_desc(columns);
  varlena* value = make_varlena("kept", VarlenaForm::Plain);
  const Datum values[] = {PointerGetDatum(value)};
  const bool nulls[] = {false};
  HeapTuple tuple = heap_form_tuple(desc, values, nulls);
  // The source value is freed before the row is read, so "kept" has to come from bytes the tuple
  // holds itself.
  pfree(value);
  EXPECT_EQ(render_value(kTextOid, *deform_row(desc, tuple->t_data)[0]), "kept");
}

TEST_F(TuplesTest, RowOfAnotherWidthThanTheDeclaredOneIsRefused) {
  const std::vector<Column> two{{"a", kBoolOid}, {"b", kBoolOid}};
  const std::vector<Column> three{{"a", kBoolOid}, {"b", kBoolOid}, {"c", kBoolOid}};
  const Datum values[] = {0, 0};
  const bool nulls[] = {false, false};
  // The tuple is formed with two columns and then read with a three-column descriptor. The
  // mismatch must raise an ERROR instead of reading a third value that was not stored.
  HeapTuple tuple = heap_form_tuple(make_tuple_desc(two), values, nulls);
  const auto error = hostsim::testing::catch_error([&] { deform_row(make_tuple_desc(three), tuple->t_data); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "function return row and query-specified return row do not match");
}

TEST_F(TuplesTest, MoreThan1664ColumnsAreRefused) {
  // The two sizes sit on either side of the limit: 1664 columns still form a tuple, one more does
  // not.
  for (int natts : {1664, 1665}) {
    std::vector<Column> columns(static_cast<size_t>(natts), Column{"c", kBoolOid});
    TupleDesc desc = make_tuple_desc(columns);
    std::vector<Datum> values(columns.size(), 0);
    // The trailing parentheses set every flag to false. A std::vector<bool> would not do, since it
    // packs its elements and has no bool array to pass.
    std::unique_ptr<bool[]> nulls(new bool[columns.size()]());
    const auto error = hostsim::testing::catch_error([&] { heap_form_tuple(desc, values.data(), nulls.get()); });
    if (natts == 1664) {
      EXPECT_FALSE(error);
    } else {
      ASSERT_TRUE(error);
      // 54011 is the SQLSTATE for too many columns.
      EXPECT_EQ(error->sqlstate, "54011");
      EXPECT_EQ(error->message, "number of columns (1665) exceeds limit (1664)");
    }
  }
}

}  // namespace
}  // namespace hostsim::sql
