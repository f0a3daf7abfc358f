// REST delivery: events per second from the worker's loop to a loopback receiver with 1000
// send permits, against wrk posting the same bodies to the same receiver over as many
// connections; and the worker's peak memory with ten times the permits' worth of events
// against a slow receiver, which must not grow with the number of events waiting.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <optional>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "config/settings.hpp"
#include "norv/audit/rest/output_message.hpp"
#include "norv/audit/rest/rest_delivery.hpp"
#include "support/peers.hpp"
#include "testing/in_process.hpp"

namespace {

namespace ev = norv::audit::events;
namespace proc = norv::audit::processing;
using namespace std::chrono_literals;

constexpr int kConnections = static_cast<int>(proc::kSendPermits);

ev::Event sample_event(int n) {
  return ev::Event{ev::DmlRetrieveEvent{ev::dml_retrieve::Select{"SELECT * FROM accounts WHERE id = " +
                                                                  std::to_string(n)}},
                   "alice", {1700000000 + n, 0}};
}

// cpp-httplib answering 200 to every POST, in a child process with a thread for every
// connection, so that neither client waits for a free server thread.
class LoopbackReceiver {
 public:
  LoopbackReceiver() {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      httplib::Server server;
      server.new_task_queue = [] { return new httplib::ThreadPool(kConnections + 64); };
      server.set_keep_alive_max_count(1 << 30);
      server.set_keep_alive_timeout(60);
      server.Post(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
      int port = server.bind_to_any_port("127.0.0.1");
      (void)::write(fds[1], &port, sizeof port);
      ::close(fds[1]);
      server.listen_after_bind();
      ::_exit(0);
    }
    ::close(fds[1]);
    if (::read(fds[0], &port_, sizeof port_) != sizeof port_) std::abort();
    ::close(fds[0]);
  }
  ~LoopbackReceiver() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/events"; }

