#include "norv/audit/rest/endpoint.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "norv/audit/rest/runtime/runtime.hpp"
#include "support/in_host.hpp"
#include "support/peers.hpp"

namespace {

namespace ev = norv::audit::events;
namespace rw = norv::audit::rest_api_writer;
using namespace norv::rest_testing;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

ev::Event select_event(std::string text = "SELECT 1") {
  return ev::Event{ev::DmlRetrieveEvent{ev::dml_retrieve::Select{std::move(text)}}, "alice", {1700000000, 5'000'000}};
}

rw::EndpointSettings fast(std::size_t attempts = 3, std::chrono::milliseconds timeout = 5000ms) {
  return rw::EndpointSettings{attempts, 1ms, timeout};
}

// One send on a runtime of its own: none when delivered, else the error with its causes.
std::optional<std::string> send(const std::string& url, const rw::EndpointSettings& settings,
                                ev::Event event = select_event()) {
  norv::audit::runtime::Runtime runtime;
  auto endpoint = rw::RestApiEndpoint::create(runtime.executor(), url, settings);
  if (!endpoint) return norv::render_with_causes(endpoint.error());
  auto sent = runtime.block_on(endpoint->send_event(event));
  endpoint->client().shut_down();
  if (sent) return std::nullopt;
  return norv::render_with_causes(sent.error());
}

class Endpoint : public ::testing::Test {
 protected:
  void SetUp() override { init_host(); }
};

TEST_F(Endpoint, PostsTheCompactDocumentWithNoHeaderOfItsOwn) {
  Receiver receiver;
  EXPECT_EQ(send(receiver.url(), fast()), std::nullopt);
  auto records = receiver.records();
  ASSERT_EQ(records.size(), 1u);
  const auto& r = records[0];
  EXPECT_EQ(r["path"], "/events");
  EXPECT_EQ(r["compact"], true);
  EXPECT_EQ(r["keys"], nlohmann::json::parse(
                           R"(["tags","Datetime","serviceName","serviceVersion","name","params","userLogin"])"));
  EXPECT_EQ(r["doc"]["Datetime"], 1700000000005u);
  EXPECT_EQ(r["doc"]["params"][0]["value"], "SELECT 1");
  EXPECT_EQ(r["headers"]["accept"], "*/*");
  EXPECT_FALSE(r["headers"].contains("content-type"));
  EXPECT_FALSE(r["headers"].contains("expect"));
  EXPECT_FALSE(r["headers"].contains("user-agent"));
  EXPECT_THAT(reported(), ::testing::ElementsAre("10 Endpoint response status: 200 OK"));
}

TEST_F(Endpoint, AnswersDecideBetweenDeliveredRetriedAndFailed) {
  const struct {
    std::string statuses;
    std::size_t requests;
    std::optional<std::string> outcome;
  } cases[] = {
      {"201", 1, std::nullopt},
      {"500,503,200", 3, std::nullopt},
      {"408,429,204", 3, std::nullopt},
      {"502", 3, "Unable to send event in 3 attempts\nCaused by:\n  -> HTTP status server error (502 Bad Gateway)"},
      {"404", 1, "Unable to send event in 1 attempts\nCaused by:\n  -> HTTP status client error (404 Not Found)"},
      {"304", 1, "Unable to send event in 1 attempts\nCaused by:\n  -> HTTP status unexpected status (304 Not Modified)"},
  };
  for (const auto& c : cases) {
    Receiver receiver(Receiver::Options{.statuses = c.statuses});
    std::optional<std::string> outcome = send(receiver.url(), fast());
    EXPECT_EQ(receiver.records().size(), c.requests) << c.statuses;
    if (c.outcome) {
      ASSERT_TRUE(outcome) << c.statuses;
      EXPECT_THAT(*outcome, StartsWith(*c.outcome));
      EXPECT_THAT(*outcome, HasSubstr("for url (" + receiver.url() + ")"));
    } else {
      EXPECT_EQ(outcome, std::nullopt) << c.statuses;
    }
  }
  EXPECT_TRUE(contains(reported(), "10 Endpoint response status: 503 Service Unavailable"));
}

TEST_F(Endpoint, RefusedConnectionsAreTriedMaxAttemptsTimes) {
  const std::string url = "http://127.0.0.1:" + std::to_string(refused_port()) + "/";
  const struct {
    std::size_t setting;
    std::string attempts;
  } cases[] = {{3, "3"}, {1, "1"}, {0, "1"}};
  for (const auto& c : cases) {
    std::optional<std::string> outcome = send(url, fast(c.setting));
    ASSERT_TRUE(outcome);
    EXPECT_THAT(*outcome, StartsWith("Unable to send event in " + c.attempts + " attempts\nCaused by:\n"
                                     "  -> error sending request for url (" + url + ")\n"
                                     "  -> Couldn't connect to server\n  -> Failed to connect to 127.0.0.1 port"));
  }
  EXPECT_TRUE(reported().empty());
}

TEST_F(Endpoint, PausesBetweenAttemptsForTheInterval) {
  const std::string url = "http://127.0.0.1:" + std::to_string(refused_port()) + "/";
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(send(url, rw::EndpointSettings{3, 150ms, 5000ms}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

TEST_F(Endpoint, AnAttemptThatGetsNoAnswerEndsAtTheRequestTimeLimit) {
  SilentListener silent;
  std::optional<std::string> outcome = send(silent.url(), fast(2, 200ms));
  ASSERT_TRUE(outcome);
  EXPECT_THAT(*outcome, StartsWith("Unable to send event in 2 attempts\nCaused by:\n"
                                   "  -> error sending request for url (" + silent.url() + ")\n"
                                   "  -> Timeout was reached"));
}

TEST_F(Endpoint, UrlsAreParsedNormalizedAndShownWithoutPassword) {
  norv::audit::runtime::Runtime runtime;
  auto endpoint = rw::RestApiEndpoint::create(runtime.executor(), "http://user:secret@127.0.0.1:8080", fast());
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->url().text(), "http://user:secret@127.0.0.1:8080/");
  EXPECT_EQ(endpoint->url().masked(), "http://user:***@127.0.0.1:8080/");

  const struct {
    std::string url;
    std::string rendered;
  } bad[] = {
      {"", "Unable to parse URL \nCaused by:\n  -> Bad scheme"},
      {"no scheme", "Unable to parse URL no scheme\nCaused by:\n  -> Bad scheme"},
      {"http://user:se cret@host/", "Unable to parse URL http://user:***@host/\nCaused by:\n  -> Bad password"},
      {"http://audit:s3cr/et@127.0.0.1:9/ingest", "Unable to parse URL http://audit:***@127.0.0.1:9/ingest\nCaused by:\n"
                                                  "  -> Port number was not a decimal number between 0 and 65535"},
      {"http://host:99999/", "Unable to parse URL http://host:99999/\nCaused by:\n"
                             "  -> Port number was not a decimal number between 0 and 65535"},
  };
  for (const auto& c : bad) {
    auto failed = rw::RestApiEndpoint::create(runtime.executor(), c.url, fast());
    ASSERT_FALSE(failed) << c.url;
    EXPECT_EQ(failed.error().kind(), rw::Error::Kind::ParseUrl);
    EXPECT_EQ(failed.error().url(), c.url);
    EXPECT_EQ(norv::render_with_causes(failed.error()), c.rendered);
  }
}

TEST_F(Endpoint, OnlyHttpAndHttpsAreUsed) {
  std::optional<std::string> outcome = send("ftp://127.0.0.1/x", fast(1));
  ASSERT_TRUE(outcome);
  EXPECT_THAT(*outcome, HasSubstr("  -> Unsupported protocol"));
}

// A redirect never turns the POST into a GET: only a POST with the body that got a 2xx delivers.
TEST_F(Endpoint, RedirectsSendThePostAgainWithItsBodyOrFail) {
  for (int status : {301, 302, 303, 307}) {
    Receiver target;
    Receiver redirecting(Receiver::Options{.redirect = target.url("/moved"), .redirect_status = status});
    std::optional<std::string> outcome = send(redirecting.url(), fast());
    ASSERT_EQ(redirecting.records().size(), 1u) << status;
    EXPECT_EQ(redirecting.records()[0]["method"], "POST");
    if (status == 303) {
      ASSERT_TRUE(outcome);
      EXPECT_EQ(*outcome, "Unable to send event in 1 attempts\nCaused by:\n"
                          "  -> HTTP status unexpected status (303 See Other) for url (" + redirecting.url() + ")");
      EXPECT_TRUE(target.records().empty());
      continue;
    }
    EXPECT_EQ(outcome, std::nullopt) << status;
    ASSERT_EQ(target.records().size(), 1u) << status;
    EXPECT_EQ(target.records()[0]["method"], "POST") << status;
    EXPECT_EQ(target.records()[0]["path"], "/moved");
    EXPECT_EQ(target.records()[0]["doc"]["params"][0]["value"], "SELECT 1") << status;
  }
}

TEST_F(Endpoint, RedirectsNeverGoFromHttpsToHttp) {
  Receiver target;
  Certificates certs;
  ::setenv("SSL_CERT_FILE", certs.ca().c_str(), 1);
  Receiver tls_redirecting(
      Receiver::Options{.redirect = target.url("/clear"), .cert = certs.cert("good"), .key = certs.key("good")});
  std::optional<std::string> outcome = send("https://127.0.0.1:" + std::to_string(tls_redirecting.port()) + "/", fast(1));
  ::unsetenv("SSL_CERT_FILE");
  ASSERT_TRUE(outcome);
  EXPECT_THAT(*outcome, HasSubstr("Protocol \"http\" not supported or disabled in libcurl"));
  EXPECT_TRUE(target.records().empty());
}

TEST_F(Endpoint, TlsDeliversOnlyToATrustedCertificateForTheHost) {
  Certificates certs;
  ::setenv("SSL_CERT_FILE", certs.ca().c_str(), 1);
  const struct {
    std::string name;
    bool delivers;
    std::string cause;
  } cases[] = {
      {"good", true, ""},
      {"wrong_host", false, "SSL: no alternative certificate subject name matches target host name '127.0.0.1'"},
      {"untrusted", false, "SSL certificate problem: self-signed certificate"},
  };
  for (const auto& c : cases) {
    Receiver receiver(Receiver::Options{.cert = certs.cert(c.name), .key = certs.key(c.name)});
    std::optional<std::string> outcome = send("https://127.0.0.1:" + std::to_string(receiver.port()) + "/", fast(1));
    if (c.delivers) {
      EXPECT_EQ(outcome, std::nullopt) << c.name;
      EXPECT_EQ(receiver.records().size(), 1u);
    } else {
      ASSERT_TRUE(outcome) << c.name;
      EXPECT_THAT(*outcome, HasSubstr(c.cause));
      EXPECT_TRUE(receiver.records().empty());
    }
  }
  ::unsetenv("SSL_CERT_FILE");
}

// Sets environment variables for one scope.
struct Environment {
  explicit Environment(std::vector<std::pair<std::string, std::string>> values) : values_(std::move(values)) {
    for (auto& [name, value] : values_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~Environment() {
    for (auto& [name, value] : values_) ::unsetenv(name.c_str());
  }
  std::vector<std::pair<std::string, std::string>> values_;
};

TEST_F(Endpoint, ProxiesComeFromTheEnvironment) {
  Proxy proxy;
  Receiver receiver;
  for (const char* variable : {"http_proxy", "HTTP_PROXY", "ALL_PROXY"}) {
    Environment env({{variable, proxy.url()}});
    EXPECT_EQ(send(receiver.url(), fast(1)), std::nullopt) << variable;
  }
  {
    Environment env({{"http_proxy", proxy.url()}, {"no_proxy", "127.0.0.1"}});
    EXPECT_EQ(send(receiver.url(), fast(1)), std::nullopt);
  }
  auto records = receiver.records();
  ASSERT_EQ(records.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_THAT(records[i]["headers"].value("via", ""), HasSubstr("tinyproxy")) << i;
  EXPECT_FALSE(records[3]["headers"].contains("via"));
}

}  // namespace
