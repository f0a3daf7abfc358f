// The failure handler and the host bindings as the server runs them: a fixture module loaded
// by hostsim, its SQL functions called from sessions.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "hostsim/testing/scenario.hpp"
#include "norv/panic_handler/backtrace.hpp"

namespace {
namespace fs = std::filesystem;
using hostsim::testing::ScenarioResult;

// Starts a server, opens session s1 with the fixture's functions declared, runs `steps`.
ScenarioResult run(const std::string& conf, const std::string& steps) {
  hostsim::testing::ScenarioOptions options;
  options.libdir = FIXTURE_DIR;
  options.conf = conf;
  // The steps are pasted between the fixed lines as they are, so each must end with a newline;
  // otherwise "stop fast" would join the last one.
  const std::string script = "start\nsession s1\ns1: script '" FIXTURE_SQL "' libpanic_fixture\n" + steps + "stop fast\n";
  ScenarioResult result = hostsim::testing::run_scenario(script, options);
  // The server's output is attached to the failure, since a failed script is hard to explain from
  // the exit status alone.
  EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
  return result;
}

std::vector<fs::path> backtrace_files(const ScenarioResult& result) {
  std::vector<fs::path> files;
  std::error_code code;
  // With an error code passed in, a missing directory gives an empty list instead of an exception.
  // Tests use that to show that no backtrace was written.
  for (const auto& e : fs::directory_iterator(result.data_dir.path() / "backtrace", code)) files.push_back(e.path());
  // Directory order is unspecified; sorting by path puts the files of one process in counter order
  // as long as the counters have one digit.
  std::sort(files.begin(), files.end());
  return files;
}

bool printed(const ScenarioResult& result, std::string_view line) {
  // The added newline ties the match to the end of an output line, so "s1: absent" does not match
  // a longer line that starts the same way. The start is not tied, which is why callers include
  // the session prefix. A line with embedded newlines checks several consecutive output lines.
  return result.out.find(std::string(line) + "\n") != std::string::npos;
}

TEST(FailureHandlingEndToEnd, MessageTextsReachTheServerLogAsTheHostPrintsThem) {
  auto result = run("", "s1: select fixture_report 'warning' '100% done'\n"
                        "s1: select fixture_report 'warning' 'C:\\\\temp'\n"
                        "s1: select fixture_report 'warning' 'a\\x00b'\n"
                        "s1: select fixture_report 'log' 'naïve — 日本 𝄞'\n");
  // A NUL byte in the text arrives in the log as the byte 0x14, and the percent sign must come
  // through without being taken for a format directive. The literal is split after \x14 because
  // the following "b" would otherwise be read as another hex digit.
  const std::pair<std::string, std::string> expected[] = {
      {"WARNING", "100% done"}, {"WARNING", "C:\\\\temp"}, {"WARNING", "a\x14" "b"}, {"LOG", "naïve — 日本 𝄞"}};
  for (const auto& [level, message] : expected) {
    auto lines = result.logged(message);
    ASSERT_EQ(lines.size(), 1u) << message;
    EXPECT_EQ(lines[0].message, message);
    EXPECT_EQ(lines[0].level, level);
    EXPECT_EQ(lines[0].file, "norv_panic_fixture");
  }
  EXPECT_TRUE(printed(result, "s1: WARNING:  100% done"));
}

TEST(FailureHandlingEndToEnd, DeclinedWarningIsNotFormatted) {
  // Both thresholds have to be raised: a warning wanted by either the log or the client would
  // still be formatted. The fixture counts how often the argument is rendered and reports the
  // count, so 0 proves that the formatting was skipped and not merely that its result was dropped.
  auto declined = run("log_min_messages = error\nclient_min_messages = error\n", "s1: select fixture_declined_warning\n");
  EXPECT_EQ(declined.logged("warning with").size(), 0u);
  EXPECT_EQ(declined.logged("warning argument rendered 0 times").size(), 1u);
  auto wanted = run("", "s1: select fixture_declined_warning\n");
  EXPECT_EQ(wanted.logged("warning with counted").size(), 1u);
  EXPECT_EQ(wanted.logged("warning argument rendered 1 times").size(), 1u);
}

TEST(FailureHandlingEndToEnd, InternalFailureLogsWritesABacktraceAndBecomesAPanicError) {
  auto result = run("enable_backtrace = on\n", "s1: select fixture_fail 'boom %s'\n"
                                                "s1: select fixture_fail 'a\\x00b'\n"
                                                "s1: select fixture_read_arg 'still working'\n");
  // Two of the three calls fail, and each failure passes the hook once.
  auto hook_lines = result.logged("detected an internal failure");
  ASSERT_EQ(hook_lines.size(), 2u);
  EXPECT_EQ(hook_lines[0].level, "LOG");
  EXPECT_EQ(hook_lines[0].file, "norv_panic_handler");
  EXPECT_NE(hook_lines[0].message.find("(location Location { file: \""), std::string::npos);
  EXPECT_NE(hook_lines[0].message.find("panic_fixture.cpp\", line: "), std::string::npos);
  // The text contains "%s" on purpose: it must be logged as it stands, never used as a format.
  EXPECT_TRUE(hook_lines[0].message.ends_with("): boom %s")) << hook_lines[0].message;

  // The hook's own log lines do not contain "panic: ", so this finds just the errors that end the
  // two statements.
  auto errors = result.logged("panic: ");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].level, "ERROR");
  EXPECT_EQ(errors[0].sqlstate, "38000");
  EXPECT_EQ(errors[0].message, "panic: boom %s");
  EXPECT_EQ(errors[0].file, "norv_panic_handler");
  EXPECT_TRUE(errors[0].hint && !errors[0].hint->empty());
  EXPECT_TRUE(errors[0].detail && !errors[0].detail->empty());
  // In the error the NUL byte is written out as a backslash and a zero, two printable characters,
  // so the text after it is not cut off.
  EXPECT_EQ(errors[1].message, "panic: a\\0b");
  EXPECT_TRUE(printed(result, "s1: ERROR:  panic: boom %s"));
  EXPECT_TRUE(printed(result, "s1: HINT:  " + *errors[0].hint));
  EXPECT_TRUE(printed(result, "s1: DETAIL:  " + *errors[0].detail));
  // The session answers a further call, so the failures ended their statements and not the
  // backend.
  EXPECT_TRUE(printed(result, "s1: borrowed 'still working'"));

  auto files = backtrace_files(result);
  ASSERT_EQ(files.size(), 2u);
  // The file name holds the process id and the thread id. They are equal on the main thread, so
  // the same number is passed twice.
  const long pid = hook_lines[0].pid;
  // Counters start at 0 in a new backend and the list is sorted, so the first file belongs to the
  // first failure.
  EXPECT_EQ(files[0].filename(), norv::panic::backtrace_file_name(pid, pid, 0));
  EXPECT_EQ(result.logged("Writing backtrace to " + files[0].native()).size(), 1u);
  auto json = nlohmann::json::parse(std::ifstream(files[0]));
  EXPECT_TRUE(json["origin"]["file"].get<std::string>().ends_with("panic_fixture.cpp"));
  bool names_the_function = false;
  for (const auto& frame : json["backtrace"]["frames"]) {
    for (const auto& symbol : frame["symbols"]) {
      std::string name;
      if (!symbol["name"].is_null()) {
        // Symbol names are stored as arrays of byte values, so the text has to be put together
        // again before it can be searched.
        for (const auto& byte : symbol["name"]) name += static_cast<char>(byte.get<int>());
      }
      names_the_function |= name == "fixture_fail" || name.find("fixture_fail") != std::string::npos;
    }
  }
  EXPECT_TRUE(names_the_function);
}

