// The filter's SQL functions end to end: hostsim loads the extension at server start, a session
// installs the functions from the shipped script and calls them.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <sstream>

#include "hostsim/testing/scenario.hpp"
#include "norv/audit/filter_testing/python_readers.hpp"

namespace {

using Lines = std::vector<std::string>;
using ::testing::Contains;
using ::testing::HasSubstr;
using nlohmann::json;

// Neither mode knows the key urgent: it stands for a field that must survive rewrites and draws a
// warning only on a toggle. role is off and grant on, so tests can flip both ways.
constexpr const char* kEvents =
    "use_importance = false\n[events]\nrole = false\ngrant = true\nurgent = true\n[importance]\nhigh = true\n";
// Here urgent sits in the importance table, so a warning is due when importance becomes the active
// mode.
constexpr const char* kImportance =
    "use_importance = true\n[events]\nrole = true\n[importance]\nlow = true\nurgent = false\n";

// Everything session `name` printed, without its prefix.
Lines output_of(const std::string& out, const std::string& name) {
  // For session a the prefix is "a: ", so the line "a: role | t" comes back as "role | t"; lines
  // without the prefix are dropped.
  Lines lines;
  std::istringstream in(out);
  const std::string prefix = name + ": ";
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(prefix)) lines.push_back(line.substr(prefix.size()));
  }
  return lines;
}

// The extension, or the test module that can also hold the filter's write lock.
struct Module {
  const char* dir;
  const char* name;
  const char* extra_sql;
  const char* started;  // the script line that waits for the module to be ready
};
const Module kExtension{MODULE_DIR, "libnorv_audit", SHOW_THREE_COLUMNS_SQL,
                        "wait-log 'norv_audit background processing started'\n"};
const Module kFixture{FIXTURE_DIR, "libnorv_audit_filter_fixture", FIXTURE_SQL, ""};

// A server with the filter file (none when null), session a with the functions installed.
hostsim::testing::ScenarioResult run(const char* filter_file, const std::string& commands,
                                     const Module& module = kExtension) {
  const std::string name = module.name;
  std::string script;
  // filter_file has to end with a newline, as the word end that closes the file block needs a line
  // of its own.
  if (filter_file != nullptr) script += std::string("file norv_audit.toml\n") + filter_file + "end\n";
  // The filter file is written before start, so the server loads it; commands run after start, so
  // a file block inside them plays a hand edit on a running server.
  script += std::string("start\n") + module.started + "session a\n"
            "a: script '" FUNCTIONS_SQL "' " + name + "\n"
            "a: script '" + module.extra_sql + "' " + name + "\n" +
            commands + "close a\nstop fast\n";
  hostsim::testing::ScenarioOptions options;
  options.libdir = module.dir;
  options.conf = "shared_preload_libraries = '" + name + "'\nnorv_audit.csv_file = 'audit.csv'\n";
  hostsim::testing::ScenarioResult result = hostsim::testing::run_scenario(script, options);
  // EXPECT rather than ASSERT, since ASSERT returns without a value and this function has to
  // return the result.
  EXPECT_EQ(result.exit_status, 0) << result.err;
  return result;
}

// Python's tomllib reads the file, so the check does not depend on the extension's own parser. An
// unreadable file gives a null json, which equals none of the expected records.
json filter_file_of(const hostsim::testing::ScenarioResult& result) {
  return norv::audit::filter_testing::read_with_tomllib(result.data_dir.path() / "norv_audit.toml").value_or(json());
}

json record(bool use_importance, json events, json importance) {
  return json{{"use_importance", use_importance}, {"events", std::move(events)}, {"importance", std::move(importance)}};
}

