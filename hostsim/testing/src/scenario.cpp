#include "hostsim/testing/scenario.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace hostsim::testing {
namespace {

// After the controller exits, what its server processes still print is read this long.
constexpr int drain_grace_ms = 2000;

// A missing key, a null and a value that is not a string all give nullopt, so an absent detail
// stays distinct from an empty one.
std::optional<std::string> optional_text(const nlohmann::json& entry, const char* key) {
  if (!entry.contains(key) || !entry[key].is_string()) return std::nullopt;
  return entry[key].get<std::string>();
}

std::vector<LogLine> parse_log(const std::string& text) {
  std::vector<LogLine> lines;
  std::istringstream input(text);
  std::string raw;
  while (std::getline(input, raw)) {
    auto entry = nlohmann::json::parse(raw, nullptr, false);
    // Parsing runs with exceptions off: a broken line, such as one cut short by a kill, gives a
    // discarded value, which is not an object and is skipped here.
    if (!entry.is_object()) continue;
    LogLine line;
    line.time = entry.value("time", "");
    line.pid = entry.value("pid", 0L);
    line.kind = entry.value("kind", "");
    line.level = entry.value("level", "");
    line.sqlstate = entry.value("sqlstate", "");
    line.message = entry.value("message", "");
    line.detail = optional_text(entry, "detail");
    line.hint = optional_text(entry, "hint");
    line.file = entry.value("file", "");
    line.line = entry.value("line", 0);
    lines.push_back(std::move(line));
  }
  return lines;
}

// Adds the flag to those the descriptor already has; setting O_NONBLOCK alone would clear the
// others.
void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// In each pair, as pipe2 fills it, 0 is the read end and 1 the write end. The child uses in[0],
// out[1] and err[1], the parent the other three.
struct Pipes {
  int in[2];
  int out[2];
  int err[2];
};

[[noreturn]] void exec_hostsim(const Pipes& pipes, const std::string& data_dir, const ScenarioOptions& options) {
  ::setpgid(0, 0);
  ::dup2(pipes.in[0], STDIN_FILENO);
  ::dup2(pipes.out[1], STDOUT_FILENO);
  ::dup2(pipes.err[1], STDERR_FILENO);
  for (int fd : {pipes.in[0], pipes.in[1], pipes.out[0], pipes.out[1], pipes.err[0], pipes.err[1]}) ::close(fd);
  std::string unit = std::to_string(options.restart_unit_ms);
  const std::string extdir = options.extdir.empty() ? options.libdir : options.extdir;
  ::execl(HOSTSIM_BINARY, "hostsim", "run", "-", "--datadir", data_dir.c_str(), "--libdir", options.libdir.c_str(),
          "--extdir", extdir.c_str(), "--restart-unit-ms", unit.c_str(), static_cast<char*>(nullptr));
  std::_Exit(127);
}

// Feeds the script and collects both outputs until the controller has exited and its
// processes have closed their ends (or the grace time is over).
int communicate(pid_t pid, const Pipes& pipes, std::string_view script, const ScenarioOptions& options,
                ScenarioResult& result) {
  int in = pipes.in[1];
  std::size_t written = 0;
  // An entry becomes -1 when its stream has ended; poll ignores negative descriptors, and the loop
  // ends once both are -1.
  int fds_open[2] = {pipes.out[0], pipes.err[0]};
  std::string* sinks[2] = {&result.out, &result.err};
  // The loop reads and writes without looking at what poll found ready, so a blocking call on one
  // pipe would stall the other two.
  for (int fd : fds_open) set_nonblocking(fd);
  set_nonblocking(in);
  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  std::optional<std::chrono::steady_clock::time_point> drain_until;
  // -1 stands for a controller not yet reaped; an exit code or 128 + signal is never negative.
  int status = -1;
  bool killed = false;
  while (fds_open[0] >= 0 || fds_open[1] >= 0) {
    auto now = std::chrono::steady_clock::now();
    // The kill leaves status alone: a later turn reaps the controller and gets 128 + 9 = 137 from
    // SIGKILL.
    if (status < 0 && now >= deadline && !killed) {
      ::kill(-pid, SIGKILL);
      killed = true;
      result.err += "\n[run_scenario: timed out, killed]\n";
    }
    if (status < 0) {
      int raw = 0;
      if (::waitpid(pid, &raw, WNOHANG) == pid) {
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        drain_until = now + std::chrono::milliseconds(drain_grace_ms);
      }
    }
    // A server process that outlives the controller can hold a write end open, so end of file may
    // not come by itself.
    if (drain_until && now >= *drain_until) break;
    // The wait is at most 20 ms, so the deadline and the controller's exit are noticed even while
    // the pipes are silent. The input pipe stands last so that a count of 2 leaves it out.
    pollfd fds[3] = {{fds_open[0], POLLIN, 0}, {fds_open[1], POLLIN, 0}, {in, POLLOUT, 0}};
    ::poll(fds, in >= 0 ? 3 : 2, 20);
    for (int i = 0; i < 2; ++i) {
      if (fds_open[i] < 0) continue;
      char buffer[65536];
      ssize_t got = ::read(fds_open[i], buffer, sizeof buffer);
      if (got > 0) sinks[i]->append(buffer, static_cast<std::size_t>(got));
      // Zero is end of file. EAGAIN only means that nothing has arrived yet, and EINTR that the
      // read was interrupted; both are tried again on the next turn.
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        ::close(fds_open[i]);
        fds_open[i] = -1;
      }
    }
    if (in >= 0) {
      ssize_t sent = written < script.size() ? ::write(in, script.data() + written, script.size() - written) : 0;
      if (sent > 0) written += static_cast<std::size_t>(sent);
      // Closing the pipe is what tells the controller that the script is over; an empty script
      // gets there on the first turn. EPIPE means the reader is gone, and the rest of the script
      // is dropped.
      if (written == script.size() || (sent < 0 && errno == EPIPE)) {
        ::close(in);
        in = -1;
      }
    }
  }
  for (int fd : fds_open) {
    if (fd >= 0) ::close(fd);
  }
  if (in >= 0) ::close(in);
  // Both streams can end before a turn of the loop has reaped the controller, so its status is
  // collected here.
  if (status < 0) {
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }
  return status;
}

}  // namespace

