/*
 * Runs the failure handler inside the test process, against the simulated host. The setup tests
 * need a process in which nothing has been initialised, so they run in a newly executed child. The
 * other tests use the Handler fixture, which initialises once, points the host at a temporary data
 * directory and resets the backtrace settings. Most of them then provoke a failure or an error,
 * catch what reaches the host with catch_error, and compare the reports and files left behind.
 * take_reports also empties the record, so what it returns covers just the time since the previous
 * call.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "host/host.h"
#include "norv/core/failure.hpp"
#include "norv/host_bindings/elog.hpp"
#include "norv/host_bindings/host_call.hpp"
#include "norv/host_bindings/palloc.hpp"
#include "norv/panic_handler/backtrace.hpp"
#include "norv/panic_handler/entry_point.hpp"
#include "norv/panic_handler/error_context.hpp"
#include "norv/panic_handler/panic_handler.hpp"
#include "testing/in_process.hpp"

namespace norv::panic {
namespace fs = std::filesystem;
namespace {

using hostsim::testing::ReportRecord;

// Used for failure output, where the texts tell more than a wrong count.
std::vector<std::string> messages(const std::vector<ReportRecord>& reports) {
  std::vector<std::string> texts;
  for (const auto& r : reports) texts.push_back(r.message);
  return texts;
}

// Runs body in a process whose one-time setup has not run yet. A fork would inherit the setup
// of any test that ran before in this process, so the child is a newly executed copy of the
// test program that runs only the current test.
template <class Body>
void in_fresh_process(Body body) {
  // The "threadsafe" style is what makes the death test execute the program anew; the "fast" style
  // would only fork and so inherit an earlier setup.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        hostsim::testing::init_process();
        body();
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Setup, WarnsOnlyOnceWhenNoSetupRan) {
  in_fresh_process([] {
    // Drops whatever the host's start-up reported, so the counts below concern the handler alone.
    hostsim::testing::take_reports();
    check_error_handling_setup();
    auto first = hostsim::testing::take_reports();
    check_error_handling_setup();
    auto second = hostsim::testing::take_reports();
    // These are the three warnings. The notice that the context is ready has level DEBUG5 and is
    // not among the reports at the default threshold.
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0].message, "Error context has not been initialized for extension!");
    EXPECT_EQ(first[1].message, "Initializing new error context with name '" +
                                    std::string(kFallbackContextName.text) + "'");
    for (const auto& r : first) EXPECT_EQ(r.level, WARNING);
    EXPECT_TRUE(second.empty());
    EXPECT_NE(handler_memory_context(), nullptr);
  });
}

TEST(Setup, FirstNameWinsAndLaterCallsReportNothing) {
  in_fresh_process([] {
    // The notice of a completed setup has the lowest level and would not be recorded otherwise.
    log_min_messages = DEBUG5;
    hostsim::testing::take_reports();
    init_error_handling(kAuditContextName);
    auto first = hostsim::testing::take_reports();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].level, DEBUG5);
    MemoryContext context = handler_memory_context();
    // The exported function would use the default name, but the context already exists, so it
    // returns early. The unchanged pointer below shows that no second context was made.
    norv_init_error_handling();
    check_error_handling_setup();
    EXPECT_TRUE(hostsim::testing::take_reports().empty());
    EXPECT_EQ(handler_memory_context(), context);
    EXPECT_EQ(failure_hook(), &panic_hook);
  });
}

// Gives each test a running handler, an empty data directory and known settings. The handler's
// context and hook last for the whole process and are shared by the tests; the directory and the
// settings are renewed each time.
class Handler : public ::testing::Test {
 protected:
  void SetUp() override {
    // The host must be up first, because the setup creates its context under TopMemoryContext.
    hostsim::testing::init_process();
    init_error_handling(kDefaultContextName);
    data_dir_ = fs::temp_directory_path() / ("norv-handler-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(data_dir_);
    fs::create_directories(data_dir_);
    data_dir_text_ = data_dir_.native();
    // DataDir is a bare pointer into the member string, so that string must neither change nor go
    // away while the host may read it. TearDown clears the pointer before the fixture is
    // destroyed.
    DataDir = data_dir_text_.data();
    enable_backtrace = true;
    // Zero for both limits switches the cleanup off; tests that want one set their own limit.
    norv_backtrace_max_age = 0;
    norv_backtrace_max_count = 0;
    // The first test in a process may have caused setup reports, and these must not count for the
    // test body.
    hostsim::testing::take_reports();
  }
  void TearDown() override {
    DataDir = nullptr;
    fs::remove_all(data_dir_);
  }

  std::vector<fs::path> backtrace_files() const {
    std::vector<fs::path> files;
    std::error_code code;
    for (const auto& e : fs::directory_iterator(data_dir_ / "backtrace", code)) files.push_back(e.path());
    return files;
  }

  fs::path data_dir_;
  std::string data_dir_text_;
};

// Kept out of line so that the function has a frame of its own, whose name the backtrace test
// searches for.
[[gnu::noinline]] void failing_function(std::string_view text) { fail(std::string(text)); }

// Finishing an ERROR jumps over the entry point's frames, so every form refuses a body that
// owns something with a destructor.
struct OwningBody {
  std::string owned;
  void operator()() const {}
};
struct OwningDatumBody {
  std::string owned;
  Datum operator()() const { return 0; }
};
// Each concept is true when the call would compile, so a refusal can be tested without breaking
// the build. This works only while the entry points refuse through their constraints and not
// through an error inside their bodies.
template <class Body>
constexpr bool void_entry_accepts = requires(Body body) { guarded_entry(body); };
template <class Body>
constexpr bool value_entry_accepts = requires(Body body) { guarded_entry<Datum>(0, body); };
template <class Body>
constexpr bool sql_function_accepts = requires(FunctionCallInfo fcinfo, Body body) { sql_function(fcinfo, body); };
static_assert(!void_entry_accepts<OwningBody> && !value_entry_accepts<OwningDatumBody> &&
              !sql_function_accepts<OwningDatumBody>);
// Plain function pointers must be accepted; without this, the refusals above could come from a
// call that never compiles.
static_assert(void_entry_accepts<void (*)()> && value_entry_accepts<Datum (*)()> &&
              sql_function_accepts<Datum (*)()>);

TEST_F(Handler, InternalFailureIsLoggedWrittenAndBecomesAPanicError) {
  // The length of 13 is given because the literal holds a NUL byte, at which the one-argument
  // constructor would stop. The string lives outside the guarded body, which just refers to it and
  // so owns nothing.
  const std::string text("boom %s \0 end", 13);
  auto error = hostsim::testing::catch_error([&] { guarded_entry([&] { failing_function(text); }); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->level, ERROR);
  EXPECT_EQ(error->sqlstate, "38000");
  // The same NUL byte appears in two forms: as a backslash and a zero in the error, and as the
  // byte 0x14 in the log line checked below.
  EXPECT_EQ(error->message, "panic: boom %s \\0 end");
  EXPECT_EQ(error->file, "norv_panic_handler");
  EXPECT_TRUE(error->hint && !error->hint->empty());
  EXPECT_TRUE(error->detail && !error->detail->empty());

  auto reports = hostsim::testing::take_reports();
  // The log line and the notice about the file are recorded here; the ERROR itself went to
  // catch_error.
  ASSERT_EQ(reports.size(), 2u) << ::testing::PrintToString(messages(reports));
  EXPECT_EQ(reports[0].level, LOG);
  EXPECT_NE(reports[0].message.find("handler_test.cpp"), std::string::npos) << reports[0].message;
  EXPECT_TRUE(reports[0].message.ends_with(std::string("): boom %s \x14 end"))) << reports[0].message;
  EXPECT_EQ(reports[1].file, "norv_panic_handler::backtrace");

  auto files = backtrace_files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(reports[1].message, "Writing backtrace to " + files[0].native());
  auto json = nlohmann::json::parse(std::ifstream(files[0]));
  EXPECT_TRUE(json["origin"]["file"].get<std::string>().ends_with("handler_test.cpp"));
  bool names_the_function = false;
  for (const auto& frame : json["backtrace"]["frames"]) {
    for (const auto& symbol : frame["symbols"]) {
      // Frames without a resolved name are normal in a real stack, and null cannot be walked as an
      // array of bytes.
      if (symbol["name"].is_null()) continue;
      std::string name;
      for (const auto& byte : symbol["name"]) name += static_cast<char>(byte.get<int>());
      names_the_function |= name.find("failing_function") != std::string::npos;
    }
  }
  EXPECT_TRUE(names_the_function);
}

TEST_F(Handler, HandlersContextStaysCurrentAfterAFailure) {
  try {
    fail("caught inside");
  } catch (const InternalFailure&) {
  }
  // The hook switches to the handler's context and does not switch back, so code that catches a
  // failure itself carries on in that context.
  EXPECT_EQ(CurrentMemoryContext, handler_memory_context());
}

TEST_F(Handler, PreparedErrorPassesUnchangedWithoutLogOrFile) {
  auto error = hostsim::testing::catch_error([&] {
    guarded_entry([&] {
      // The site given here becomes the file of the host's error, in place of the handler's own
      // name.
      bindings::elog::raise_error(bindings::elog::Site("norv_audit::toml_config::api"),
                                  "Function requires exactly one parameter");
    });
  });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "Function requires exactly one parameter");
  EXPECT_EQ(error->sqlstate, "XX000");
  EXPECT_EQ(error->file, "norv_audit::toml_config::api");
  EXPECT_FALSE(error->hint);
  EXPECT_TRUE(hostsim::testing::take_reports().empty());
  EXPECT_TRUE(backtrace_files().empty());
}

void raise_host_error() {
  // errstart returns false when nobody wants the report; the calls inside are valid only after it
  // returned true.
  if (errstart(ERROR, nullptr)) {
    errcode(MAKE_SQLSTATE('4', '2', 'P', '0', '1'));
    errmsg("relation \"t\" does not exist");
    errfinish("hostsim", 5, nullptr);
  }
}

TEST_F(Handler, HostErrorInAGuardedCallPassesThroughAfterUnwinding) {
  int destroyed = 0;
  struct Tracked {
    int* counter;
    ~Tracked() { ++*counter; }
  };
  auto error = hostsim::testing::catch_error([&] {
    guarded_entry([&] {
      // This object lives in the body's frame, below the entry point. It is destroyed by C++
      // unwinding before the host's jump, which would run no destructors.
      Tracked tracked{&destroyed};
      bindings::host_call(raise_host_error);
    });
  });
  ASSERT_TRUE(error);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(error->message, "relation \"t\" does not exist");
  EXPECT_EQ(error->sqlstate, "42P01");
  EXPECT_TRUE(hostsim::testing::take_reports().empty());
}

TEST_F(Handler, UntypedPayloadGetsThePlaceholder) {
  // The throw must stay on the line directly below, or the expected line number will be wrong.
  const unsigned line = __LINE__ + 1;
  auto error = hostsim::testing::catch_error([&] { guarded_entry([] { throw 7; }); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "panic: internal failure without a text");
  // Nothing met the hook where it was thrown, so the entry point stands in as the location.
  auto reports = hostsim::testing::take_reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_NE(reports[0].message.find(fmt::format("handler_test.cpp\", line: {},", line)), std::string::npos)
      << reports[0].message;
}

TEST_F(Handler, ValueOfTheBodyIsReturned) {
  // The body's 42 comes back, not the 0 passed as the first argument.
  EXPECT_EQ(guarded_entry<Datum>(0, [] { return Datum{42}; }), 42u);
}

TEST_F(Handler, FailureOnAnotherThreadStaysOffTheHost) {
  std::thread([] {
    try {
      // The exception has to be caught within the thread, since one that leaves a thread function
      // ends the process. The host's reporting belongs to the main thread, so neither a report nor
      // a file may come from here.
      fail("off the main thread");
    } catch (const InternalFailure&) {
    }
  }).join();
  EXPECT_TRUE(hostsim::testing::take_reports().empty());
  EXPECT_TRUE(backtrace_files().empty());
}

TEST_F(Handler, BacktraceIdsCountPerThread) {
  const std::uint64_t pid = static_cast<std::uint64_t>(::getpid());
  const std::uint64_t tid = static_cast<std::uint64_t>(::gettid());
  const std::uint64_t first = norv_generate_backtrace(ERRCODE_INTERNAL_ERROR);
  const std::uint64_t second = norv_generate_backtrace(ERRCODE_INTERNAL_ERROR);
  // Earlier tests in this process may have used counter values, so the ids are compared with each
  // other and not with a fixed start. The counter sits above bit 44, and one step adds 2 to the
  // power 44.
  EXPECT_EQ(second - first, std::uint64_t{1} << 44);
  // The lower 44 bits hold the thread id shifted by 22 and the process id: with both equal to 5
  // they would be 20971520 + 5 = 20971525.
  EXPECT_EQ(first & ((std::uint64_t{1} << 44) - 1), (tid << 22) | pid);
  const std::uint64_t counter = first >> 44;
  EXPECT_TRUE(fs::exists(data_dir_ / "backtrace" / backtrace_file_name(pid, tid, counter)));
  EXPECT_TRUE(fs::exists(data_dir_ / "backtrace" / backtrace_file_name(pid, tid, counter + 1)));
  auto json = nlohmann::json::parse(std::ifstream(data_dir_ / "backtrace" / backtrace_file_name(pid, tid, counter)));
  // The backtrace was requested directly and not by a failure, so there is no source location to
  // record.
  EXPECT_TRUE(json["origin"].is_null());
}

TEST_F(Handler, ExcludedCodesAndDisabledWritingGiveNoFileButStillClean) {
  // Any limit above zero turns the cleanup on, and its warning about the missing directory then
  // serves as a trace that it ran.
  norv_backtrace_max_count = 1;
  for (int code : {ERRCODE_INVALID_AUTHORIZATION_SPECIFICATION, ERRCODE_INVALID_CATALOG_NAME, ERRCODE_INVALID_PASSWORD}) {
    EXPECT_EQ(norv_generate_backtrace(code), 0u);
  }
  enable_backtrace = false;
  EXPECT_EQ(norv_generate_backtrace(ERRCODE_INTERNAL_ERROR), 0u);
  EXPECT_TRUE(backtrace_files().empty());
  auto reports = hostsim::testing::take_reports();
  ASSERT_EQ(reports.size(), 4u);  // the cleanup ran at every call: no directory yet
  EXPECT_EQ(reports[0].message, "Unable to cleanup backtrace storage: No such file or directory (os error 2)");
  EXPECT_EQ(reports[0].level, WARNING);
  EXPECT_EQ(reports[0].file, "norv_panic_handler");
}

TEST_F(Handler, CleanupByCountRunsBeforeWriting) {
  norv_backtrace_max_count = 2;
  // The number of files after each call is 1, 2, 3 and 3: the last call first removes the oldest
  // of three.
  for (int i = 0; i < 4; ++i) norv_generate_backtrace(ERRCODE_INTERNAL_ERROR);
  // Three files at most before each write: two kept, then the new one.
  EXPECT_EQ(backtrace_files().size(), 3u);
}

TEST_F(Handler, UnusableDirectoryFallsBackToStandardError) {
  std::ofstream(data_dir_ / "backtrace") << "a file where the directory should be";
  EXPECT_EQ(norv_generate_backtrace(ERRCODE_INTERNAL_ERROR), 0u);
  auto reports = hostsim::testing::take_reports();
  // The limits are zero, so no cleanup warning is mixed in; and since no file was opened, there is
  // no "Writing backtrace to" line either.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].level, LOG);
  EXPECT_TRUE(reports[0].message.starts_with("Unable to create directory " + (data_dir_ / "backtrace").native() +
                                             " for backtrace output: "));
  EXPECT_TRUE(reports[0].message.ends_with(" (os error 20)\nfalling back to stderr")) << reports[0].message;
}

// An entry whose creation time cannot be read fails the age step; the count step, which would
// remove files here, must then not run.
TEST_F(Handler, FailedCleanupByAgeSkipsTheCleanupByCount) {
  const fs::path directory = data_dir_ / "backtrace";
  fs::create_directories(directory);
  for (const char* name : {"backtrace-1-1-0", "backtrace-1-1-1", "backtrace-1-1-2"}) std::ofstream(directory / name) << "{}";
  // The link's target does not exist, so reading its creation time fails with error 2, the one in
  // the expected warning.
  fs::create_symlink(directory / "gone", directory / "dangling");
  norv_backtrace_max_age = 86400;
  norv_backtrace_max_count = 1;
  // With writing switched off, a changed number of files could come only from the cleanup.
  enable_backtrace = false;
  EXPECT_EQ(norv_generate_backtrace(ERRCODE_INTERNAL_ERROR), 0u);
  auto reports = hostsim::testing::take_reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].message, "Unable to cleanup backtrace storage: No such file or directory (os error 2)");
  // The three files and the link are all still there, although a count limit of 1 would have
  // removed some.
  EXPECT_EQ(backtrace_files().size(), 4u);
}

// Without a file to write, the document goes to standard error and the id is 0.
TEST_F(Handler, BacktraceGoesToStandardErrorWhenNoFileCanBeMade) {
  struct Case {
    const char* name;
    std::string log_start;
  };
  // A successful first call creates the directory and reveals the current counter, from which the
  // name of the next file can be worked out.
  const std::uint64_t first = norv_generate_backtrace(ERRCODE_INTERNAL_ERROR);
  ASSERT_NE(first, 0u);
  const auto pid = static_cast<std::uint32_t>(::getpid());
  const auto tid = static_cast<std::uint32_t>(::gettid());
  // The next file's name is taken by a directory; then the whole directory is a file.
  const fs::path next_file = data_dir_ / "backtrace" / backtrace_file_name(pid, tid, (first >> 44) + 1);
  // Opening a directory for writing fails with error 21, while the backtrace directory itself
  // remains usable.
  fs::create_directory(next_file);
  hostsim::testing::take_reports();
  const Case cases[] = {
      {"file", "Unable to create backtrace output file " + next_file.native() + ": Is a directory (os error 21)"},
      {"directory", "Unable to create directory " + (data_dir_ / "backtrace").native() + " for backtrace output: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This case must come second, because it removes the directory on which the first one depends.
    if (std::string_view(c.name) == "directory") {
      fs::remove_all(data_dir_ / "backtrace");
      std::ofstream(data_dir_ / "backtrace") << "a file where the directory should be";
    }
    ::testing::internal::CaptureStderr();
    const std::uint64_t id = norv_generate_backtrace(ERRCODE_INTERNAL_ERROR);
    const std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(id, 0u);
    // Parsing starts at the first brace, so text printed ahead of the document does no harm. The
    // last argument makes invalid JSON come back as a discarded value, not as an exception.
    const auto document = nlohmann::json::parse(written.substr(written.find('{')), nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << written;
    EXPECT_TRUE(document["backtrace"]["frames"].is_array());
    bool logged = false;
    for (const auto& r : hostsim::testing::take_reports()) {
      // The flag gathers over all reports, so other lines may stand beside the expected one.
      logged |= r.level == LOG && r.message.starts_with(c.log_start) && r.message.ends_with("\nfalling back to stderr");
    }
    EXPECT_TRUE(logged);
  }
}

}  // namespace
}  // namespace norv::panic

namespace norv::panic {
namespace {

TEST_F(Handler, HostErrorInAQuietAllocationIsPassedOnAfterTheBody) {
  bool got_null = false;
  auto error = hostsim::testing::catch_error([&] {
    guarded_entry([&] {
      auto allocator = bindings::palloc::MemoryContextAllocator::current();
      // A request of 2 to the power 40 bytes, one tebibyte, is far above what the host grants. The
      // allocator answers with an empty result while the host's error is held, and the entry point
      // raises it once the body has returned.
      got_null = !allocator.allocate(alloc::Layout{std::uint64_t{1} << 40, 8});
    });
  });
  EXPECT_TRUE(got_null);
  ASSERT_TRUE(error);
  EXPECT_NE(error->message.find("invalid memory alloc request size"), std::string::npos) << error->message;
  // Passing the error on must also release it, or the next guarded call would start with a stale
  // one.
  EXPECT_FALSE(bindings::host_error_held());
}

}  // namespace
}  // namespace norv::panic