TEST(FilterFunctions, EnableAndDisableChangeTheActiveModesSwitch) {
  auto result = run(kEvents,
                    "a: select norv_audit_config_enable 'role'\n"
                    "a: select norv_audit_config_disable 'grant'\n"
                    "a: select norv_audit_config_show\n");
  EXPECT_EQ(filter_file_of(result), record(false, {{"role", true}, {"grant", false}, {"urgent", true}}, {{"high", true}}));
  const Lines out = output_of(result.out, "a");
  EXPECT_THAT(out, Contains("role | t"));
  EXPECT_THAT(out, Contains("grant | f"));
  EXPECT_EQ(result.logged("Succesfully enabled audit config option").size(), 1u);
  EXPECT_EQ(result.logged("Succesfully disabled audit config option").size(), 1u);
  // enable_disable_impl drops the unknown keys that parse finds, so urgent draws no warning here.
  EXPECT_THAT(out, ::testing::Not(Contains(HasSubstr("Unknown audit config field"))));

  // high is missing from kImportance, so enabling it has to add the key; low is there and is
  // overwritten.
  auto later = run(kImportance,
               "a: select norv_audit_config_enable 'high'\n"
               "a: select norv_audit_config_disable 'low'\n"
               "a: select norv_audit_config_show\n");
  EXPECT_EQ(filter_file_of(later),
            record(true, {{"role", true}}, {{"low", false}, {"high", true}, {"urgent", false}}));
  EXPECT_THAT(output_of(later.out, "a"), Contains("high | t"));
}

TEST(FilterFunctions, RejectedArgumentsLeaveTheFileAsItWas) {
  struct Case {
    const char* file;
    const char* call;
    const char* error;
  };
  // Names of the other mode, wrong case, NULL and bytes that are not UTF-8. The last expected text
  // stops after the arrow, so the wording of the cause stays open.
  const Case cases[] = {
      {kEvents, "norv_audit_config_enable 'high'", "Invalid argument for current audit config mode (EVENTS)"},
      {kEvents, "norv_audit_config_enable 'Role'", "Invalid argument for current audit config mode (EVENTS)"},
      {kImportance, "norv_audit_config_disable 'role'", "Invalid argument for current audit config mode (IMPORTANCE)"},
      {kEvents, "norv_audit_config_enable NULL", "Function requires exactly one parameter"},
      {kEvents, "norv_audit_config_disable NULL", "Function requires exactly one parameter"},
      {kEvents, "norv_audit_config_toggle NULL", "Function requires exactly one parameter"},
      {kEvents, "norv_audit_config_toggle 'Events'", "Invalid argument: use 'importance' or 'events' filter!"},
      {kEvents, "norv_audit_config_enable '\\xff'",
       "norv_audit_config_enable: Could not parse function parameters\nCaused by:\n  -> "},
  };
  for (const Case& c : cases) {
    auto result = run(c.file, std::string("a: select ") + c.call + "\n");
    // Compared byte for byte: a rewrite would show even with equal values, because the stored form
    // has blank lines between the tables and these inputs have none.
    EXPECT_EQ(result.read_file("norv_audit.toml"), c.file) << c.call;
    auto errors = result.logged(c.error);
    ASSERT_EQ(errors.size(), 1u) << c.call << "\n" << result.out;
    EXPECT_EQ(errors[0].level, "ERROR");
    // The file field carries kModulePath instead of a source path.
    EXPECT_EQ(errors[0].file, "norv_audit::toml_config::api");
    EXPECT_TRUE(result.logged("Succesfully").empty()) << c.call;
  }
}

// The bad argument 'Events' comes with a file that cannot be opened or parsed, and the file error
// has to win: lock_and_fetch runs before the argument check.
TEST(FilterFunctions, LockAndReadFailuresComeBeforeABadArgument) {
  auto result = run(nullptr, "a: select norv_audit_config_toggle 'Events'\na: select norv_audit_config_enable 'role'\n");
  EXPECT_EQ(result.logged("Unable to lock config file: Unable to open audit config file").size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(result.data_dir.path() / "norv_audit.toml"));

  const char* broken = "use_importance = false\n[events]\nrole = \n";
  // The server starts with a valid file and the broken one replaces it afterwards, so only the two
  // calls meet the parse error.
  auto later = run(kEvents, std::string("file norv_audit.toml\n") + broken +
                            "end\na: select norv_audit_config_toggle 'Events'\n"
                            "a: select norv_audit_config_disable 'nothing'\n");
  EXPECT_EQ(later.logged("Unable to parse config file: Unable to parse TOML markup").size(), 2u);
  EXPECT_EQ(later.read_file("norv_audit.toml"), broken);
}

