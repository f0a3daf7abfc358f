// The REST output as the server runs it: hostsim loads the built libnorv_audit.so, sessions
// fire hooks, and a real receiver records what the worker and the stop hook POSTed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audit_scenario.hpp"
#include "support/peers.hpp"

namespace {

using namespace norv::audit::testing;
using norv::rest_testing::Certificates;
using norv::rest_testing::Proxy;
using norv::rest_testing::Receiver;
using norv::rest_testing::refused_port;
using norv::rest_testing::SilentListener;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

const std::string kStarted = "wait-log 'norv_audit background processing started with a REST endpoint'\n";

std::string rest_conf(const std::string& url, const std::string& extra = "") {
  return conf_with("norv_audit.rest_url = '" + url + "'\n" + extra);
}

bool logged_anywhere(const ScenarioResult& result, const std::string& text) {
  for (const auto& line : result.log)
    if (line.message.find(text) != std::string::npos) return true;
  return false;
}

TEST(RestScenarios, EveryQueuedEventIsPostedBeforeTheWorkerLeaves) {
  Receiver receiver;
  const std::string url = "http://auditor:s3cret@127.0.0.1:" + std::to_string(receiver.port()) + "/audit";
  std::string script = "start\n" + kStarted + "session A user postgres\n";
  for (int i = 0; i < 50; ++i) script += "A&: fire DmlInsert_hook 'insert " + std::to_string(i) + "'\n";
  script += "wait A\nclose A\nstop fast\n";
  auto result = run(script, rest_conf(url, "log_min_messages = debug5\n"));

  auto records = receiver.records();
  ASSERT_EQ(records.size(), 53u);  // the start, the login, 50 inserts, the fast stop
  std::size_t inserts = 0, fast_stops = 0;
  for (const auto& r : records) {
    // Sends run side by side, so they arrive in any order.
    fast_stops += r["doc"]["name"] == "ServerStop" && r["doc"]["params"][0]["value"] == "fast shutdown";
    EXPECT_EQ(r["compact"], true);
    EXPECT_EQ(r["path"], "/audit");
    EXPECT_EQ(r["headers"]["authorization"], "Basic YXVkaXRvcjpzM2NyZXQ=");
    if (r["doc"]["name"] == "DmlModifyInsert") {
      ++inserts;
      EXPECT_EQ(r["doc"]["userLogin"], "postgres");
    }
  }
  EXPECT_EQ(inserts, 50u);
  EXPECT_EQ(fast_stops, 1u);

  EXPECT_EQ(result.logged("norv_audit background processing started with a REST endpoint http://auditor:***@127.0.0.1:" +
                          std::to_string(receiver.port()) + "/audit")
                .size(),
            1u);
  EXPECT_EQ(result.logged("Endpoint response status: 200 OK").size(), 53u);
  EXPECT_EQ(result.logged("norv_audit processing: leave").size(), 1u);
  EXPECT_FALSE(logged_anywhere(result, "s3cret"));
}

TEST(RestScenarios, AnUnusableUrlAtStartIsTheWorkersError) {
  auto result = run("start\nwait-log 'unable to initialize REST API sender'\nsession A\n"
                    "A: fire DmlSelect_hook 'q'\nclose A\nstop fast\n",
                    rest_conf(""));
  auto errors = result.logged("norv_audit: unable to initialize REST API sender: Unable to parse URL \nCaused by:\n"
                              "  -> Bad scheme");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].level, "ERROR");
  EXPECT_EQ(errors[0].kind, "bgworker");
  EXPECT_EQ(errors[0].file, "norv_audit::processing");
  EXPECT_EQ(result.logged("norv_audit processing: leave").size(), 0u);
}

TEST(RestScenarios, APasswordThatDefeatsTheUrlParserIsStillMasked) {
  auto result = run("start\nwait-log 'unable to initialize REST API sender'\nstop fast\n",
                    rest_conf("http://audit:s3cr/et@127.0.0.1:9/ingest"));
  EXPECT_EQ(result.logged("norv_audit: unable to initialize REST API sender: Unable to parse URL "
                          "http://audit:***@127.0.0.1:9/ingest")
                .size(),
            1u);
  EXPECT_FALSE(logged_anywhere(result, "s3cr"));
}

