#include "norv/audit/rest/rest_loop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <fstream>

#include "norv/audit/rest/rest_delivery.hpp"
#include "norv/audit/rest/runtime/runtime.hpp"
#include "norv/host_bindings/elog.hpp"
#include "support/in_host.hpp"
#include "support/peers.hpp"

namespace {

namespace ev = norv::audit::events;
namespace rw = norv::audit::rest_api_writer;
namespace proc = norv::audit::processing;
using namespace norv::rest_testing;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

ev::Event select_event(int n) {
  return ev::Event{ev::DmlRetrieveEvent{ev::dml_retrieve::Select{"SELECT " + std::to_string(n)}}, "alice", {n, 0}};
}

// The server process as the loop sees it: a queue of events, a filter that refuses settings
// events, scripted reloads; it asks to stop once its script is done.
struct FakeServer {
  std::deque<ev::Event> queue;
  std::deque<std::optional<std::string>> reloads;
  std::optional<std::string> url;
  rw::EndpointSettings settings{3, 1ms, 5000ms};
  int configuration_reads = 0;
  bool hold_stop = false;
  // A stop requested while events are still queued.
  bool stop_now = false;
  std::function<void()> on_take;
  std::function<void()> on_stop_read;
  std::function<void()> on_url_read;

  proc::LoopHost host() {
    return proc::LoopHost{
        .take_event =
            [this]() -> std::optional<ev::Event> {
              if (on_take) on_take();
              if (queue.empty() || !reloads.empty()) return std::nullopt;
              ev::Event e = std::move(queue.front());
              queue.pop_front();
              return e;
            },
        .is_needed_event = [](const ev::Event& e) { return e.event_kind.index() != 5; },
        .describe = [](const ev::Event& e) { return "<" + std::to_string(e.timestamp.tv_sec) + ">"; },
        .stop_requested =
            [this] {
              if (on_stop_read) on_stop_read();
              return stop_now || (queue.empty() && reloads.empty() && !hold_stop);
            },
        .take_reload_request =
            [this] {
              if (reloads.empty()) return false;
              url = reloads.front();
              reloads.pop_front();
              return true;
            },
        .reload_configuration = [this] { ++configuration_reads; },
        .web_url =
            [this] {
              if (on_url_read) on_url_read();
              return url;
            },
        .settings = [this] { return settings; },
    };
  }
};

class RestLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    // The leave's grace of seconds lasts a fiftieth of it.
    ::setenv("NORV_AUDIT_TEST_SLEEP_DIVISOR", "50", 0);
    init_host();
  }
};

TEST_F(RestLoop, TakesEveryQueuedEventBeforeLeavingAndSendsTheWantedOnes) {
  Receiver receiver;
  FakeServer server;
  for (int n = 1; n <= 3; ++n) server.queue.push_back(select_event(n));
  server.queue.push_back(ev::Event{ev::ConfigEvent{ev::config::Set{"SET x = 1"}}, "bob", {4, 0}});
  proc::run_rest_delivery(receiver.url(), server.host());

  ASSERT_EQ(receiver.records().size(), 3u);
  std::set<std::string> sent;
  for (const auto& r : receiver.records()) sent.insert(r["doc"]["params"][0]["value"].get<std::string>());
  EXPECT_EQ(sent, (std::set<std::string>{"SELECT 1", "SELECT 2", "SELECT 3"}));

  std::vector<std::string> lines;
  for (const auto& l : reported())
    if (l.find("Endpoint response status") == std::string::npos) lines.push_back(l);
  EXPECT_THAT(lines, ElementsAre("15 norv_audit background processing started with a REST endpoint " + receiver.url(),
                                 "10 Event received: <1>", "10 Event received: <2>", "10 Event received: <3>",
                                 "10 Event received: <4>",
                                 "10 Event <4> ignored, because this event type 'settings' is not setted as needed in config",
                                 "15 norv_audit processing: leave"));
}

TEST_F(RestLoop, AFailedSendWarnsWithTheEventAndTheErrorChain) {
  FakeServer server;
  server.queue.push_back(select_event(7));
  const std::string url = "http://127.0.0.1:" + std::to_string(refused_port()) + "/";
  proc::run_rest_delivery(url, server.host());
  auto lines = reported();
  EXPECT_TRUE(contains(lines, "19 norv_audit: unable to send an event <7> to the endpoint: Unable to send event in 3 "
                              "attempts\nCaused by:\n  -> error sending request for url (" + url + ")\n"));
}

