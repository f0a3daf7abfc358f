#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "norv/audit/events/model.hpp"
#include "norv/audit/rest/http_client.hpp"
#include "norv/audit/rest/url.hpp"
#include "norv/core/error.hpp"
#include "norv/core/result.hpp"

namespace norv::audit::rest_api_writer {

// What went wrong with the REST endpoint. Every variant carries its cause.
class Error final : public norv::Error {
 public:
  enum class Kind { ParseUrl, SetUpClient, SerializeEvent, SendEvent };

  static Error parse_url(std::string url, UrlError cause);
  static Error set_up_client(ClientError cause);
  static Error serialize_event(std::string cause);
  static Error send_event(std::size_t attempts, HttpError cause);

  Kind kind() const noexcept { return kind_; }
  // The text that did not parse, as given (ParseUrl).
  const std::string& url() const noexcept { return url_; }
  // Attempts made (SendEvent).
  std::size_t attempts() const noexcept { return attempts_; }

  // A password in a URL shows as "***".
  std::string message() const override;
  const norv::Error* source() const noexcept override { return cause_.get(); }

 private:
  Error(Kind kind, std::shared_ptr<const norv::Error> cause) : kind_(kind), cause_(std::move(cause)) {}

  Kind kind_;
  std::string url_;
  std::size_t attempts_ = 0;
  std::shared_ptr<const norv::Error> cause_;
};

struct EndpointSettings {
  std::size_t max_attempts = 3;  // 0 counts as 1
  std::chrono::nanoseconds attempts_interval = std::chrono::seconds(1);
  std::chrono::milliseconds request_timeout = std::chrono::seconds(30);
};

// norv_audit.rest_max_attempts (3), norv_audit.rest_attempts_interval_ms (1000) and
// norv_audit.rest_request_timeout_ms (30000; 0 counts as unset), read from the host now.
EndpointSettings read_endpoint_settings();

// Where events are POSTed, with the client that sends them.
class RestApiEndpoint {
 public:
  // Parses the URL, then builds the client on the runtime of the executor.
  static Result<RestApiEndpoint, Error> create(asio::any_io_executor executor, std::string_view url,
                                               const EndpointSettings& settings);

  // POSTs the event's JSON document: up to max_attempts attempts, attempts_interval apart.
  // A 2xx answer delivers; 5xx, 408 and 429 and no answer at all are tried again; any other
  // answer fails at once.
  asio::awaitable<Result<void, Error>> send_event(const events::Event& event) const;

  const Url& url() const noexcept { return url_; }
  void set_url(Url url) { url_ = std::move(url); }
  const EndpointSettings& settings() const noexcept { return settings_; }
  const HttpClient& client() const noexcept { return client_; }

 private:
  RestApiEndpoint(Url url, HttpClient client, const EndpointSettings& settings)
      : url_(std::move(url)), client_(std::move(client)), settings_(settings) {}

  Url url_;
  HttpClient client_;
  EndpointSettings settings_;
};

}  // namespace norv::audit::rest_api_writer
