#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "norv/audit/rest/url.hpp"
#include "norv/core/error.hpp"
#include "norv/core/result.hpp"

namespace norv::audit::rest_api_writer {

// A failure of the client's own: the client library's description and its detail.
class ClientError final : public Error {
 public:
  ClientError(std::string text, std::string detail) : text_(std::move(text)) {
    if (!detail.empty() && detail != text_) detail_ = std::make_shared<ClientError>(std::move(detail), "");
  }
  std::string message() const override { return text_; }
  const Error* source() const noexcept override { return detail_.get(); }

 private:
  std::string text_;
  std::shared_ptr<const ClientError> detail_;
};

// Why one attempt did not deliver: no answer (connection, TLS, protocol, redirect, time limit)
// or an answer whose status is not a success.
class HttpError final : public Error {
 public:
  static HttpError transport(std::string masked_url, ClientError cause);
  static HttpError status(std::string masked_url, long code);

  std::string message() const override;
  const Error* source() const noexcept override { return cause_ ? &*cause_ : nullptr; }
  std::optional<long> status_code() const noexcept { return status_; }

 private:
  std::string url_;
  std::optional<long> status_;
  std::optional<ClientError> cause_;
};

// The standard reason phrase of an HTTP status code, or "<unknown status code>".
const char* reason_phrase(long code) noexcept;

struct ClientOptions {
  std::chrono::milliseconds connect_timeout{5000};
  // Bounds one whole attempt, redirects included.
  std::chrono::milliseconds request_timeout{30000};
};

// An HTTP/1.1 client on the runtime of the calling thread: one pool of connections, TLS with
// certificate and host-name verification, proxies from the environment, at most 10 redirects
// (from an https URL only to https). Copies share the pool. Requests carry no header of ours.
class HttpClient {
 public:
  static Result<HttpClient, ClientError> create(asio::any_io_executor executor, ClientOptions options);

  // POSTs the body; the answer's status code, or why there was no answer.
  asio::awaitable<Result<long, HttpError>> post(const Url& url, const std::string& body) const;

  // Ends every transfer in progress without resuming its waiter, and lets go of the runtime's
  // sockets and timer, so the runtime can be destroyed before the client.
  void shut_down() const noexcept;

 private:
  class Core;
  explicit HttpClient(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  std::shared_ptr<Core> core_;
};

}  // namespace norv::audit::rest_api_writer
