// What the bindings release and restore on their error paths.
#include <gtest/gtest.h>

#include <cstdlib>

#include "host/host.h"
#include "memory/memory.hpp"
#include "norv/host_bindings/elog.hpp"
#include "norv/host_bindings/function_call_info.hpp"
#include "norv/host_bindings/host_call.hpp"
#include "sql/catalog_state.hpp"
#include "sql/varlena.hpp"
#include "testing/in_process.hpp"

namespace norv::bindings {
namespace {

using hostsim::sql::VarlenaForm;

// Provides a one-argument call record and a memory context of its own, so that a test can count
// the chunks a call leaves behind and see which context is current afterwards.
class ErrorPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    hostsim::testing::init_process();
    context_ = AllocSetContextCreateInternal(TopMemoryContext, "call", ALLOCSET_DEFAULT_SIZES);
    // args is a flexible array, so room for its one element is added to the size. Zeroed memory
    // leaves the context and resultinfo nodes null.
    fcinfo_ = static_cast<FunctionCallInfo>(std::calloc(1, sizeof(FunctionCallInfoBaseData) + sizeof(NullableDatum)));
    fcinfo_->flinfo = &flinfo_;
    fcinfo_->nargs = 1;
  }
  void TearDown() override {
    // A test may end with context_ still current, and the current context must not be deleted.
    CurrentMemoryContext = TopMemoryContext;
    MemoryContextDelete(context_);
    std::free(fcinfo_);
  }
  void set_arg(std::string_view bytes, VarlenaForm form) {
    fcinfo_->args[0] = {PointerGetDatum(hostsim::sql::make_varlena(bytes, form)), false};
  }

  MemoryContext context_ = nullptr;
  FmgrInfo flinfo_{};
  FunctionCallInfo fcinfo_ = nullptr;
};

// Both values are copied by the host when detoasted; each copy must go again with the error.
TEST_F(ErrorPaths, DetoastedCopyIsReleasedWhenTheArgumentIsRefused) {
  struct Case {
    const char* name;
    std::string_view bytes;
    VarlenaForm form;
  };
  for (const Case& c : {Case{"compressed", "packed", VarlenaForm::Compressed},
                        Case{"short form, invalid UTF-8", "ab\xff", VarlenaForm::Short}}) {
    SCOPED_TRACE(c.name);
    MemoryContext previous = MemoryContextSwitchTo(context_);
    set_arg(c.bytes, c.form);
    // Counted after the argument is built, so that only what the call itself allocates can make a
    // difference.
    const std::size_t before = hostsim::memory_context_chunk_count(context_);
    // The wrapper and the result are temporaries that die at the end of this statement, so
    // whatever they release is gone before the second count.
    const bool refused = !NVFunctionCallInfo::create(fcinfo_).value().getarg_string_utf8(0);
    EXPECT_TRUE(refused);
    EXPECT_EQ(hostsim::memory_context_chunk_count(context_), before);
    MemoryContextSwitchTo(previous);
  }
}

TEST_F(ErrorPaths, PrepareTupleRestoresTheCallersContextOnItsErrors) {
  constexpr Oid kScalarFunction = 90001;
  hostsim::sql::working_catalog().functions[kScalarFunction] = hostsim::sql::FunctionRow{.name = "scalar"};
  MemoryContext multi_call = AllocSetContextCreateInternal(context_, "multi call", ALLOCSET_DEFAULT_SIZES);
  FuncCallContext call{};
  call.multi_call_memory_ctx = multi_call;
  // Differs from multi_call, so a switch that prepare_tuple did not undo would show in the checks
  // below.
  MemoryContextSwitchTo(context_);

  // The host's ERROR: the function is unknown to it.
  flinfo_.fn_oid = 90002;
  bool host_error = false;
  try {
    NVFunctionCallInfo::create(fcinfo_).value().prepare_tuple(&call);
  } catch (const HostErrorPending&) {
    host_error = true;
  }
  EXPECT_TRUE(host_error);
  EXPECT_EQ(CurrentMemoryContext, context_);
  // The caught exception leaves the host's error held; it is dropped here so that the second case
  // starts without one.
  forget_held_host_error();

  // Our own ERROR: the function returns no row.
  flinfo_.fn_oid = kScalarFunction;
  std::optional<elog::ErrorGuard> guard;
  try {
    NVFunctionCallInfo::create(fcinfo_).value().prepare_tuple(&call);
  } catch (elog::PreparedError& prepared) {
    guard = prepared.take_guard();
  }
  // Checked before finish(), since the context must be back once the exception has left
  // prepare_tuple, not only after the ERROR is raised.
  EXPECT_EQ(CurrentMemoryContext, context_);
  ASSERT_TRUE(guard);
  auto error = hostsim::testing::catch_error([&] { std::move(*guard).finish(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "function returning record called in context that cannot accept type record");
  // The catalog is shared state, so the added row is taken out again.
  hostsim::sql::working_catalog().functions.erase(kScalarFunction);
}

}  // namespace
}  // namespace norv::bindings