TEST(FilterFunctions, ToggleToTheActiveModeRereadsTheFile) {
  // The file is edited by hand after start: the toggle brings the edit into the shared filter.
  auto result = run(kEvents,
                    "file norv_audit.toml\nuse_importance = false\n[events]\nsession = true\nurgent = true\n"
                    "[importance]\nend\n"
                    "a: select norv_audit_config_toggle 'events'\n"
                    "a: select norv_audit_config_show\n");
  const Lines out = output_of(result.out, "a");
  EXPECT_THAT(out, Contains("WARNING:  EVENTS filter is already used!"));
  EXPECT_THAT(out, Contains("WARNING:  Unknown audit config field: 'urgent'"));
  EXPECT_THAT(out, Contains("session | t"));
  // grant was on at start and is absent from the edited file, so its turning off shows that the
  // whole filter was replaced, not merged.
  EXPECT_THAT(out, Contains("grant | f"));
  EXPECT_EQ(result.logged("Succesfully switched audit config mode to EVENTS mode").size(), 1u);
  // The file was written again too, now in the stored form with blank lines.
  EXPECT_EQ(result.read_file("norv_audit.toml"),
            "use_importance = false\n\n[events]\nsession = true\nurgent = true\n\n[importance]\n");
}

TEST(FilterFunctions, ToggleSwitchesTheModeAndWarnsOfUnknownKeysAfterwards) {
  auto result = run(kEvents,
                    "a: select norv_audit_config_toggle 'importance'\n"
                    "a: select norv_audit_config_show\n"
                    "a: select norv_audit_config_toggle 'importance'\n");
  const Lines out = output_of(result.out, "a");
  // urgent is in the events table, which is no longer the active one, so it draws no warning.
  EXPECT_EQ(std::count(out.begin(), out.end(), "WARNING:  Unknown audit config field: 'urgent'"), 0);
  EXPECT_EQ(std::count(out.begin(), out.end(), "WARNING:  IMPORTANCE filter is already used!"), 1);
  EXPECT_EQ(filter_file_of(result), record(true, {{"role", false}, {"grant", true}, {"urgent", true}}, {{"high", true}}));
  EXPECT_EQ(result.logged("Succesfully switched audit config mode to IMPORTANCE mode").size(), 2u);

  auto later = run(kImportance, "a: select norv_audit_config_toggle 'events'\na: select norv_audit_config_toggle 'importance'\n");
  const Lines later_out = output_of(later.out, "a");
  // The first toggle leaves importance, the second returns to it, and only then is the table with
  // urgent active.
  EXPECT_EQ(std::count(later_out.begin(), later_out.end(), "WARNING:  Unknown audit config field: 'urgent'"), 1);
  EXPECT_EQ(filter_file_of(later), record(true, {{"role", true}}, {{"low", true}, {"urgent", false}}));
}

// Rows follow the built-in name order and not the file's; switches the file leaves out show f, and
// the unknown urgent has no row. Importance gives 2 + 5 = 7 rows, events 2 + 18 = 20.
TEST(FilterFunctions, ShowListsTheActiveModesSwitchesInOrder) {
  auto result = run(kImportance, "a: select norv_audit_config_show\n");
  EXPECT_EQ(output_of(result.out, "a"),
            (Lines{"use events | f", "use importance | t", "low | t", "medium | f", "high | f", "critical | f",
                   "fatal | f", "(7 rows)"}));
  auto later = run(kEvents, "a: select norv_audit_config_show\n");
  EXPECT_EQ(output_of(later.out, "a"),
            (Lines{"use events | t",     "use importance | f", "authentication | f", "role | f",
                   "grant | t",          "metadata | f",       "integrity | f",      "settings | f",
                   "procedure-view | f", "instance | f",       "recovery | f",       "config | f",
                   "dml-retrieve | f",   "dml-modify | f",     "dml-delete | f",     "session | f",
                   "function | f",       "index | f",          "policy | f",         "aggregate | f",
                   "(20 rows)"}));
}

