#include "norv/audit/rest/endpoint.hpp"

#include <algorithm>
#include <limits>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "norv/audit/configuration/parameters.hpp"
#include "norv/audit/rest/output_message.hpp"
#include "norv/host_bindings/elog.hpp"

namespace norv::audit::rest_api_writer {
namespace {

namespace elog = bindings::elog;

// A cause that is only a text.
class TextError final : public norv::Error {
 public:
  explicit TextError(std::string text) : text_(std::move(text)) {}
  std::string message() const override { return text_; }

 private:
  std::string text_;
};

// Server errors, 408 and 429 may pass with time, so 503 is tried again; a 404 would most likely
// repeat, so it ends the send at the first answer.
bool retryable(long status) { return status >= 500 || status == 408 || status == 429; }

}  // namespace

Error Error::parse_url(std::string url, UrlError cause) {
  Error error(Kind::ParseUrl, std::make_shared<UrlError>(std::move(cause)));
  error.url_ = std::move(url);
  return error;
}

Error Error::set_up_client(ClientError cause) {
  return Error(Kind::SetUpClient, std::make_shared<ClientError>(std::move(cause)));
}

Error Error::serialize_event(std::string cause) {
  return Error(Kind::SerializeEvent, std::make_shared<TextError>(std::move(cause)));
}

Error Error::send_event(std::size_t attempts, HttpError cause) {
  Error error(Kind::SendEvent, std::make_shared<HttpError>(std::move(cause)));
  error.attempts_ = attempts;
  return error;
}

std::string Error::message() const {
  switch (kind_) {
    // url_ holds the raw text that failed to parse, so a password in it has to be masked here, by
    // a function that accepts unparsable text.
    case Kind::ParseUrl: return "Unable to parse URL " + masked_url_text(url_);
    case Kind::SetUpClient: return "Unable to set up a client";
    case Kind::SerializeEvent: return "Unable to serialize event";
    case Kind::SendEvent: return fmt::format("Unable to send event in {} attempts", attempts_);
  }
  return {};
}

EndpointSettings read_endpoint_settings() {
  using configuration::get_cfg_usize;
  EndpointSettings settings;
  settings.max_attempts = get_cfg_usize("norv_audit.rest_max_attempts").value_or(3);
  const std::uint64_t interval_ms = get_cfg_usize("norv_audit.rest_attempts_interval_ms").value_or(1000);
  // Whole seconds and the remainder are converted apart: 1500 ms gives 1 s plus 500,000,000 ns.
  settings.attempts_interval = std::chrono::seconds(interval_ms / 1000) +
                               std::chrono::nanoseconds((interval_ms % 1000) * 1'000'000);
  const std::uint64_t timeout_ms = get_cfg_usize("norv_audit.rest_request_timeout_ms").value_or(0);
  // Beyond what the client's timer can take, the limit stays at its largest value.
  constexpr std::uint64_t kLongest = std::numeric_limits<long>::max() / 2;
  // A timeout that is unset or zero becomes 30 seconds; passed on as zero, it would switch
  // libcurl's time limit off.
  settings.request_timeout = std::chrono::milliseconds(timeout_ms == 0 ? 30000 : std::min(timeout_ms, kLongest));
  return settings;
}

Result<RestApiEndpoint, Error> RestApiEndpoint::create(asio::any_io_executor executor, std::string_view url,
                                                       const EndpointSettings& settings) {
  Result<Url, UrlError> parsed = Url::parse(url);
  if (!parsed) return err(Error::parse_url(std::string(url), std::move(parsed).error()));
  Result<HttpClient, ClientError> client =
      HttpClient::create(std::move(executor), ClientOptions{.request_timeout = settings.request_timeout});
  if (!client) return err(Error::set_up_client(std::move(client).error()));
  EndpointSettings kept = settings;
  // Without a single attempt a send would never end.
  kept.max_attempts = std::max<std::size_t>(kept.max_attempts, 1);
  return RestApiEndpoint(std::move(parsed).value(), std::move(client).value(), kept);
}

asio::awaitable<Result<void, Error>> RestApiEndpoint::send_event(const events::Event& event) const {
  std::string body;
  try {
    body = output::to_json(event);
  } catch (const nlohmann::json::exception& e) {
    co_return err(Error::serialize_event(e.what()));
  }

  for (std::size_t attempt = 1;; ++attempt) {
    Result<long, HttpError> answer = co_await client_.post(url_, body);
    std::optional<HttpError> failure;
    if (answer) {
      const long status = *answer;
      elog::report(elog::Level::Debug5, elog::Site("norv_audit::rest_api_writer"), "Endpoint response status: {} {}",
                   status, reason_phrase(status));
      if (status >= 200 && status < 300) co_return Result<void, Error>();
      failure = HttpError::status(url_.masked(), status);
      if (!retryable(status)) co_return err(Error::send_event(attempt, std::move(*failure)));
    } else {
      failure = std::move(answer).error();
      // An answer that stopped the transfer (a 303) is final like the same answer delivered.
      if (auto status = failure->status_code(); status && !retryable(*status)) {
        co_return err(Error::send_event(attempt, std::move(*failure)));
      }
    }
    if (attempt >= settings_.max_attempts) co_return err(Error::send_event(attempt, std::move(*failure)));
    asio::steady_timer pause(co_await asio::this_coro::executor, settings_.attempts_interval);
    co_await pause.async_wait(asio::use_awaitable);
  }
}

}  // namespace norv::audit::rest_api_writer