TEST(FailureHandlingEndToEnd, PreparedErrorReachesTheClientUnchanged) {
  // Backtraces are switched on so that the empty directory below means something: an error raised
  // on purpose takes neither the hook's log line, nor the "panic: " prefix, nor a backtrace file.
  auto result = run("enable_backtrace = on\n", "s1: select fixture_prepared_error\n"
                                                "s1: select fixture_read_arg 'next'\n");
  auto errors = result.logged("Function requires exactly one parameter");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].level, "ERROR");
  EXPECT_EQ(errors[0].sqlstate, "XX000");
  // The hint and detail belong to errors made from internal failures; this one carries just what
  // the function gave it.
  EXPECT_FALSE(errors[0].hint);
  EXPECT_FALSE(errors[0].detail);
  EXPECT_TRUE(printed(result, "s1: ERROR:  Function requires exactly one parameter"));
  EXPECT_TRUE(result.logged("detected an internal failure").empty());
  EXPECT_TRUE(result.logged("panic:").empty());
  EXPECT_TRUE(backtrace_files(result).empty());
  // The function's own objects were gone before the host took over.
  EXPECT_EQ(result.logged("fixture object destroyed").size(), 1u);
  EXPECT_TRUE(printed(result, "s1: borrowed 'next'"));
}

