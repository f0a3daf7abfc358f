/*
 * Tests the multi-call state and the result-type lookup that set-returning functions get from the
 * host. Each test builds the call records by hand instead of running SQL, so it can inspect
 * fn_extra and the memory contexts directly. init_MultiFuncCall creates the state,
 * per_MultiFuncCall hands it back, and end_MultiFuncCall or shut_down_multi_call releases it, with
 * live_multi_call_contexts as the leak counter. The result-type tests first put a row in the
 * working catalog, because the lookup goes by the function's oid.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "host/funcapi.h"
#include "memory/memory.hpp"
#include "sql/catalog_state.hpp"
#include "sql/funcapi.hpp"
#include "sql/types.hpp"
#include "testing/in_process.hpp"

namespace hostsim::sql {
namespace {

// A call's records as the host lays them out for a function of no arguments.
struct Call {
  FmgrInfo flinfo{};
  ReturnSetInfo rsinfo{};
  FunctionCallInfoBaseData fcinfo{};

  // The records point at each other inside this object, so a copied Call would still refer to the
  // original's members; build each one in place. With for_a_set false, resultinfo stays null,
  // which is how a caller that cannot take a set looks to the function.
  explicit Call(Oid fn_oid, bool for_a_set = true) {
    flinfo.fn_oid = fn_oid;
    flinfo.fn_mcxt = CurrentMemoryContext;
    rsinfo.type = T_ReturnSetInfo;
    rsinfo.allowedModes = SFRM_ValuePerCall;
    fcinfo.flinfo = &flinfo;
    fcinfo.resultinfo = for_a_set ? reinterpret_cast<Node*>(&rsinfo) : nullptr;
  }
};

Oid declare(FunctionRow row) {
  const Oid oid = new_object_id();
  working_catalog().functions[oid] = std::move(row);
  return oid;
}

class FuncapiTest : public ::testing::Test {
 protected:
  void SetUp() override { hostsim::testing::init_process(); }
};

TEST_F(FuncapiTest, MultiCallContextLivesFromFirstCallUntilTheEnd) {
  // Oid 0 has no FunctionRow behind it; the multi-call functions work without a catalog entry.
  Call call(0);
  FuncCallContext* first = init_MultiFuncCall(&call.fcinfo);
  EXPECT_EQ(first->call_cntr, 0u);
  // Being a child of fn_mcxt, the context goes away with its parent at the latest.
  EXPECT_EQ(memory_context_parent(first->multi_call_memory_ctx), call.flinfo.fn_mcxt);
  EXPECT_EQ(live_multi_call_contexts(), 1);
  first->user_fctx = MemoryContextAlloc(first->multi_call_memory_ctx, 64);
  EXPECT_EQ(per_MultiFuncCall(&call.fcinfo), first);

  end_MultiFuncCall(&call.fcinfo, first);
  EXPECT_EQ(call.flinfo.fn_extra, nullptr);
  EXPECT_EQ(live_multi_call_contexts(), 0);
}

TEST_F(FuncapiTest, HostReleasesAContextTheFunctionDidNotEnd) {
  Call call(0);
  init_MultiFuncCall(&call.fcinfo);
  shut_down_multi_call(&call.fcinfo);
  EXPECT_EQ(call.flinfo.fn_extra, nullptr);
  EXPECT_EQ(live_multi_call_contexts(), 0);
}

TEST_F(FuncapiTest, MultiCallOutsideASetOrTwiceIsRefused) {
  Call not_a_set(0, false);
  auto error = hostsim::testing::catch_error([&] { init_MultiFuncCall(&not_a_set.fcinfo); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "set-valued function called in context that cannot accept a set");

  Call twice(0);
  FuncCallContext* funcctx = init_MultiFuncCall(&twice.fcinfo);
  error = hostsim::testing::catch_error([&] { init_MultiFuncCall(&twice.fcinfo); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "init_MultiFuncCall cannot be called more than once");
  end_MultiFuncCall(&twice.fcinfo, funcctx);
}

TEST_F(FuncapiTest, ResultTypeFollowsTheDeclaration) {
  FunctionRow row;
  row.name = "rows";
  row.shape = ResultShape::Row;
  row.result_type = kRecordOid;
  row.columns = {{"name", kTextOid}, {"value", kBoolOid}};
  Call composite(declare(row));
  Oid type = 0;
  TupleDesc desc = nullptr;
  EXPECT_EQ(get_call_result_type(&composite.fcinfo, &type, &desc), TYPEFUNC_COMPOSITE);
  EXPECT_EQ(type, kRecordOid);
  ASSERT_NE(desc, nullptr);
  ASSERT_EQ(desc->natts, 2);
  EXPECT_STREQ(desc->attrs[0].attname.data, "name");
  EXPECT_EQ(desc->attrs[1].atttypid, kBoolOid);

  FunctionRow scalar;
  scalar.name = "texts";
  scalar.result_type = kTextOid;
  Call text_call(declare(scalar));
  // A bogus non-null pointer goes in, so the null check below proves that the scalar case writes
  // desc rather than leaving it alone.
  desc = reinterpret_cast<TupleDesc>(1);
  EXPECT_EQ(get_call_result_type(&text_call.fcinfo, &type, &desc), TYPEFUNC_SCALAR);
  EXPECT_EQ(type, kTextOid);
  EXPECT_EQ(desc, nullptr);

  FunctionRow record;
  record.name = "records";
  record.shape = ResultShape::Record;
  record.result_type = kRecordOid;
  Call record_call(declare(record));
  // A null type pointer is accepted when the caller wants only the kind and the descriptor.
  EXPECT_EQ(get_call_result_type(&record_call.fcinfo, nullptr, &desc), TYPEFUNC_RECORD);
}

TEST_F(FuncapiTest, ResultTypeOfAnUnknownFunctionIsAnError) {
  // Larger than 2147483647, so the message would show a negative number if the oid were printed as
  // signed.
  Call call(4000000000u);
  const auto error = hostsim::testing::catch_error([&] { get_call_result_type(&call.fcinfo, nullptr, nullptr); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "cache lookup failed for function 4000000000");
}

}  // namespace
}  // namespace hostsim::sql