long long LogLine::time_ms() const {
  std::tm tm{};
  int millis = 0;
  std::sscanf(time.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
              &tm.tm_sec, &millis);
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return static_cast<long long>(timegm(&tm)) * 1000 + millis;
}

DataDirectory::DataDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "hostsim-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so pattern holds the real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// The emptied path marks the source as owning nothing: its destructor returns early, and the
// directory is removed once.
DataDirectory::DataDirectory(DataDirectory&& other) noexcept : path_(std::move(other.path_)), keep_(other.keep_) {
  other.path_.clear();
}

DataDirectory::~DataDirectory() {
  if (path_.empty() || keep_) return;
  std::error_code ignored;
  // The overload with an error code is used so that a failed removal cannot throw out of the
  // destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::vector<LogLine> ScenarioResult::logged(std::string_view text) const {
  std::vector<LogLine> found;
  for (const LogLine& line : log) {
    if (line.message.find(text) != std::string::npos) found.push_back(line);
  }
  return found;
}

std::string ScenarioResult::read_file(const std::filesystem::path& relative) const {
  std::ifstream file(data_dir.path() / relative, std::ios::binary);
  std::stringstream content;
  // For a file that did not open, this inserts nothing and content stays empty.
  content << file.rdbuf();
  return content.str();
}

ScenarioResult run_scenario(std::string_view script, const ScenarioOptions& options) {
  ScenarioResult result;
  if (options.keep_data_dir) result.data_dir.keep();
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // child can read it.
  std::ofstream(result.data_dir.path() / "postgresql.conf", std::ios::binary) << options.conf;
  Pipes pipes{};
  // The flag does not pass to the copies dup2 makes, so after the exec the child keeps its three
  // standard streams and none of these descriptors.
  if (::pipe2(pipes.in, O_CLOEXEC) != 0 || ::pipe2(pipes.out, O_CLOEXEC) != 0 || ::pipe2(pipes.err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // The child does not return from here. The parent then closes the child's ends: an open copy of
  // out[1] or err[1] would keep communicate from seeing end of file.
  if (pid == 0) exec_hostsim(pipes, result.data_dir.path().string(), options);
  ::close(pipes.in[0]);
  ::close(pipes.out[1]);
  ::close(pipes.err[1]);
  // A write to a pipe without a reader would otherwise end the test process; with the signal
  // ignored, write fails with EPIPE, which communicate handles. The setting holds for the whole
  // process and stays after the call.
  std::signal(SIGPIPE, SIG_IGN);
  result.exit_status = communicate(pid, pipes, script, options, result);
  result.log = parse_log(result.read_file("log/server.jsonl"));
  return result;
}

}  // namespace hostsim::testing