TEST(FailureHandlingEndToEnd, HostErrorInAGuardedCallPassesThroughUnchanged) {
  auto result = run("", "s1: select fixture_host_error\ns1: select fixture_read_arg 'next'\n");
  auto errors = result.logged("relation \"missing\" does not exist");
  ASSERT_EQ(errors.size(), 1u);
  // The host's own SQLSTATE has to survive the trip through the C++ frames; the code 38000 here
  // would mean that the error had been taken for an internal failure.
  EXPECT_EQ(errors[0].sqlstate, "42P01");
  // Exactly one destruction shows that the C++ frames were unwound, neither skipped by the host's
  // jump nor run twice.
  EXPECT_EQ(result.logged("fixture object destroyed").size(), 1u);
  EXPECT_TRUE(result.logged("panic:").empty());
  EXPECT_TRUE(printed(result, "s1: borrowed 'next'"));
}

TEST(FailureHandlingEndToEnd, CancelActedOnInAReportBelowErrorReachesTheHostAtTheEntryPoint) {
  // The host acts on the pending cancel while it handles a mere warning, at a point where C++
  // frames are still live. The error is held back and reaches the host when the entry point is
  // left.
  auto result = run("", "s1: select fixture_cancel_during_warning\ns1: select fixture_read_arg 'next'\n");
  EXPECT_EQ(result.logged("warning while a cancel is pending").size(), 1u);
  // The report's frames are not jumped through: the function runs to its end first.
  EXPECT_EQ(result.logged("fixture went on after the warning").size(), 1u);
  EXPECT_EQ(result.logged("fixture object destroyed").size(), 1u);
  auto errors = result.logged("canceling statement due to user request");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].sqlstate, "57014");
  EXPECT_TRUE(result.logged("panic:").empty());
  EXPECT_TRUE(printed(result, "s1: ERROR:  canceling statement due to user request"));
  EXPECT_TRUE(printed(result, "s1: borrowed 'next'"));
}

TEST(FailureHandlingEndToEnd, PreparedErrorGoesOutWhenALogOnTheWayMeetsACancel) {
  // Two errors compete here: the one the function prepared and the cancel met while logging on the
  // way out. The prepared one is reported, and the cancel must not appear in the log at all.
  auto result = run("", "s1: select fixture_prepared_error_meets_cancel\ns1: select fixture_read_arg 'next'\n");
  EXPECT_EQ(result.logged("fixture object destroyed").size(), 1u);
  auto errors = result.logged("audit row refused");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].level, "ERROR");
  EXPECT_EQ(errors[0].file, "norv_panic_fixture");
  EXPECT_TRUE(printed(result, "s1: ERROR:  audit row refused"));
  EXPECT_TRUE(result.logged("canceling statement").empty());
  EXPECT_TRUE(printed(result, "s1: borrowed 'next'"));
}

TEST(FailureHandlingEndToEnd, ManyRefusedAllocationsInOneCallGiveOneHostError) {
  auto result = run("", "s1: select fixture_refused_allocations\ns1: select fixture_read_arg 'next'\n");
  // The function goes on after each refusal and counts all six, so a refused allocation comes back
  // to the caller as a result and does not leave the function.
  EXPECT_EQ(result.logged("refused allocations: 6").size(), 1u);
  auto errors = result.logged("invalid memory alloc request size");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].level, "ERROR");
  // Every log line is checked, because an escalation to PANIC would not show in the single ERROR
  // examined above.
  for (const auto& line : result.log) EXPECT_NE(line.level, "PANIC") << line.message;
  EXPECT_TRUE(printed(result, "s1: borrowed 'next'"));
}

