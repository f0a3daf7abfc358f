/*
 * Feeds short SQL scripts to parse_sql_script and checks the function rows or the error message
 * that come back. The module name "mod" is handed in beside each script, and MODULE_PATHNAME in
 * the text resolves to it. Scripts that declare one function go through a helper that unwraps the
 * single row; the tests on skipped text and on refusals look at the parser's result directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "sql/sql_script.hpp"
#include "sql/types.hpp"

namespace hostsim::sql {
namespace {

// A parse error is reported here with the parser's message. A wrong number or kind of rows raises
// no failure of its own: the default row goes back, and the caller's field checks are what notice
// it.
FunctionRow only(std::string_view script) {
  auto parsed = parse_sql_script(script, "mod");
  EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error().message());
  if (!parsed || parsed->size() != 1 || !std::holds_alternative<FunctionRow>(parsed->front())) return {};
  return std::get<FunctionRow>(parsed->front());
}

TEST(SqlScript, DeclarationsGiveTheirArgumentsResultsAndOptions) {
  const FunctionRow table = only(
      "CREATE OR REPLACE FUNCTION show() RETURNS TABLE (name text, \"value\" boolean) "
      "AS 'MODULE_PATHNAME', 'norv_show' LANGUAGE C STRICT;");
  EXPECT_EQ(table.name, "show");
  EXPECT_EQ(table.module, "mod");
  EXPECT_EQ(table.symbol, "norv_show");
  EXPECT_TRUE(table.returns_set);
  EXPECT_TRUE(table.strict);
  EXPECT_EQ(table.shape, ResultShape::Row);
  EXPECT_EQ(table.columns, (std::vector<Column>{{"name", kTextOid}, {"value", kBoolOid}}));

  const FunctionRow out = only(
      "create function s(n int, OUT a text, OUT b bigint) returns setof record language c "
      "as '$libdir/other', 's' returns null on null input security definer volatile parallel safe");
  // The $libdir/ prefix is dropped and the rest names the module, so the "mod" passed to the
  // parser is not used for this function.
  EXPECT_EQ(out.module, "other");
  // OUT parameters are not call arguments: of n, a and b only n counts here, while a and b become
  // the result columns below.
  EXPECT_EQ(out.arg_types, (std::vector<Oid>{kInt4Oid}));
  EXPECT_EQ(out.columns, (std::vector<Column>{{"a", kTextOid}, {"b", kInt8Oid}}));
  // RETURNS NULL ON NULL INPUT is the long spelling of STRICT, so both set the same flag.
  EXPECT_TRUE(out.strict);
  EXPECT_TRUE(out.security_definer);

  const FunctionRow scalar = only("CREATE FUNCTION f(text, value text DEFAULT 'x') RETURNS SETOF text AS 'MODULE_PATHNAME' LANGUAGE C CALLED ON NULL INPUT");
  EXPECT_EQ(scalar.symbol, "f");  // the link symbol defaults to the function's name
  // An argument may be a bare type or a name with a type, and a DEFAULT clause does not remove it
  // from the count.
  EXPECT_EQ(scalar.arg_types.size(), 2u);
  EXPECT_EQ(scalar.shape, ResultShape::Scalar);
  EXPECT_EQ(scalar.result_type, kTextOid);
  EXPECT_FALSE(scalar.strict);

  EXPECT_EQ(only("CREATE FUNCTION r() RETURNS record AS 'm', 'r' LANGUAGE C").shape, ResultShape::Record);
  // Without a RETURNS clause the lone OUT parameter supplies the result type.
  EXPECT_EQ(only("CREATE FUNCTION one(OUT a integer) AS 'm', 'o' LANGUAGE C").result_type, kInt4Oid);
  EXPECT_TRUE(only("CREATE PROCEDURE p() LANGUAGE C AS 'm', 'p'").procedure);
}

TEST(SqlScript, PsqlLinesAndCommentsAreSkipped) {
  // The backslash line has no semicolon and must end at its newline, the semicolon inside the
  // comment must not split a statement, and the doubled one at the end must not add an empty
  // statement. Two rows are left.
  auto parsed = parse_sql_script(
      "\\echo Use CREATE EXTENSION \\quit\n-- a comment; with a semicolon\n"
      "CREATE FUNCTION a() RETURNS void AS 'MODULE_PATHNAME' LANGUAGE C;\n"
      "CREATE FUNCTION b() RETURNS void AS 'MODULE_PATHNAME' LANGUAGE C;;\n",
      "mod");
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 2u);
  EXPECT_EQ(std::get<FunctionRow>((*parsed)[1]).name, "b");
}

TEST(SqlScript, WhatTheHostCannotRunIsRefusedWithTheReason) {
  // Each script is paired with the whole message it must give. In the last one the quote before m
  // is never closed, so the text runs out inside it.
  const std::pair<const char*, const char*> cases[] = {
      {"CREATE TABLE t (a int);", "unsupported statement in SQL script: table"},
      {"CREATE FUNCTION f() RETURNS int AS 'select 1' LANGUAGE sql;", "function f must be declared LANGUAGE C"},
      {"CREATE FUNCTION f() RETURNS numeric AS 'm' LANGUAGE C;", "type \"numeric\" is not known to this host"},
      {"CREATE FUNCTION f() RETURNS void LANGUAGE C;", "function f has no AS clause"},
      {"CREATE FUNCTION f(OUT a int, OUT b int) RETURNS text AS 'm' LANGUAGE C;",
       "function f with OUT columns must return record"},
      {"CREATE FUNCTION f() RETURNS void AS 'm LANGUAGE C;", "unterminated quoted text in SQL script"},
  };
  for (const auto& [script, message] : cases) {
    const auto parsed = parse_sql_script(script, "mod");
    ASSERT_FALSE(parsed) << script;
    EXPECT_EQ(parsed.error().message(), message);
  }
}

}  // namespace
}  // namespace hostsim::sql