TEST(FilterFunctions, ShowWithAWrongRowShapeReportsTheTupleError) {
  auto result = run(kEvents, "a: select show_three_columns\na: select norv_audit_config_show\n");
  const auto errors = result.logged("norv_audit_config_show: Could not create tuple: ");
  // One error and not 20: show_next ends the set at the first row that could not be formed.
  ASSERT_EQ(errors.size(), 1u) << result.out;
  EXPECT_THAT(errors[0].message, HasSubstr("\nCaused by:\n  -> "));
  EXPECT_THAT(output_of(result.out, "a"), Contains("(20 rows)"));
}

TEST(FilterFunctions, WithoutASharedFilterChangesReachOnlyTheFile) {
  // maybe is not a TOML value, so loading fails at start and the shared filter stays unset, even
  // after a valid file is put in place.
  auto result = run("use_importance = maybe\n",
                    "file norv_audit.toml\nuse_importance = false\n[events]\n[importance]\nend\n"
                    "a: select norv_audit_config_enable 'role'\n"
                    "a: select norv_audit_config_toggle 'importance'\n"
                    "a: select norv_audit_config_show\n");
  EXPECT_EQ(result.logged("Unable to initialize norv_audit TOML config: Unable to parse TOML markup").size(), 1u);
  // Both changes raise in publish, after store, which is why the file below holds both of them.
  EXPECT_EQ(result.logged("No audit config is active").size(), 2u);
  EXPECT_EQ(result.logged("No configuration is active").size(), 1u);
  EXPECT_EQ(filter_file_of(result), record(true, {{"role", true}}, json::object()));
}

TEST(FilterFunctions, ConcurrentChangesEndInTheSameOrderInFileAndSharedFilter) {
  std::string commands = "session b\n";
  // The sessions set role against each other, while index and policy are each enabled by one
  // session; an update lost between them could leave one of these off.
  for (int round = 0; round < 20; ++round) {
    commands += "a&: select norv_audit_config_enable 'role'\nb&: select norv_audit_config_disable 'role'\n"
                "a&: select norv_audit_config_enable 'index'\nb&: select norv_audit_config_enable 'policy'\n"
                "wait a\nwait b\n";
  }
  commands += "a: select norv_audit_config_show\nclose b\n";
  auto result = run(kEvents, commands);
  const json file = filter_file_of(result);
  const Lines out = output_of(result.out, "a");
  // Who wins role depends on timing, so the expected value is taken from the file.
  EXPECT_THAT(out, Contains(std::string("role | ") + (file["events"]["role"].get<bool>() ? "t" : "f")));
  EXPECT_THAT(out, Contains("index | t"));
  EXPECT_THAT(out, Contains("policy | t"));
  EXPECT_EQ(file["events"]["index"], true);
  EXPECT_EQ(file["events"]["policy"], true);
  // 20 rounds of 4 calls, each logging one success.
  EXPECT_EQ(result.logged("Succesfully").size(), 80u);
}

TEST(FilterFunctions, AnInternalFailureIsAnErrorAndTheSessionGoesOn) {
  // The fixture holds the filter's write lock, so the enable call fails when publish asks for it.
  auto result = run(kEvents,
                    "a: select filter_fixture_hold_write_lock\n"
                    "a: select norv_audit_config_enable 'role'\n"
                    "a: select filter_fixture_release_write_lock\n"
                    "a: select norv_audit_config_show\n",
                    kFixture);
  // The failure hook's record where it happened, then the ERROR.
  const auto records = result.logged("Unable to lock rwlock with exclusive write access: ");
  ASSERT_EQ(records.size(), 2u) << result.out;
  EXPECT_EQ(records[1].level, "ERROR");
  EXPECT_EQ(records[1].sqlstate, "38000");
  EXPECT_THAT(records[1].message, ::testing::StartsWith("panic: "));
  const Lines out = output_of(result.out, "a");
  // The failed change did not reach the shared filter: role keeps its value from start.
  EXPECT_THAT(out, Contains("role | f"));
  EXPECT_THAT(out, Contains("(20 rows)"));
  EXPECT_THAT(out, ::testing::Not(Contains("server closed the connection unexpectedly")));
}

}  // namespace