TEST(RestScenarios, AReloadMovesTheSendsToTheNewUrl) {
  Receiver first;
  Receiver second;
  auto result = run("start\n" + kStarted + "session A\nA: fire DmlSelect_hook 'one'\n"
                    "wait-log 'Endpoint response status' count 2\n"  // the start and 'one'
                    "conf norv_audit.rest_url = '" + second.url("/two") + "'\nreload\n"
                    "wait-log 'REST API endpoint URL is changed to'\n"
                    "A: fire DmlSelect_hook 'two'\n"
                    "conf norv_audit.rest_url = ''\nreload\nwait-log 'unable to changed'\n"
                    "A: fire DmlSelect_hook 'three'\nclose A\nstop fast\n",
                    rest_conf(first.url("/one"), "log_min_messages = debug5\n"));
  EXPECT_EQ(result.logged("norv_audit: REST API endpoint URL has changed in configuration: " + first.url("/one") +
                          " -> " + second.url("/two"))
                .size(),
            1u);
  EXPECT_EQ(result.logged("norv_audit: unable to changed the REST API endpoint URL: Unable to parse URL \nCaused by:\n"
                          "  -> Bad scheme")
                .size(),
            1u);
  std::vector<std::string> at_first, at_second;
  for (const auto& r : first.records())
    if (r["doc"]["name"] == "DmlRetrieveSelect") at_first.push_back(r["doc"]["params"][0]["value"]);
  for (const auto& r : second.records())
    if (r["doc"]["name"] == "DmlRetrieveSelect") at_second.push_back(r["doc"]["params"][0]["value"]);
  EXPECT_EQ(at_first, std::vector<std::string>{"one"});
  EXPECT_EQ(at_second, (std::vector<std::string>{"two", "three"}));
}

TEST(RestScenarios, ARefusingEndpointGetsTheSettingsAttemptsThenAWarning) {
  const std::string url = "http://127.0.0.1:" + std::to_string(refused_port()) + "/";
  auto result = run("start\n" + kStarted + "session A\nA: fire DmlSelect_hook 'q'\n"
                    "wait-log 'unable to send an event'\nclose A\nstop fast\n",
                    rest_conf(url, "norv_audit.rest_max_attempts = '2'\nnorv_audit.rest_attempts_interval_ms = '5'\n"));
  auto warnings = result.logged("norv_audit: unable to send an event Event { event_kind: DmlRetrieve(Select { "
                                "query_text: \"q\" })");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0].message, HasSubstr(" to the endpoint: Unable to send event in 2 attempts\nCaused by:\n"
                                             "  -> error sending request for url (" + url + ")\n"
                                             "  -> Couldn't connect to server"));
}

TEST(RestScenarios, AnImmediateStopPostsItsEventDirectly) {
  Receiver receiver;
  auto result = run("start\n" + kStarted + "stop immediate\n", rest_conf(receiver.url()));
  std::size_t immediate = 0;
  for (const auto& r : receiver.records())
    if (r["doc"]["name"] == "ServerStop" && r["doc"]["params"][0]["value"] == "immediate shutdown") ++immediate;
  EXPECT_EQ(immediate, 1u);
}

