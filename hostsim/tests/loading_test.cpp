/*
 * Checks what happens when a module is loaded, both while the server starts and from inside a
 * session. A failure during the start is logged by the postmaster and the server does not come up;
 * the script says "start fails", so the run still counts as good. The same failure in a session is
 * an ERROR of that one command, and the session goes on. The fixture logs its own initialization,
 * and counting those lines shows how often it ran.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace hostsim::testing {
namespace {

// A library whose magic record is wrong or absent, and the text its refusal must contain.
struct BadMagic {
  const char* library;
  const char* refusal;
};

class MagicRecord : public ::testing::TestWithParam<BadMagic> {};

TEST_P(MagicRecord, WrongRecordRefusesTheServerStart) {
  const BadMagic& bad = GetParam();
  // The usual preload line is turned off because this configuration brings its own, naming the bad
  // library.
  auto result = run_with_fixture("start fails\n", std::string("shared_preload_libraries = '") + bad.library + "'\n",
                                 false);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  auto refusals = result.logged(bad.refusal);
  ASSERT_EQ(refusals.size(), 1u) << log_messages(result);
  EXPECT_EQ(refusals[0].level, "FATAL");
  EXPECT_EQ(refusals[0].kind, "postmaster");
  EXPECT_NE(refusals[0].message.find(bad.library), std::string::npos);
  // The record is checked before the module's own code runs: had its initialization been called,
  // this line would be in the log.
  EXPECT_TRUE(result.logged("bad magic module initialized").empty());
  EXPECT_TRUE(result.logged("ready to accept connections").empty());
}

TEST_P(MagicRecord, WrongRecordFailsASessionLoadAndTheSessionGoesOn) {
  const BadMagic& bad = GetParam();
  auto result = run_with_fixture(std::string("start\nsession A\nA: load ") + bad.library +
                                     "\nA: show client_min_messages\nstop fast\n",
                                 "", false);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_NE(result.out.find(std::string("A: ERROR:  incompatible library")), std::string::npos) << result.out;
  EXPECT_NE(result.out.find(bad.refusal), std::string::npos) << result.out;
  // This is the answer to the show command that follows the failed load, so the session survived
  // the refusal.
  EXPECT_NE(result.out.find("A: notice\n"), std::string::npos) << result.out;
  EXPECT_TRUE(result.logged("bad magic module initialized").empty());
}

// Both tests above run for each library. A wrong version has a text of its own, while the abi and
// length cases share one.
INSTANTIATE_TEST_SUITE_P(Fields, MagicRecord,
                         ::testing::Values(BadMagic{"libhostsim_fixture_bad_version", "version mismatch"},
                                           BadMagic{"libhostsim_fixture_bad_abi", "magic block mismatch"},
                                           BadMagic{"libhostsim_fixture_bad_len", "magic block mismatch"},
                                           BadMagic{"libhostsim_fixture_no_magic", "missing magic block"}));

TEST(Loading, ErrorInPreloadInitRefusesTheStart) {
  auto result = run_with_fixture("start fails\n", "fixture.fail_init = on\n");
  ASSERT_EQ(result.exit_status, 0) << result.err;
  auto failures = result.logged("fixture: _PG_init failed on purpose");
  ASSERT_EQ(failures.size(), 1u) << log_messages(result);
  // The fixture raises an ERROR, as the session load below shows. During the start it becomes a
  // FATAL, with its SQLSTATE and hint kept.
  EXPECT_EQ(failures[0].level, "FATAL");
  EXPECT_EQ(failures[0].sqlstate, "38000");
  EXPECT_EQ(failures[0].hint, "fixture hint");
  EXPECT_TRUE(result.logged("ready to accept connections").empty());
}

TEST(Loading, ErrorInServerStartHookRefusesTheStart) {
  // Here the initialization succeeds and the failure comes later, from the start hook; the start
  // must be refused just the same.
  auto result = run_with_fixture("start fails\n", "fixture.fail_start = on\n");
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.logged("fixture: start failed on purpose").size(), 1u) << log_messages(result);
}

TEST(Loading, SessionLoadRunsInitOnceAndUnloadRunsFini) {
  // The module is loaded twice, but only the first load initializes it. The fire line shows that
  // hooks set by a session load work in that session, and the worker setting makes the
  // initialization try to register a worker.
  auto result = run_with_fixture(
      "start\nsession A\nA: load libhostsim_fixture\nA: load libhostsim_fixture\nA: fire DmlSelect_hook x\n"
      "A: unload libhostsim_fixture\nclose A\nstop fast\n",
      "fixture.worker = watch\n", false);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.logged("fixture: initialized").size(), 1u) << log_messages(result);
  EXPECT_EQ(result.logged("fixture: DmlSelect_hook('x')").size(), 1u);
  EXPECT_EQ(result.logged("fixture: uninitialized").size(), 1u);
  // Workers register only while the parent preloads.
  EXPECT_EQ(result.logged("background worker \"fixture_worker\": must be registered in shared_preload_libraries")
                .size(),
            1u);
  // The refused registration is only logged: the load itself succeeds, and no worker runs.
  EXPECT_TRUE(result.logged("fixture worker: started").empty());
}

TEST(Loading, ErrorInASessionLoadFailsOnlyTheCommand) {
  // The show command between the two loads must still be answered, which proves that the first
  // failure ended the command and not the session.
  auto result = run_with_fixture(
      "start\nsession A\nA: load libhostsim_fixture\nA: show fixture.fail_init\nA: load libhostsim_fixture\n"
      "close A\nstop fast\n",
      "fixture.fail_init = on\n", false);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_NE(result.out.find("A: ERROR:  fixture: _PG_init failed on purpose\nA: HINT:  fixture hint\nA: on\n"),
            std::string::npos)
      << result.out;
  // The failed load is not recorded: the next one runs _PG_init again.
  EXPECT_EQ(result.logged("fixture: _PG_init failed on purpose").size(), 2u);
}

TEST(Loading, MissingLibraryIsAnError) {
  // The bare name is looked up in the library directory, where no such file exists. Only the start
  // of the message is compared, as the rest may depend on the system.
  auto result = run_with_fixture("start\nsession A\nA: load libnot_there\nstop fast\n", "", false);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_NE(result.out.find("A: ERROR:  could not load library"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace hostsim::testing
