#include "norv/audit/rest/http_client.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <asio/post.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <curl/curl.h>
#include <fmt/format.h>

#include "norv/audit/rest/runtime/resume.hpp"
#include "norv/audit/rest/trust_store.hpp"

namespace norv::audit::rest_api_writer {

HttpError HttpError::transport(std::string masked_url, ClientError cause) {
  HttpError error;
  error.url_ = std::move(masked_url);
  error.cause_.emplace(std::move(cause));
  return error;
}

HttpError HttpError::status(std::string masked_url, long code) {
  HttpError error;
  error.url_ = std::move(masked_url);
  error.status_ = code;
  return error;
}

// Without a status no HTTP answer was obtained. With one, 503 reads as a server error, 404 as a
// client error and 304 as an unexpected status.
std::string HttpError::message() const {
  if (!status_) return fmt::format("error sending request for url ({})", url_);
  const char* kind = *status_ >= 500 ? "server error" : *status_ >= 400 ? "client error" : "unexpected status";
  return fmt::format("HTTP status {} ({} {}) for url ({})", kind, *status_, reason_phrase(*status_), url_);
}

// libcurl's multi interface driven by the runtime: curl says which sockets to watch and when
// to wake it; the runtime's reactor and one timer do the waiting. Sockets are opened and closed
// through callbacks, so each stays registered with the reactor for as long as its connection
// lives, and easy handles keep their options from one transfer to the next.
class HttpClient::Core : public std::enable_shared_from_this<HttpClient::Core> {
 public:
  Core(asio::any_io_executor executor, ClientOptions options, TrustLocations trust)
      : executor_(executor), options_(options), trust_(std::move(trust)), timer_(std::in_place, executor) {}

  ~Core() {
    shut_down();
    // Closing the handles closes their connections through close_socket.
    idle_.clear();
    if (multi_) curl_multi_cleanup(multi_);
    curl_slist_free_all(headers_);
  }

  // Separate from the constructor because it can fail. create() then drops the core, and the
  // destructor frees whatever was set up so far.
  std::optional<ClientError> init() {
    multi_ = curl_multi_init();
    if (!multi_) return ClientError("Unable to create the HTTP client", "");
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Core::on_socket);
    // curl keeps this plain pointer, so the core must stay at one address for as long as the multi
    // handle exists.
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Core::on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    // An empty value removes a header that libcurl would add by itself.
    for (const char* header : {"Content-Type:", "Expect:"}) {
      // On failure the append returns null and leaves the old list as it was, so headers_ is
      // replaced only on success and can still be freed.
      curl_slist* extended = curl_slist_append(headers_, header);
      if (!extended) return ClientError("Unable to create the HTTP client", "out of memory");
      headers_ = extended;
    }
    return std::nullopt;
  }

  struct Transfer;
  static constexpr std::size_t kInactive = static_cast<std::size_t>(-1);

  // An easy handle with what stays the same between its transfers.
  struct Handle {
    explicit Handle(CURL* e) : easy(e) {}
    Handle(const Handle&) = delete;
    ~Handle() { curl_easy_cleanup(easy); }
    CURL* easy;
    char error_text[CURL_ERROR_SIZE] = {};
    std::string url;  // what CURLOPT_URL holds
    Transfer* transfer = nullptr;
    // The answer was 303, which asks for a GET without the body: the transfer was stopped.
    bool see_other = false;
  };
  using HandlePtr = std::unique_ptr<Handle>;

  struct Transfer {
    Core& core;
    HandlePtr handle;
    std::optional<runtime::Suspended> waiter;
    std::optional<CURLcode> result;
    std::size_t slot = kInactive;

    ~Transfer() {
      if (!handle) return;
      handle->transfer = nullptr;
      if (!result) {
        curl_multi_remove_handle(core.multi_, handle->easy);
        core.deactivate(*this);
      }
      core.recycle(std::move(handle));
    }
  };