TEST(FailureHandlingEndToEnd, ArgumentErrorsAndRows) {
  // Each step ends in a value or an error of its own, and the session has to survive them all; one
  // failed statement must not disturb the next.
  auto result = run("", "s1: select fixture_read_arg NULL\n"
                        "s1: select fixture_read_arg_strict NULL\n"
                        "s1: select fixture_read_arg ''\n"
                        "s1: select fixture_read_arg short 'abc'\n"
                        "s1: select fixture_read_arg compressed 'abc'\n"
                        "s1: select fixture_read_arg 'a\\xffb'\n"
                        "s1: select fixture_read_second_arg 'x'\n"
                        "s1: select fixture_rows 3\n"
                        "s1: select fixture_rows_three 1\n"
                        "s1: select fixture_rows_scalar 1\n");
  EXPECT_TRUE(printed(result, "s1: absent"));   // not strict: an absent value
  EXPECT_TRUE(printed(result, "s1: NULL"));     // strict: the host does not call
  EXPECT_TRUE(printed(result, "s1: borrowed ''"));
  EXPECT_TRUE(printed(result, "s1: owned 'abc'"));
  EXPECT_TRUE(printed(result, "s1: ERROR:  fixture_read_arg: Varlena error\ns1: Caused by:\ns1:   -> Invalid varlena type."));
  // In the text a, 0xff, b the bad byte is at index 1 and is one byte long, which is what the
  // message reports.
  EXPECT_TRUE(printed(result, "s1: ERROR:  fixture_read_arg: UTF-8 decoding error\ns1: Caused by:\n"
                              "s1:   -> invalid utf-8 sequence of 1 bytes from index 1"));
  // Positions count from 0, so the second argument is position 1 and a call with a single argument
  // has no such position.
  EXPECT_TRUE(printed(result, "s1: ERROR:  fixture: The argument position is too large. Argument position: 1. "
                              "Max position: 1."));
  EXPECT_TRUE(printed(result, "s1: row 0 | t\ns1: row 1 | f\ns1: row 2 | t\ns1: (3 rows)"));
  // The function supplies two values for each row, while the result declared for this variant has
  // three columns.
  EXPECT_TRUE(printed(result, "s1: ERROR:  fixture_rows: Number of values 2 doesn't match the number of attributes 3"));
  auto record_error = result.logged("function returning record called in context that cannot accept type record");
  ASSERT_EQ(record_error.size(), 1u);
  // The log names the binding layer as the source, not the fixture, because that is where the
  // unsuitable call context is noticed.
  EXPECT_EQ(record_error[0].file, "norvx::bindings::function_call_info");
}

TEST(FailureHandlingEndToEnd, SetupWarningsOncePerProcessUnlessStartUpInitialised) {
  auto result = run("", "s1: select fixture_read_arg 'one'\ns1: select fixture_read_arg 'two'\n"
                        "session s2\ns2: script '" FIXTURE_SQL "' libpanic_fixture\n"
                        "s2: select fixture_read_arg 'three'\n");
  auto first = result.logged("Error context has not been initialized for extension!");
  // The second call in s1 adds no warning, since the context cell of that process is already set;
  // s2 runs in a process of its own and starts without it.
  ASSERT_EQ(first.size(), 2u);  // one per backend process
  EXPECT_NE(first[0].pid, first[1].pid);
  EXPECT_EQ(result.logged("Initializing new error context with name").size(), 2u);
  EXPECT_EQ(result.logged("from the _PG_init function").size(), 2u);

  // With the library preloaded and its start-up call switched on, the setup runs in the parent,
  // and the sessions forked from it inherit the context and the hook. The log threshold is lowered
  // to debug5 because the notice counted below has that level.
  auto preloaded = run("shared_preload_libraries = 'libpanic_fixture'\nfixture.init_error_handling = on\n"
                       "log_min_messages = debug5\n",
                       "s1: select fixture_init\ns1: select fixture_read_arg 'one'\n");
  EXPECT_TRUE(preloaded.logged("Error context has not been initialized").empty());
  EXPECT_TRUE(printed(preloaded, "s1: borrowed 'one'"));
  // Set up once in the server's parent; the later export in the session does nothing.
  auto notices = preloaded.logged("error context is initialized");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].kind, "postmaster");
  EXPECT_EQ(notices[0].level, "DEBUG5");
}

