// CREATE EXTENSION: the control file from the extension directory, the script with
// MODULE_PATHNAME replaced run as the statement's own, and the host's refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/hooks.h"
#include "host/utility.h"
#include "loader/library.hpp"
#include "sql/extension.hpp"
#include "sql/extension_control.hpp"
#include "sql_session.hpp"

namespace hostsim::sql {
namespace {

using testing::client_lines;
using testing::run;
using Lines = std::vector<std::string>;

const std::filesystem::path kFixture = SQL_FIXTURE_MODULE;

std::vector<std::string> seen;

void record_utility(PlannedStmt* planned, const char* source, bool read_only, ProcessUtilityContext context,
                    ParamListInfo params, QueryEnvironment* env, DestReceiver* dest, QueryCompletion* qc) {
  const auto* tag = reinterpret_cast<const NodeTag*>(planned->utilityStmt);
  seen.push_back("utility " + std::to_string(*tag) + " context " + std::to_string(context));
  standard_ProcessUtility(planned, source, read_only, context, params, env, dest, qc);
}

class ExtensionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::init_session();
    client_lines();
    dir_ = testing::scratch_file("extensions");
    std::filesystem::create_directories(dir_);
    set_extension_dir(dir_);
    set_library_dir(kFixture.parent_path().string());
  }
  // Extension NAME of the fixture module, version 1.2, declaring NAME_whoami().
  void write_fixture_extension(const std::string& name) const {
    write(name + ".control",
          "# the fixture as an extension\n"
          "comment = 'the fixture''s functions'\n"
          "default_version = '1.2'\n"
          "module_pathname = '$libdir/" + kFixture.stem().string() + "'\n"
          "relocatable = true\n");
    write(name + "--1.2.sql",
          "\\echo Use \"CREATE EXTENSION " + name + "\" to load this file. \\quit\n"
          "CREATE FUNCTION " + name + "_whoami() RETURNS text AS 'MODULE_PATHNAME', 'fixture_current_user' LANGUAGE C;\n"
          "REVOKE EXECUTE ON FUNCTION " + name + "_whoami() FROM PUBLIC;\n");
  }
  void TearDown() override {
    ProcessUtility_hook = nullptr;
    FunctionCreate_hook = nullptr;
    seen.clear();
  }
  void write(const std::string& name, const std::string& text) const { std::ofstream(dir_ + "/" + name) << text; }

  std::string dir_;
};

TEST_F(ExtensionTest, ScriptRunsAsTheStatementsOfCreateExtensionWithTheModuleOfTheControlFile) {
  write_fixture_extension("fx");
  ProcessUtility_hook = record_utility;
  FunctionCreate_hook = [](const char* source) { seen.push_back(std::string("source ") + source); };
  ASSERT_FALSE(run("create extension fx"));
  const std::string script_source =
      "source \\echo Use \"CREATE EXTENSION fx\" to load this file. \\quit\n"
      "CREATE FUNCTION fx_whoami() RETURNS text AS '$libdir/" + kFixture.stem().string() +
      "', 'fixture_current_user' LANGUAGE C;\n"
      "REVOKE EXECUTE ON FUNCTION fx_whoami() FROM PUBLIC;\n";
  EXPECT_EQ(seen, (Lines{"utility " + std::to_string(T_CreateExtensionStmt) + " context 0",
                         "utility " + std::to_string(T_CreateFunctionStmt) + " context 1", script_source,
                         "utility " + std::to_string(T_GrantStmt) + " context 1"}));
  ProcessUtility_hook = nullptr;
  client_lines();
  ASSERT_FALSE(run("select fx_whoami"));
  EXPECT_EQ(client_lines(), (Lines{"postgres", "(1 row)"}));

  const auto again = run("create extension fx");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->sqlstate, "42710");
  EXPECT_EQ(again->message, "extension \"fx\" already exists");
}

TEST_F(ExtensionTest, CreatedInARolledBackBlockLeavesNothing) {
  write_fixture_extension("fy");
  ASSERT_FALSE(run("begin"));
  EXPECT_FALSE(run("create extension fy"));
  ASSERT_FALSE(run("rollback"));
  EXPECT_TRUE(run("select fy_whoami"));
  EXPECT_FALSE(run("create extension fy"));
}

TEST_F(ExtensionTest, RefusalsOfTheHost) {
  write_fixture_extension("fz");
  write("plain.control", "default_version = '1.0'\nsuperuser = false\n");  // no script
  write("bad_flag.control", "default_version = '1.0'\nsuperuser = maybe\n");
  write("unknown.control", "default_version = '1.0'\nflavour = 'mint'\n");
  write("unversioned.control", "comment = 'x'\n");
  write("broken.control", "default_version = '1.0\n");
  ASSERT_FALSE(run("create role ext_user"));
  struct Case {
    const char* line;
    const char* role;
    const char* sqlstate;
    std::string message;
  };
  const Case cases[] = {
      {"create extension nope", "postgres", "42704", "extension \"nope\" is not available"},
      {"create extension fz", "ext_user", "42501", "permission denied to create extension \"fz\""},
      {"create extension plain", "ext_user", "58P01",
       "could not open file \"" + dir_ + "/plain--1.0.sql\" for reading: No such file or directory"},
      {"create extension bad_flag", "postgres", "F0000", "parameter \"superuser\" requires a Boolean value"},
      {"create extension unknown", "postgres", "F0000",
       "unrecognized parameter \"flavour\" in file \"" + dir_ + "/unknown.control\""},
      {"create extension unversioned", "postgres", "F0000",
       "parameter \"default_version\" must be set in file \"" + dir_ + "/unversioned.control\""},
      {"create extension broken", "postgres", "F0000", "syntax error in file \"" + dir_ + "/broken.control\" line 1"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(run(std::string("set role ") + c.role));
    const auto error = run(c.line);
    ASSERT_FALSE(run("reset role"));
    ASSERT_TRUE(error) << c.line;
    EXPECT_EQ(error->sqlstate, c.sqlstate) << c.line;
    EXPECT_EQ(error->message, c.message) << c.line;
    if (std::string(c.sqlstate) == "42704") {
      EXPECT_EQ(error->detail, "Could not open extension control file \"" + dir_ +
                                   "/nope.control\": No such file or directory.");
      EXPECT_EQ(error->hint, "The extension must first be installed on the system where PostgreSQL is running.");
    }
  }
}

TEST(ExtensionControl, QuotedAndBareValuesAndComments) {
  auto control = parse_extension_control(
      "  # a comment\n\ncomment='it''s # not a comment'  # but this is\nsuperuser off\n"
      "default_version = 1.0\nmodule_pathname = '$libdir/x'\ntrusted = yes\n",
      "x.control");
  ASSERT_TRUE(control) << control.error().message();
  EXPECT_EQ(control->comment, "it's # not a comment");
  EXPECT_EQ(control->default_version, "1.0");
  EXPECT_EQ(control->module_pathname, "$libdir/x");
  EXPECT_FALSE(control->superuser);
  EXPECT_TRUE(control->trusted);
  EXPECT_FALSE(control->relocatable);
}

}  // namespace
}  // namespace hostsim::sql