TEST_F(RestLoop, AnEndpointThatCannotBeBuiltIsAnErrorReport) {
  FakeServer server;
  server.queue.push_back(select_event(1));
  std::optional<norv::bindings::elog::ErrorGuard> guard;
  try {
    proc::run_rest_delivery("http://user:secret@[::1", server.host());
  } catch (norv::bindings::elog::PreparedError& e) {
    guard.emplace(e.take_guard());
  }
  ASSERT_TRUE(guard);
  auto error = hostsim::testing::catch_error([&] { std::move(*guard).finish(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message,
            "norv_audit: unable to initialize REST API sender: Unable to parse URL http://user:***@[::1\n"
            "Caused by:\n  -> Bad IPv6 address");
  EXPECT_EQ(error->file, "norv_audit::processing");
  EXPECT_EQ(server.queue.size(), 1u);
}

TEST_F(RestLoop, ReloadsSwitchOnlyToAChangedUrlThatParses) {
  Receiver receiver;
  const std::string base = "http://127.0.0.1:" + std::to_string(receiver.port());
  FakeServer server;
  server.reloads = {base + "/a", base, "", std::nullopt, "http://u:secret@127.0.0.1:" + std::to_string(receiver.port()) + "/b"};
  server.queue.push_back(select_event(1));
  proc::run_rest_delivery(base + "/a", server.host());

  EXPECT_EQ(server.configuration_reads, 5);
  std::vector<std::string> lines;
  for (const auto& l : reported())
    if (l.rfind("10 ", 0) != 0) lines.push_back(l);
  EXPECT_THAT(
      lines,
      ElementsAre("15 norv_audit background processing started with a REST endpoint " + base + "/a",
                  "15 norv_audit: REST API endpoint URL has changed in configuration: " + base + "/a -> " + base,
                  "15 norv_audit: REST API endpoint URL is changed to " + base + "/",
                  "15 norv_audit: REST API endpoint URL has changed in configuration: " + base + "/ -> ",
                  "19 norv_audit: unable to changed the REST API endpoint URL: Unable to parse URL \nCaused by:\n"
                  "  -> Bad scheme",
                  "19 norv_audit: REST API endpoint URL has disappeared from the configuration file",
                  "15 norv_audit: REST API endpoint URL has changed in configuration: " + base +
                      "/ -> http://u:***@127.0.0.1:" + std::to_string(receiver.port()) + "/b",
                  "15 norv_audit: REST API endpoint URL is changed to http://u:***@127.0.0.1:" +
                      std::to_string(receiver.port()) + "/b",
                  "15 norv_audit processing: leave"));
  ASSERT_EQ(receiver.records().size(), 1u);
  EXPECT_EQ(receiver.records()[0]["path"], "/b");
  EXPECT_EQ(receiver.records()[0]["headers"]["authorization"], "Basic dTpzZWNyZXQ=");
}

TEST_F(RestLoop, AReloadWaitsForTheSendsThatArePausingBetweenAttempts) {
  FakeServer server;
  server.settings = {3, 100ms, 5000ms};
  for (int n = 1; n <= 3; ++n) server.queue.push_back(select_event(n));
  const std::string url = "http://127.0.0.1:" + std::to_string(refused_port()) + "/";
  norv::audit::runtime::Runtime runtime;
  std::shared_ptr<proc::Delivery> delivery;
  bool queued_reload = false;
  std::optional<std::size_t> in_flight_at_reload;
  server.on_take = [&] {
    if (server.queue.empty() && !queued_reload) {
      queued_reload = true;
      server.reloads.push_back(url);
    }
  };
  // Only a stop ends a reload's wait early.
  server.hold_stop = true;
  server.on_url_read = [&] {
    in_flight_at_reload = delivery->in_flight();
    server.hold_stop = false;
  };
  const proc::LoopHost host = server.host();
  runtime.block_on(proc::run_loop_rest_api(url, host, delivery));
  ASSERT_TRUE(in_flight_at_reload);
  EXPECT_EQ(*in_flight_at_reload, 0u);
  EXPECT_EQ(delivery->in_flight(), 0u);
  delivery->abandon();
}

TEST_F(RestLoop, NoEventIsTakenWhileEveryPermitIsInUse) {
  init_host("fatal");
  SilentListener silent;
  FakeServer server;
  // Every permit must be taken before the first send's time limit frees one, also on a loaded
  // machine; the sanitizer build starts the thousand sends several times slower.
#if defined(__SANITIZE_ADDRESS__)
  server.settings = {1, 1ms, 15000ms};
#else
  server.settings = {1, 1ms, 5000ms};
#endif
  for (int n = 0; n < 1100; ++n) server.queue.push_back(select_event(n));
  norv::audit::runtime::Runtime runtime;
  std::shared_ptr<proc::Delivery> delivery;
  std::size_t most_in_flight = 0;
  server.on_take = [&] { most_in_flight = std::max(most_in_flight, delivery->in_flight()); };
  const proc::LoopHost host = server.host();
  runtime.block_on(proc::run_loop_rest_api(silent.url(), host, delivery));
  EXPECT_TRUE(server.queue.empty());
  EXPECT_EQ(most_in_flight, proc::kSendPermits - 1);
  delivery->abandon();
}

// A thousand sends to a peer that never answers hold every permit for minutes; the loop still
// re-reads the configuration and leaves at a stop, whose grace ends the sends with a count.
TEST_F(RestLoop, WhileEverySendHangsReloadAndStopAreSeenAndTheStopIsBounded) {
  init_host("warning");
  SilentListener silent;
  FakeServer server;
  server.settings = {3, 1000ms, 600000ms};
  for (int n = 0; n < 1200; ++n) server.queue.push_back(select_event(n));
  server.hold_stop = true;
  std::size_t takes = 0;
  int saturated_turns = 0;
  server.on_take = [&] { ++takes; };
  server.on_stop_read = [&] {
    if (takes < proc::kSendPermits) return;
    ++saturated_turns;
    if (saturated_turns == 2) server.reloads.push_back(silent.url());
    if (saturated_turns == 4) server.stop_now = true;
  };
  const auto start = std::chrono::steady_clock::now();
  proc::run_rest_delivery(silent.url(), server.host());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);

  EXPECT_TRUE(server.queue.empty());
  EXPECT_EQ(server.configuration_reads, 1);
  EXPECT_THAT(reported(),
              ElementsAre("15 norv_audit background processing started with a REST endpoint " + silent.url(),
                          "15 norv_audit: REST API endpoint URL is not re-read: the stop came before the sends in "
                          "progress ended",
                          "15 norv_audit processing: leave",
                          "19 norv_audit: sends abandoned as they did not end in time: 1200"));
}

// Address space of this process, in bytes.
std::size_t address_space() {
  std::size_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// A real allocation failure inside one send ends that send with its warning; the loop and the
// other sends go on.
TEST_F(RestLoop, AnAllocationFailureEndsOnlyItsSend) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit under a limit of address space";
#endif
  Receiver receiver;
  // In a child, whose address space is limited so that the document of the large event
  // cannot be built.
  const pid_t child = ::fork();
  if (child == 0) {
    FakeServer server;
    server.queue.push_back(select_event(1));
    server.queue.push_back(
        ev::Event{ev::DmlRetrieveEvent{ev::dml_retrieve::Select{std::string(256u << 20, 'x')}}, "alice", {2, 0}});
    server.queue.push_back(select_event(3));
    const rlimit limit{address_space() + (128u << 20), RLIM_INFINITY};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
    proc::run_rest_delivery(receiver.url(), server.host());
    const bool warned = contains(reported(), "19 norv_audit: unable to send an event <2> to the endpoint: std::bad_alloc");
    ::_exit(warned ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::set<std::string> sent;
  for (const auto& r : receiver.records()) sent.insert(r["doc"]["params"][0]["value"].get<std::string>());
  EXPECT_EQ(sent, (std::set<std::string>{"SELECT 1", "SELECT 3"}));
}

TEST_F(RestLoop, WaitingForSendsIsBoundedAndCountsWhatIsLeft) {
  norv::audit::runtime::Runtime runtime;
  auto endpoint = rw::RestApiEndpoint::create(runtime.executor(), "http://127.0.0.1:1/", {});
  ASSERT_TRUE(endpoint);
  // No permit ever frees, so both sends stay unfinished.
  auto delivery = std::make_shared<proc::Delivery>(std::move(endpoint).value(), 0, [](const ev::Event&) { return ""; });
  const auto start = std::chrono::steady_clock::now();
  std::size_t left = runtime.block_on([&]() -> asio::awaitable<std::size_t> {
    auto ex = co_await asio::this_coro::executor;
    proc::spawn_send_event(ex, select_event(1), delivery);
    proc::spawn_send_event(ex, select_event(2), delivery);
    co_return co_await delivery->wait_for_sends(100ms);
  }());
  EXPECT_EQ(left, 2u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  delivery->abandon();
}

}  // namespace