 private:
  pid_t pid_;
  int port_ = 0;
};

// nginx answering 200 to every POST without reading more than it must: the faster receiver,
// for when cpp-httplib (whose listen backlog of 5 drops bursts of new connections) is the
// bottleneck.
class NginxReceiver {
 public:
  NginxReceiver() {
    char pattern[] = "/tmp/norv-rest-nginx-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    port_ = norv::rest_testing::refused_port();
    std::ofstream(dir_ + "/nginx.conf")
        << "worker_processes 4;\npid " << dir_ << "/nginx.pid;\nerror_log " << dir_ << "/error.log;\n"
        << "events { worker_connections 4096; }\n"
        << "http { access_log off; keepalive_requests 100000000; keepalive_timeout 60s;\n"
        << "  client_body_temp_path " << dir_ << "; proxy_temp_path " << dir_ << ";\n"
        << "  server { listen 127.0.0.1:" << port_ << " backlog=4096; location / { return 200; } } }\n";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execlp("nginx", "nginx", "-p", dir_.c_str(), "-c", (dir_ + "/nginx.conf").c_str(), "-g", "daemon off;",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    std::this_thread::sleep_for(500ms);
  }
  ~NginxReceiver() {
    ::kill(pid_, SIGQUIT);
    ::waitpid(pid_, nullptr, 0);
    std::filesystem::remove_all(dir_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/events"; }

 private:
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// Either receiver by the benchmark's argument: 0 cpp-httplib, 1 nginx.
struct AnyReceiver {
  explicit AnyReceiver(std::int64_t which) {
    if (which == 0) {
      httplib_.emplace();
    } else {
      nginx_.emplace();
    }
  }
  std::string url() const { return httplib_ ? httplib_->url() : nginx_->url(); }
  std::optional<LoopbackReceiver> httplib_;
  std::optional<NginxReceiver> nginx_;
};

proc::LoopHost host_of(std::deque<ev::Event>& queue, std::chrono::milliseconds timeout = 30000ms,
                       std::function<void()> on_take = {}) {
  return proc::LoopHost{
      .take_event =
          [&queue, on_take]() -> std::optional<ev::Event> {
            if (on_take) on_take();
            if (queue.empty()) return std::nullopt;
            ev::Event e = std::move(queue.front());
            queue.pop_front();
            return e;
          },
      .is_needed_event = [](const ev::Event&) { return true; },
      .describe = [](const ev::Event&) { return std::string(); },
      // The stop comes once every event was taken: a stop requested earlier would let the loop
      // take the events beyond the permits.
      .stop_requested = [&queue] { return queue.empty(); },
      .take_reload_request = [] { return false; },
      .reload_configuration = [] {},
      .web_url = [] { return std::optional<std::string>(); },
      .settings = [timeout] { return norv::audit::rest_api_writer::EndpointSettings{1, 1ms, timeout}; },
  };
}

void init_host() {
  hostsim::testing::init_process();
  (void)hostsim::set_setting("log_min_messages", "warning");
}

// User and system time of this thread (RUSAGE_THREAD) or of the children waited for.
std::chrono::microseconds cpu_of(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  const auto of = [](const timeval& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
  return of(usage.ru_utime) + of(usage.ru_stime);
}

void BM_RestDelivery(benchmark::State& state) {
  init_host();
  AnyReceiver receiver(state.range(1));
  const int events = static_cast<int>(state.range(0));
  std::chrono::microseconds cpu{0};
  for (auto _ : state) {
    state.PauseTiming();
    std::deque<ev::Event> queue;
    for (int n = 0; n < events; ++n) queue.push_back(sample_event(n));
    const proc::LoopHost host = host_of(queue);
    state.ResumeTiming();
    const auto before = cpu_of(RUSAGE_THREAD);
    proc::run_rest_delivery(receiver.url(), host);
    cpu += cpu_of(RUSAGE_THREAD) - before;
  }
  const double delivered = static_cast<double>(events) * static_cast<double>(state.iterations());
  state.counters["events_per_second"] = benchmark::Counter(delivered, benchmark::Counter::kIsRate);
  // User and system time of the worker's thread, which runs the whole delivery.
  state.counters["cpu_us_per_event"] = static_cast<double>(cpu.count()) / delivered;
}
BENCHMARK(BM_RestDelivery)->ArgNames({"events", "nginx"})->Args({100000, 0})->Args({100000, 1})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// wrk with the same body, as many connections and the same receivers.
void BM_WrkReference(benchmark::State& state) {
  AnyReceiver receiver(state.range(0));
  const std::string script = "/tmp/norv_rest_bench_" + std::to_string(::getpid()) + ".lua";
  {
    std::string body = norv::audit::output::to_json(sample_event(1));
    std::string escaped;
    for (char c : body) escaped += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
    std::ofstream(script) << "wrk.method = \"POST\"\nwrk.body = \"" << escaped << "\"\n";
  }
  double rate = 0;
  double cpu_per_request = 0;
  for (auto _ : state) {
    // The receiver's processes are waited for only when it goes, so the children's time
    // that grows here is wrk's.
    const auto before = cpu_of(RUSAGE_CHILDREN);
    const std::string command = "wrk -t" + std::to_string(state.range(1)) + " -c" + std::to_string(kConnections) + " -d5s -s " + script + " " +
                                receiver.url() + " 2>&1";
    std::FILE* out = ::popen(command.c_str(), "r");
    std::string text;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, out)) text.append(buffer, n);
    ::pclose(out);
    std::smatch match;
    if (!std::regex_search(text, match, std::regex("Requests/sec:\\s*([0-9.]+)"))) {
      state.SkipWithError(("wrk failed: " + text).c_str());
      break;
    }
    rate = std::stod(match[1]);
    std::smatch total;
    if (std::regex_search(text, total, std::regex("([0-9]+) requests in"))) {
      cpu_per_request = static_cast<double>((cpu_of(RUSAGE_CHILDREN) - before).count()) / std::stod(total[1]);
    }
  }
  std::remove(script.c_str());
  state.counters["events_per_second"] = rate;
  state.counters["cpu_us_per_event"] = cpu_per_request;
}
// One wrk thread matches the worker's single thread; four show what the receiver can take.
BENCHMARK(BM_WrkReference)->ArgNames({"nginx", "threads"})->ArgsProduct({{0, 1}, {1, 4}})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

long rss_kb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// The largest growth of the resident memory, sampled as events are taken, of a fresh process that delivers `events` to a receiver that never answers, each
// send ending at its time limit of 500 ms.
long peak_rss_delivering(const std::string& url, int events) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    init_host();
    std::deque<ev::Event> queue;
    for (int n = 0; n < events; ++n) queue.push_back(sample_event(n));
    const long before = rss_kb();
    long peak = before;
    int takes = 0;
    const proc::LoopHost host = host_of(queue, 500ms, [&] {
      if (++takes % 50 == 0) peak = std::max(peak, rss_kb());
    });
    proc::run_rest_delivery(url, host);
    long growth = std::max(peak, rss_kb()) - before;
    (void)::write(fds[1], &growth, sizeof growth);
    ::_exit(0);
  }
  ::close(fds[1]);
  long growth = -1;
  (void)::read(fds[0], &growth, sizeof growth);
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return growth;
}

void BM_MemoryWithSlowReceiver(benchmark::State& state) {
  // Takes every connection and never answers: every send runs into its time limit.
  norv::rest_testing::SilentListener receiver;
  const int events = static_cast<int>(state.range(0));
  long growth = 0;
  for (auto _ : state) growth = peak_rss_delivering(receiver.url(), events);
  state.counters["events_queued"] = events;
  state.counters["peak_rss_growth_kb"] = static_cast<double>(growth);
}
BENCHMARK(BM_MemoryWithSlowReceiver)
    ->Arg(kConnections)
    ->Arg(10 * kConnections)
    ->Arg(20 * kConnections)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