  asio::awaitable<Result<long, HttpError>> post(std::shared_ptr<Core> self, const Url& url, const std::string& body) {
    HandlePtr handle = take_handle();
    if (!handle) co_return err(HttpError::transport(url.masked(), ClientError("Out of memory", "")));
    Transfer transfer{*this, std::move(handle)};
    prepare(transfer, url, body);
    CURL* easy = transfer.handle->easy;
    if (CURLMcode code = curl_multi_add_handle(multi_, easy); code != CURLM_OK) {
      transfer.result = CURLE_FAILED_INIT;
      co_return err(HttpError::transport(url.masked(), ClientError(curl_multi_strerror(code), "")));
    }
    activate(transfer);
    co_await runtime::suspend([&transfer](runtime::Suspended s) { transfer.waiter.emplace(std::move(s)); });
    (void)self;

    if (transfer.handle->see_other) co_return err(HttpError::status(url.masked(), 303));
    if (*transfer.result != CURLE_OK) {
      co_return err(HttpError::transport(
          url.masked(), ClientError(curl_easy_strerror(*transfer.result), transfer.handle->error_text)));
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    co_return status;
  }

  void shut_down() noexcept {
    // Waiters are destroyed, not resumed: their coroutines are being abandoned.
    std::vector<std::optional<runtime::Suspended>> abandoned;
    for (Transfer* t : active_) {
      t->slot = kInactive;
      curl_multi_remove_handle(multi_, t->handle->easy);
      t->result = CURLE_ABORTED_BY_CALLBACK;
      abandoned.push_back(std::move(t->waiter));
    }
    active_.clear();
    abandoned.clear();
    // The sockets stay open for libcurl to close; the runtime lets go of them.
    for (auto& [fd, watch] : sockets_) watch->descriptor.release();
    sockets_.clear();
    timer_.reset();
  }

 private:
  // A socket that curl wants watched. wanted holds curl's latest request, while reading and
  // writing mark waits still pending, so that arm() starts no second one for the same direction.
  struct Watch {
    explicit Watch(asio::any_io_executor executor, int fd) : descriptor(executor, fd) {}
    asio::posix::stream_descriptor descriptor;
    int wanted = 0;
    bool reading = false;
    bool writing = false;
  };

  void activate(Transfer& t) {
    t.slot = active_.size();
    active_.push_back(&t);
  }

  void deactivate(Transfer& t) noexcept {
    if (t.slot == kInactive) return;
    Transfer* last = active_.back();
    active_[t.slot] = last;
    last->slot = t.slot;
    active_.pop_back();
    t.slot = kInactive;
  }

  HandlePtr take_handle() {
    if (!idle_.empty()) {
      HandlePtr handle = std::move(idle_.back());
      idle_.pop_back();
      return handle;
    }
    CURL* easy = curl_easy_init();
    if (!easy) return nullptr;
    auto handle = std::make_unique<Handle>(easy);
    configure(*handle);
    return handle;
  }

  void recycle(HandlePtr handle) noexcept {
    try {
      idle_.push_back(std::move(handle));
    } catch (...) {
      // The handle goes with its connection.
    }
  }

  // The options every transfer shares.
  void configure(Handle& h) {
    CURL* e = h.easy;
    curl_easy_setopt(e, CURLOPT_PRIVATE, &h);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, h.error_text);
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    // A 301 or 302 sends the POST again with its body; a 303 stops the transfer (see_other).
    curl_easy_setopt(e, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_301 | CURL_REDIR_POST_302));
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Core::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &h);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // An abandoned name resolution is left to its thread instead of being waited for.
    curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.request_timeout.count()));
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    if (trust_.file) curl_easy_setopt(e, CURLOPT_CAINFO, trust_.file->c_str());
    if (trust_.dir) curl_easy_setopt(e, CURLOPT_CAPATH, trust_.dir->c_str());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Core::discard);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Core::open_socket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &Core::close_socket);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, this);
  }

  // What changes between transfers: the body always, the URL after a reload.
  void prepare(Transfer& t, const Url& url, const std::string& body) {
    Handle& h = *t.handle;
    CURL* e = h.easy;
    h.transfer = &t;
    h.see_other = false;
    h.error_text[0] = '\0';
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    if (h.url == url.text()) return;
    h.url = url.text();
    curl_easy_setopt(e, CURLOPT_URL, h.url.c_str());
    // Events sent over TLS never continue in the clear.
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, url.is_https() ? "https" : "http,https");
    curl_easy_setopt(e, CURLOPT_PROXY, upper_case_http_proxy(url));
  }

  // libcurl reads only the lower-case http_proxy; the upper-case one is honoured as well,
  // except under CGI, where a request header could set it.
  static const char* upper_case_http_proxy(const Url& url) {
    if (url.is_https() || url.text().rfind("http:", 0) != 0) return nullptr;
    // A lower-case variable that is set, even to nothing, leaves the choice to curl. An empty
    // HTTP_PROXY counts as unset.
    if (std::getenv("http_proxy") || std::getenv("REQUEST_METHOD")) return nullptr;
    const char* proxy = std::getenv("HTTP_PROXY");
    return proxy && *proxy ? proxy : nullptr;
  }

  // Reports everything as consumed, since a smaller number would make curl fail the transfer with
  // a write error.
  static size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

  // libcurl would follow a 303 with a GET without the body; the event would count as sent
  // while nothing of it arrived. The status line stops the transfer instead.
  static size_t on_header(char* line, size_t size, size_t count, void* user) {
    const size_t length = size * count;
    constexpr std::string_view kSeeOther = " 303";
    const std::string_view text(line, length);
    if (text.starts_with("HTTP/")) {
      const size_t blank = text.find(' ');
      if (blank != std::string_view::npos && text.substr(blank).starts_with(kSeeOther)) {
        static_cast<Handle*>(user)->see_other = true;
        return 0;
      }
    }
    return length;
  }

  static curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* core = static_cast<Core*>(user);
    const int fd = ::socket(address->family, address->socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->protocol);
    if (fd < 0 || !core->timer_) return fd < 0 ? CURL_SOCKET_BAD : fd;
    try {
      core->sockets_[fd] = std::make_shared<Watch>(core->executor_, fd);
    } catch (...) {
      ::close(fd);
      return CURL_SOCKET_BAD;
    }
    return fd;
  }

  static int close_socket(void* user, curl_socket_t fd) {
    auto* core = static_cast<Core*>(user);
    if (auto it = core->sockets_.find(fd); it != core->sockets_.end()) {
      std::shared_ptr<Watch> watch = std::move(it->second);
      core->sockets_.erase(it);
      std::error_code ignored;
      watch->descriptor.close(ignored);
      return 0;
    }
    return ::close(fd);
  }

  static int on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) {
    auto* core = static_cast<Core*>(user);
    if (!core->timer_) return 0;
    auto it = core->sockets_.find(fd);
    if (it == core->sockets_.end()) return 0;
    const std::shared_ptr<Watch>& watch = it->second;
    // The socket stays registered while its connection waits in the pool; a wait still
    // pending is kept for the next transfer.
    const int before = watch->wanted;
    watch->wanted = what == CURL_POLL_REMOVE ? 0 : what;
    // A connection taken from the pool is nearly always writable, so the request is written
    // at once rather than after a round through the reactor.
    if ((watch->wanted & CURL_POLL_OUT) && !(before & CURL_POLL_OUT) && !watch->writing) {
      core->post_write(fd, watch);
    } else {
      core->arm(fd, watch);
    }
    return 0;
  }

  void post_write(curl_socket_t fd, std::shared_ptr<Watch> watch) {
    watch->writing = true;
    asio::post(executor_, [core = weak_from_this(), fd, watch]() {
      watch->writing = false;
      if (auto c = core.lock()) c->on_ready(fd, watch, {}, false);
    });
  }

  // Starts a one-shot wait for each wanted direction that has none pending. The handler owns the
  // watch, whose flags it writes, but holds the core only weakly, so a pending wait does not keep
  // the client alive.
  void arm(curl_socket_t fd, const std::shared_ptr<Watch>& watch) {
    if ((watch->wanted & CURL_POLL_IN) && !watch->reading) {
      watch->reading = true;
      watch->descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                                   [core = weak_from_this(), fd, watch](const std::error_code& ec) {
                                     watch->reading = false;
                                     if (auto c = core.lock()) c->on_ready(fd, watch, ec, true);
                                   });
    }
    if ((watch->wanted & CURL_POLL_OUT) && !watch->writing) {
      watch->writing = true;
      watch->descriptor.async_wait(asio::posix::descriptor_base::wait_write,
                                   [core = weak_from_this(), fd, watch](const std::error_code& ec) {
                                     watch->writing = false;
                                     if (auto c = core.lock()) c->on_ready(fd, watch, ec, false);
                                   });
    }
  }

  void on_ready(curl_socket_t fd, const std::shared_ptr<Watch>& watch, const std::error_code& ec, bool read) {
    if (ec == asio::error::operation_aborted || !timer_) return;
    // Still the socket curl asked for, not a closed one whose number was reused.
    auto it = sockets_.find(fd);
    if (it == sockets_.end() || it->second != watch) return;
    // A wait left over from an earlier transfer of the connection, for what curl no longer wants.
    if (!(watch->wanted & (read ? CURL_POLL_IN : CURL_POLL_OUT))) return;
    int running = 0;
    curl_multi_socket_action(multi_, fd, ec ? CURL_CSELECT_ERR : read ? CURL_CSELECT_IN : CURL_CSELECT_OUT,
                             &running);
    finish_done();
    it = sockets_.find(fd);
    if (it != sockets_.end() && it->second == watch) arm(fd, watch);
  }

  // curl moves its deadline with nearly every call; re-arming the runtime's timer each time
  // costs a system call, so the timer is armed only when the deadline comes earlier, and a
  // deadline of now is a posted call.
  static int on_timer(CURLM*, long timeout_ms, void* user) {
    auto* core = static_cast<Core*>(user);
    if (!core->timer_) return 0;
    // A negative value means that curl wants no deadline. A timer already armed runs on, and its
    // handler finds nothing to do.
    if (timeout_ms < 0) {
      core->deadline_.reset();
    } else if (timeout_ms == 0) {
      core->deadline_.reset();
      // curl must not be called from inside its own callback, so the call is posted.
      core->post_timeout();
    } else {
      core->deadline_ = Clock::now() + std::chrono::milliseconds(timeout_ms);
      // With the timer armed for 100 ms ahead, a new deadline at 300 ms leaves it alone and the
      // handler arms it again for the rest, while one at 20 ms arms it anew at once.
      if (!core->armed_ || *core->deadline_ < core->timer_->expiry()) core->arm_timer(*core->deadline_);
    }
    return 0;
  }

  using Clock = std::chrono::steady_clock;

  void post_timeout() {
    // Several zero timeouts before the handler runs share one posted call.
    if (timeout_posted_) return;
    timeout_posted_ = true;
    asio::post(executor_, [weak = weak_from_this()] {
      auto core = weak.lock();
      if (!core || !core->timer_) return;
      core->timeout_posted_ = false;
      core->act_on_timeout();
    });
  }

  void arm_timer(Clock::time_point when) {
    armed_ = true;
    // Setting the expiry cancels a pending wait; its handler returns on operation_aborted and
    // leaves armed_ to the new wait.
    timer_->expires_at(when);
    timer_->async_wait([weak = weak_from_this()](const std::error_code& ec) {
      auto core = weak.lock();
      if (ec == asio::error::operation_aborted || !core || !core->timer_) return;
      core->armed_ = false;
      if (!core->deadline_) return;
      if (Clock::now() < *core->deadline_) return core->arm_timer(*core->deadline_);
      // Cleared before curl is called, because curl may set a new deadline during that call.
      core->deadline_.reset();
      core->act_on_timeout();
    });
  }

  void act_on_timeout() {
    int running = 0;
    curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
    finish_done();
  }

  void finish_done() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      Handle* handle = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &handle);
      CURLcode result = message->data.result;
      curl_multi_remove_handle(multi_, message->easy_handle);
      Transfer* transfer = handle ? handle->transfer : nullptr;
      if (!transfer) continue;
      deactivate(*transfer);
      transfer->result = result;
      if (transfer->waiter) std::move(*std::exchange(transfer->waiter, std::nullopt)).resume();
    }
  }

  asio::any_io_executor executor_;
  ClientOptions options_;
  TrustLocations trust_;
  std::optional<asio::steady_timer> timer_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  bool armed_ = false;
  bool timeout_posted_ = false;
  CURLM* multi_ = nullptr;
  curl_slist* headers_ = nullptr;
  std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> sockets_;
  // The transfers in the multi handle; each knows its slot, so leaving costs no search and,
  // once the vector has grown, no allocation.
  std::vector<Transfer*> active_;
  std::vector<HandlePtr> idle_;
};

Result<HttpClient, ClientError> HttpClient::create(asio::any_io_executor executor, ClientOptions options) {
  // Runs once per process, on the first call, and the result is kept: after a failure later calls
  // fail as well.
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return err(ClientError("Unable to initialize the HTTP library", curl_easy_strerror(global)));
  auto core = std::make_shared<Core>(executor, options, find_trust_locations());
  if (std::optional<ClientError> failure = core->init()) return err(std::move(*failure));
  return HttpClient(std::move(core));
}

asio::awaitable<Result<long, HttpError>> HttpClient::post(const Url& url, const std::string& body) const {
  return core_->post(core_, url, body);
}

void HttpClient::shut_down() const noexcept { core_->shut_down(); }

// A code outside the list, such as 599, gives a fixed text, so callers can print the result
// without a null check.
const char* reason_phrase(long code) noexcept {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

}  // namespace norv::audit::rest_api_writer
