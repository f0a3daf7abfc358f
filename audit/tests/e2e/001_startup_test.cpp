// Start-up and unload as the server runs them: settings, the shared queue, the filter, the
// worker, and what goes wrong when the queue cannot be made.
#include <gtest/gtest.h>

#include <algorithm>

#include "audit_scenario.hpp"

namespace norv::audit::testing {
namespace {

// Gives the index of the first log line that contains the text, or log.size() when there is none.
// A missing text therefore sorts after every real line, so an order check alone can pass when its
// second text is absent.
std::size_t position_of(const ScenarioResult& result, const std::string& text) {
  auto found = std::find_if(result.log.begin(), result.log.end(),
                            [&](const auto& line) { return line.message.find(text) != std::string::npos; });
  return static_cast<std::size_t>(found - result.log.begin());
}

// No filter is set up, so load_filter warns and returns, and start_up still runs to its last log
// line. The select fired afterwards must reach the CSV file.
TEST(StartUp, WithoutSettingsTheFilterIsMissingAndEveryEventIsDelivered) {
  auto result = run("start\nwait-log 'norv_audit background processing started'\nsession A\n"
                    "A: fire DmlSelect_hook 'select 1'\nclose A\nstop fast\n",
                    csv_conf());
  auto warnings = result.logged("Unable to initialize norv_audit TOML config: ");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, "WARNING");
  EXPECT_EQ(warnings[0].file, "norv_audit");
  // The outer error text must be followed by its cause, which shows that render_with_causes was
  // applied and not just the top message.
  EXPECT_NE(warnings[0].message.find("from config option\nCaused by:\n  -> "), std::string::npos)
      << warnings[0].message;
  // This order check would also hold if the second line were missing; the count below rules that
  // out.
  EXPECT_LT(position_of(result, "Unable to initialize norv_audit TOML config"),
            position_of(result, "norv_audit initialized"));
  EXPECT_EQ(result.logged("norv_audit initialized").size(), 1u);
  EXPECT_EQ(action_rows(result).size(), 1u);
}

TEST(StartUp, UnknownKeysOfTheActiveTableAreWarnedOnlyWhenTheFilterLoads) {
  // With use_importance = false the [events] table is the active one, so bogus is reported while
  // also_bogus in [importance] is not.
  const std::string filter =
      "file norv_audit.toml\nuse_importance = false\n[events]\ndml-retrieve = true\nbogus = true\n"
      "[importance]\nalso_bogus = true\nend\n";
  auto loaded = run(filter + "start\nstop fast\n", csv_conf());
  EXPECT_EQ(loaded.logged("Unknown audit config field: 'bogus'").size(), 1u);
  EXPECT_EQ(loaded.logged("also_bogus").size(), 0u);
  EXPECT_EQ(loaded.logged("Unable to initialize norv_audit TOML config").size(), 0u);

  // Here use_importance is an integer, not a boolean, so parsing fails and load_filter returns
  // before its loop over the unknown keys.
  auto broken = run("file norv_audit.toml\nuse_importance = 1\n[events]\nbogus = true\n[importance]\nend\n"
                    "start\nstop fast\n",
                    csv_conf());
  EXPECT_EQ(broken.logged("Unable to initialize norv_audit TOML config: Unable to parse TOML markup").size(), 1u);
  EXPECT_EQ(broken.logged("Unknown audit config field").size(), 0u);
}

struct QueueFailure {
  std::string settings;
  // Text to look for in the log. The first two cases fail through raise_error in create_queue, the
  // third as a panic, so the wording differs.
  std::string error;
};

TEST(StartUp, AQueueThatCannotBeMadeRefusesTheStart) {
  const QueueFailure cases[] = {
      {"norv_audit.queue_memory = '1000'\n", "Unable to allocate 1000 for the norv_audit: "},
      {"norv_audit.queue_capacity = '100000000'\n", "Unable to create a queue of capacity 100000000 for the norv_audit: "},
      {"norv_audit.queue_capacity = '0'\n", "panic: capacity must be non-zero"},
  };
  for (const auto& c : cases) {
    auto result = run("start fails\n", csv_conf(c.settings));
    auto errors = result.logged(c.error);
    ASSERT_FALSE(errors.empty()) << c.settings << result.err;
    // This line is the last step of start_up, so its absence shows that the start broke off
    // earlier.
    EXPECT_EQ(result.logged("norv_audit initialized").size(), 0u) << c.settings;
  }
  // Zero capacity is run once more to check the panic's SQLSTATE and the single report of an
  // internal failure.
  auto panic = run("start fails\n", csv_conf("norv_audit.queue_capacity = '0'\n"));
  auto errors = panic.logged("panic: capacity must be non-zero");
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0].sqlstate, "38000");
  EXPECT_EQ(panic.logged("detected an internal failure").size(), 1u);
}

// '10MB' has a unit and '-1' a sign, so both take the default. Wrapped to an unsigned 64-bit
// number, -1 would instead ask for 18446744073709551615 entries and the start would fail.
TEST(StartUp, SettingsThatAreNotPlainNumbersFallBackToTheDefaults) {
  auto result = run("start\nstop fast\n",
                    csv_conf("norv_audit.queue_memory = '10MB'\nnorv_audit.queue_capacity = '-1'\n"));
  EXPECT_EQ(result.logged("norv_audit initialized").size(), 1u);
}

// Session A unloads the library and its two calls must reach only the fixture's hooks. Session B
// has not unloaded it, so its select gives the single audit row.
TEST(StartUp, UnloadPutsThePreviousHooksBack) {
  std::string preload = std::string("shared_preload_libraries = '") + kFixtureModule + ", libnorv_audit'\n";
  auto result = run("start\nsession A\nsession B\nA: unload libnorv_audit\n"
                    "A: fire DmlSelect_hook 'after unload'\n"
                    "A: fire RoleIntegrityViolationLockout_hook 1 'x'\n"
                    "B: fire DmlSelect_hook 'still audited'\nclose A\nclose B\nstop fast\n",
                    preload + "norv_audit.csv_file = 'audit.csv'\n");
  EXPECT_EQ(result.logged("norv_audit uninitialized").size(), 1u);
  EXPECT_EQ(result.logged("fixture: DmlSelect_hook('after unload')").size(), 1u);
  EXPECT_EQ(result.logged("fixture: RoleIntegrityViolationLockout_hook(1, 'x')").size(), 1u);
  auto rows = action_rows(result);
  ASSERT_EQ(rows.size(), 1u) << result.read_file("audit.csv");
  EXPECT_EQ(rows[0][7], "still audited");
}

}  // namespace
}  // namespace norv::audit::testing
