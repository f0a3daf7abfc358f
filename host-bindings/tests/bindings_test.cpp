/*
 * Exercises the host bindings inside one process against the simulated host. The fixture prepares
 * that host before each test, and hand-built call records and tuple descriptors stand in for what
 * a server would pass. The tests cover argument reading, tuple building, memory contexts and the
 * data directory, with error texts compared in full. Tests that change host globals such as the
 * current context or DataDir put them back at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include "host/host.h"
#include "norv/core/failure.hpp"
#include "norv/host_bindings/fmgr.hpp"
#include "norv/host_bindings/function_call_info.hpp"
#include "norv/host_bindings/palloc.hpp"
#include "norv/host_bindings/std.hpp"
#include "norv/host_bindings/tuple.hpp"
#include "sql/varlena.hpp"
#include "testing/in_process.hpp"

namespace norv::bindings {
namespace {

using hostsim::sql::VarlenaForm;

class Bindings : public ::testing::Test {
 protected:
  void SetUp() override { hostsim::testing::init_process(); }
};

// A call of `count` arguments; the host's record ends in a flexible array.
struct FakeCall {
  // The record always has room for four arguments, so `count` and the indexes given to set must
  // stay within that. With `described` false the record has no function info, and strictness can't
  // be looked up.
  explicit FakeCall(short count, bool strict, bool described = true) {
    // Zeroed memory means that an argument never set reads as a non-null zero Datum.
    fcinfo = static_cast<FunctionCallInfo>(std::calloc(1, sizeof(FunctionCallInfoBaseData) + 4 * sizeof(NullableDatum)));
    flinfo.fn_strict = strict;
    fcinfo->flinfo = described ? &flinfo : nullptr;
    fcinfo->nargs = count;
  }
  ~FakeCall() { std::free(fcinfo); }
  void set(int i, std::string_view bytes, VarlenaForm form = VarlenaForm::Plain) {
    fcinfo->args[i] = {PointerGetDatum(hostsim::sql::make_varlena(bytes, form)), false};
  }
  void set_null(int i) { fcinfo->args[i] = {0, true}; }

  FmgrInfo flinfo{};
  FunctionCallInfo fcinfo;
};

// Expects a non-null record, since the result of create is unwrapped unchecked; the error under
// test must come from reading the argument.
std::string error_text(FunctionCallInfo fcinfo, std::size_t position) {
  auto arg = NVFunctionCallInfo::create(fcinfo).value().getarg_string_utf8(position);
  return arg ? "no error" : render_with_causes(arg.error());
}

TEST_F(Bindings, ArgumentsAreReadInPlaceOrFromTheHostsCopy) {
  FakeCall call(2, false);
  call.set(0, "");
  call.set(1, "abc", VarlenaForm::Short);
  auto info = NVFunctionCallInfo::create(call.fcinfo).value();
  auto empty = info.getarg_string_utf8(0);
  // The first test is for an error and the second for SQL NULL; an empty string must be neither.
  ASSERT_TRUE(empty && empty.value());
  EXPECT_EQ(empty.value()->bytes(), "");
  // The plain form is viewed where it lies, while the short form below goes through a copy that
  // the result owns.
  EXPECT_FALSE(empty.value()->is_owned());
  auto short_form = info.getarg_bytes(1);
  ASSERT_TRUE(short_form && short_form.value());
  EXPECT_EQ(short_form.value()->bytes(), "abc");
  EXPECT_TRUE(short_form.value()->is_owned());
}

TEST_F(Bindings, NullArgumentsFollowStrictness) {
  FakeCall lenient(1, false);
  lenient.set_null(0);
  EXPECT_FALSE(NVFunctionCallInfo::create(lenient.fcinfo).value().getarg_bytes(0).value());
  // Marked strict, but without function info to say so, so NULL is still accepted as an absent
  // value.
  FakeCall undescribed(1, true, false);
  undescribed.set_null(0);
  EXPECT_FALSE(NVFunctionCallInfo::create(undescribed.fcinfo).value().getarg_bytes(0).value());
  FakeCall strict(1, true);
  strict.set_null(0);
  // A strict function should never be called with NULL, so here it is an error and not an absent
  // value.
  EXPECT_EQ(error_text(strict.fcinfo, 0), "Argument 0 value is NULL.");
}

TEST_F(Bindings, ArgumentErrorsCarryTheirMessagesAndCauses) {
  FakeCall call(1, false);
  call.set(0, "ok");
  // Positions count from zero, so with one argument position 1 is already too large.
  EXPECT_EQ(error_text(call.fcinfo, 1),
            "The argument position is too large. Argument position: 1. Max position: 1.");
  // The largest position must be refused as well, without wrapping or turning negative on the way.
  EXPECT_EQ(error_text(call.fcinfo, SIZE_MAX),
            "The argument position is too large. Argument position: 18446744073709551615. Max position: 1.");
  // The record is changed in place. create still succeeds, and the bad count shows up when an
  // argument is read.
  call.fcinfo->nargs = -1;
  EXPECT_EQ(error_text(call.fcinfo, 0), "Negative number of arguments: -1.");
  call.fcinfo->nargs = 1;
  // 0xff can't occur in UTF-8, so the valid part ends after "ab", at index 2.
  call.set(0, "ab\xff");
  EXPECT_EQ(error_text(call.fcinfo, 0),
            "UTF-8 decoding error\nCaused by:\n  -> invalid utf-8 sequence of 1 bytes from index 2");
  call.set(0, "zzz", VarlenaForm::Compressed);
  EXPECT_EQ(error_text(call.fcinfo, 0), "Varlena error\nCaused by:\n  -> Invalid varlena type.");
  auto missing = NVFunctionCallInfo::create(nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Raw `FunctionCallInfo` pointer is NULL.");
}

// Builds the errors directly and needs no host, hence no fixture.
TEST(FunctionCallInfoError, MessagesOfTheVariantsNoOperationProduces) {
  EXPECT_EQ(FunctionCallInfoError::arg_is_incorrect(2, "Role", "role").message(),
            "Argument 2 value 'Role' is incorrect. Should be one of 'role'.");
  EXPECT_EQ(FunctionCallInfoError::fcall_meta_is_null().message(), "FunctionCallInfo meta is NULL.");
  EXPECT_EQ(FunctionCallInfoError::query_id_error("none").message(), "[QueryIdError] none");
  EXPECT_EQ(FunctionCallInfoError::convert_error(std::make_shared<IoError>(IoError::other("bad")), 3).message(),
            "Could not convert argument 3");
  EXPECT_EQ(FunctionCallInfoError::argument_number_overflow(1, 1).debug(),
            "ArgumentNumberOverflow { specified: 1, max: 1 }");
}

// A descriptor of `count` boolean attributes.
std::unique_ptr<TupleDescData, decltype(&std::free)> bool_descriptor(int count) {
  // The attributes follow the descriptor in the same allocation, so a single free releases
  // everything.
  auto* desc = static_cast<TupleDescData*>(std::calloc(1, sizeof(TupleDescData) + count * sizeof(TupleDescAttr)));
  desc->natts = count;
  desc->tdtypeid = RECORDOID;
  // A type modifier of -1 means that none was given.
  desc->tdtypmod = -1;
  for (int i = 0; i < count; ++i) desc->attrs[i].atttypid = BOOLOID;
  return {desc, &std::free};
}

TEST_F(Bindings, TupleMakeChecksLengthsThenTheColumnLimit) {
  auto two = bool_descriptor(2);
  auto three = bool_descriptor(3);
  const Datum values[2] = {BoolGetDatum(true), BoolGetDatum(false)};
  const bool one_null[1] = {false};
  const bool two_nulls[2] = {false, false};
  // The null flags are compared with the values before the descriptor is looked at, so this
  // mismatch is the one reported.
  EXPECT_EQ(tuple::Tuple(two.get()).make(values, one_null).error().message(),
            "Number of values 2 doesn't match the number of nulls 1");
  EXPECT_EQ(tuple::Tuple(three.get()).make(values, two_nulls).error().message(),
            "Number of values 2 doesn't match the number of attributes 3");
  EXPECT_TRUE(tuple::Tuple(two.get()).make(values, two_nulls));

  // The last count allowed and the first one refused.
  for (int count : {1664, 1665}) {
    auto wide = bool_descriptor(count);
    std::vector<Datum> many(static_cast<std::size_t>(count), BoolGetDatum(true));
    // A plain bool array is needed because std::vector<bool> packs its elements and can't be
    // viewed as a span of bool. The trailing parentheses set each flag to false.
    std::unique_ptr<bool[]> nulls(new bool[static_cast<std::size_t>(count)]());
    auto row = tuple::Tuple(wide.get()).make(many, std::span<const bool>(nulls.get(), many.size()));
    if (count == 1664) {
      EXPECT_TRUE(row);
    } else {
      EXPECT_EQ(row.error().message(), "Number of columns (1665) exceeds limit (1664)");
    }
  }
}

TEST_F(Bindings, TextDatumOfACString) {
  const Datum datum = to_palloced_text_datum("use events");
  EXPECT_EQ(hostsim::sql::varlena_data(static_cast<const varlena*>(DatumGetPointer(datum))), "use events");
  // 4 header bytes plus the 10 characters of the text; no terminating NUL is counted.
  EXPECT_EQ(hostsim::sql::varlena_total_size(static_cast<const varlena*>(DatumGetPointer(datum))), 14u);
}

TEST_F(Bindings, MemoryContextsOnlyOnTheMainThread) {
  auto allocator = palloc::MemoryContextAllocator::current();
  std::string failure;
  // Starts with a non-null pointer, so the check for an empty block passes only if allocate really
  // returned one.
  alloc::Block from_other_thread{reinterpret_cast<void*>(1), 0};
  std::thread([&] {
    try {
      // The failure has to be caught inside the thread, because an exception leaving a thread's
      // function ends the process.
      palloc::MemoryContextAllocator::current();
    } catch (const InternalFailure& f) {
      failure = f.text();
    }
    // This handle was made on the main thread, so the owner check, not its creation, is what turns
    // the request down.
    from_other_thread = allocator.allocate(alloc::Layout{16, 8});
    // The address is no real allocation and must never reach pfree.
    allocator.deallocate(reinterpret_cast<void*>(0x10), alloc::Layout{16, 8});  // ignored there
  }).join();
  EXPECT_NE(failure.find("Memory contexts must only be used from the main thread"), std::string::npos) << failure;
  EXPECT_FALSE(from_other_thread);

  alloc::Block block = allocator.allocate(alloc::Layout{32, 8});
  ASSERT_TRUE(block);
  allocator.deallocate(block.ptr, alloc::Layout{32, 8});
  // A 32-byte block practically never starts at a multiple of 1 GiB, so the alignment check gives
  // an empty block although the host did allocate.
  EXPECT_FALSE(allocator.allocate(alloc::Layout{32, std::uint64_t{1} << 30}));
}

TEST_F(Bindings, SetGlobalSwapsAndRestoresTheCurrentContext) {
  MemoryContext before = CurrentMemoryContext;
  MemoryContext other = AllocSetContextCreateInternal(TopMemoryContext, "other", ALLOCSET_DEFAULT_SIZES);
  auto previous = palloc::MemoryContextAllocator::with_context(other).set_global();
  EXPECT_EQ(CurrentMemoryContext, other);
  EXPECT_EQ(previous.context(), before);
  // set_global can be called only on an rvalue, hence the move. The handle it returns is dropped
  // because nothing needs to be switched back.
  std::move(previous).set_global();
  EXPECT_EQ(CurrentMemoryContext, before);
  // Allocates in `other` although `before` is current: the handle's own context decides.
  void* zeroed = palloc::MemoryContextAllocator::with_context(other).allocate(8, true);
  EXPECT_EQ(*static_cast<std::uint64_t*>(zeroed), 0u);
  // Frees the zeroed block too. The context must not be current when it is deleted, which the
  // switch back above ensures.
  MemoryContextDelete(other);
}

TEST_F(Bindings, DataDirectoryOrItsFallback) {
  char* saved = DataDir;
  DataDir = nullptr;
  EXPECT_EQ(get_data_dir(), "/tmp/norv/");
  // A writable array, because DataDir is a pointer to non-const char. It has to outlive the calls
  // that read it.
  char dir[] = "/srv/data/";
  DataDir = dir;
  // Comparing the native string shows that the trailing slash is kept as given.
  EXPECT_EQ(get_data_dir().native(), "/srv/data/");
  DataDir = saved;
}

}  // namespace
}  // namespace norv::bindings