// With the default settings one send to a peer that never answers could take 3 × (1 s + 30 s);
// a stop gives the sends a grace instead (a tenth of it here) and counts what it abandons.
TEST(RestScenarios, AStopEndsWithinItsGraceWhenTheReceiverNeverAnswers) {
  SilentListener silent;
  ScopedEnv short_waits("NORV_AUDIT_TEST_SLEEP_DIVISOR", "10");
  const struct {
    std::string mode;
    std::string warning;
    std::string file;
  } cases[] = {
      // The start, the login, the select and the fast stop, all in the worker.
      {"fast", "norv_audit: sends abandoned as they did not end in time: 4", "norv_audit::processing"},
      // The stop hook's own send, in the parent; the worker is killed.
      {"immediate", "norv_audit: sends abandoned as they did not end in time: 1", "norv_audit::server_start_stop"},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    auto result = run("start\n" + kStarted + "session A\nA: fire DmlSelect_hook 'q'\nclose A\nstop " + c.mode + "\n",
                      rest_conf(silent.url()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << c.mode;
    auto warnings = result.logged(c.warning);
    ASSERT_EQ(warnings.size(), 1u) << c.mode;
    EXPECT_EQ(warnings[0].level, "WARNING");
    EXPECT_EQ(warnings[0].file, c.file);
  }
}

// A thousand sends to a peer that never answers hold every permit; the worker still sees the
// reload and the stop, takes the events left in the queue and abandons them all with a count.
TEST(RestScenarios, WhileEverySendHangsReloadAndStopAreSeen) {
  SilentListener silent;
  ScopedEnv short_waits("NORV_AUDIT_TEST_SLEEP_DIVISOR", "10");
  std::string script = "start\n" + kStarted + "session A\n";
  for (int i = 0; i < 1100; ++i) script += "A&: fire DmlSelect_hook 'q" + std::to_string(i) + "'\n";
  script += "wait A\nclose A\nconf norv_audit.rest_url = '" + silent.url() + "other'\nreload\nsleep 600\nstop fast\n";
  const auto start = std::chrono::steady_clock::now();
  auto result = run(script, rest_conf(silent.url()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 25s);
  EXPECT_EQ(result.logged("norv_audit: REST API endpoint URL is not re-read: the stop came before the sends in "
                          "progress ended")
                .size(),
            1u);
  // The start, the login, the selects and the fast stop.
  EXPECT_EQ(result.logged("norv_audit: sends abandoned as they did not end in time: 1103").size(), 1u);
}

TEST(RestScenarios, AStopHookThatCannotBuildItsSenderStillCallsThePreviousHook) {
  auto result = run("start\nstop mode 7\n",
                    conf_with("shared_preload_libraries = '" + std::string(kFixtureModule) +
                              ", libnorv_audit'\nnorv_audit.rest_url = 'not a url'\n"));
  EXPECT_EQ(result.logged("fixture: ServerStop_hook(7)").size(), 1u);
  // The worker fails on the same URL; the stop hook's ERROR is the parent's.
  std::size_t in_parent = 0;
  for (const auto& line : result.logged("norv_audit: unable to initialize REST API sender: Unable to parse URL not a url"))
    in_parent += line.kind == "postmaster" && line.level == "ERROR";
  EXPECT_EQ(in_parent, 1u);
}

TEST(RestScenarios, TlsDeliversOnlyToTheTrustedCertificate) {
  Certificates certs;
  ScopedEnv trust("SSL_CERT_FILE", certs.ca());
  for (const std::string name : {"good", "untrusted"}) {
    Receiver receiver(Receiver::Options{.cert = certs.cert(name), .key = certs.key(name)});
    const std::string url = "https://127.0.0.1:" + std::to_string(receiver.port()) + "/";
    auto result = run("start\n" + kStarted + "session A\nA: fire DmlSelect_hook 'q'\nclose A\nstop fast\n",
                      rest_conf(url, "norv_audit.rest_max_attempts = '1'\n"));
    auto warnings = result.logged("norv_audit: unable to send an event ");
    if (name == "good") {
      EXPECT_EQ(receiver.records().size(), 4u);  // the start, the login, the select, the fast stop
      EXPECT_TRUE(warnings.empty());
    } else {
      EXPECT_TRUE(receiver.records().empty());
      ASSERT_EQ(warnings.size(), 4u);
      EXPECT_THAT(warnings[0].message, HasSubstr("SSL certificate problem: self-signed certificate"));
    }
  }
}

TEST(RestScenarios, TheProxyOfTheEnvironmentIsUsedUnlessNoProxyExemptsTheHost) {
  Proxy proxy;
  for (bool exempt : {false, true}) {
    Receiver receiver;
    ScopedEnv via("http_proxy", proxy.url());
    ScopedEnv no_proxy("no_proxy", exempt ? "127.0.0.1" : "");
    auto result = run("start\n" + kStarted + "stop fast\n", rest_conf(receiver.url()));
    auto records = receiver.records();
    ASSERT_EQ(records.size(), 2u);
    for (const auto& r : records) EXPECT_EQ(r["headers"].contains("via"), !exempt) << r.dump();
  }
}

}  // namespace