TEST(FailureHandlingEndToEnd, BacktraceIdsExclusionsAndCleanupByCount) {
  // The first three codes are excluded and give id 0 without a file; the four calls with 515 each
  // write one. The count limit is set, so a cleanup precedes every call, including the excluded
  // ones.
  auto result = run("enable_backtrace = on\nnorv_backtrace_max_count = 2\n",
                    "s1: select fixture_backtrace 514\n"
                    "s1: select fixture_backtrace 1283\n"
                    "s1: select fixture_backtrace 16908802\n"
                    "s1: select fixture_backtrace 515\n"
                    "s1: select fixture_backtrace 515\n"
                    "s1: select fixture_backtrace 515\n"
                    "s1: select fixture_backtrace 515\n");
  std::size_t zero_ids = 0;
  // The search resumes one character after each hit. The newline in the pattern keeps an id that
  // merely begins with 0 from being counted.
  for (std::size_t at = result.out.find("s1: 0\n"); at != std::string::npos; at = result.out.find("s1: 0\n", at + 1)) {
    ++zero_ids;
  }
  EXPECT_EQ(zero_ids, 3u) << result.out;
  auto written = result.logged("Writing backtrace to ");
  ASSERT_EQ(written.size(), 4u);
  const std::uint64_t pid = static_cast<std::uint64_t>(written[0].pid);
  // The ids start at counter 0 although three calls came before, so an excluded call uses up no
  // counter value.
  for (std::uint64_t counter = 0; counter < 4; ++counter) {
    EXPECT_TRUE(printed(result, "s1: " + std::to_string(norv::panic::backtrace_id(counter, pid, pid))));
    EXPECT_TRUE(written[counter].message.ends_with(norv::panic::backtrace_file_name(pid, pid, counter)));
  }
  // The first calls found no directory to clean.
  auto warnings = result.logged("Unable to cleanup backtrace storage: No such file or directory (os error 2)");
  // The three excluded calls and the first writing call all find the directory missing; that
  // fourth call then creates it.
  EXPECT_EQ(warnings.size(), 4u);
  // Cleaned before each write: the two newest stay, then one more is written.
  auto files = backtrace_files(result);
  // The files number 1, 2 and 3 after the first three writes. The last call cuts them to 2 and
  // adds its own, so the total can exceed the limit by one.
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files.back().filename(), norv::panic::backtrace_file_name(pid, pid, 3));
}

TEST(FailureHandlingEndToEnd, CleanupByAgeRemovesOldFiles) {
  // The pause is longer than the age limit, so the third call finds both earlier files too old,
  // removes them and then writes its own with counter 2.
  auto result = run("enable_backtrace = on\nnorv_backtrace_max_age = 1\n",
                    "s1: select fixture_backtrace 515\n"
                    "s1: select fixture_backtrace 515\n"
                    "sleep 2100\n"
                    "s1: select fixture_backtrace 515\n");
  // Without creation times the age cleanup fails and removes nothing, so the counts below would
  // not apply.
  if (!result.logged("creation time is not available for the filesystem").empty()) {
    GTEST_SKIP() << "the data directory's file system records no creation times";
  }
  auto files = backtrace_files(result);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].native().ends_with("-2"));
}

TEST(FailureHandlingEndToEnd, UnusableDirectoryFallsBackToStandardError) {
  // A plain file takes the name of the backtrace directory, so the directory cannot be created.
  auto result = run("enable_backtrace = on\n", "file backtrace\nnot a directory\nend\n"
                                                "s1: select fixture_fail 'no room'\n");
  auto fallback = result.logged("for backtrace output: ");
  ASSERT_EQ(fallback.size(), 1u);
  EXPECT_TRUE(fallback[0].message.ends_with("\nfalling back to stderr"));
  EXPECT_NE(result.err.find("\"backtrace\": {"), std::string::npos);
  // Losing the file must not change the outcome for the client: the statement still ends with its
  // usual error.
  EXPECT_EQ(result.logged("panic: no room").size(), 1u);
}

}  // namespace
