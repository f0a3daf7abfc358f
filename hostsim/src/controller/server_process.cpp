#include "controller/server_process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "controller/wait.hpp"
#include "server/server.hpp"

namespace hostsim {
namespace {

// Generous for the sanitizer build; waits end as soon as their condition holds.
constexpr std::chrono::milliseconds start_timeout{30000};
// Limits both the wait for an exit and the wait for a reply to a request.
constexpr std::chrono::milliseconds stop_timeout{30000};

// Expects the status of a process that has ended, as waitpid filled it in.
std::string describe_status(int status) {
  if (WIFSIGNALED(status)) return "was terminated by signal " + std::to_string(WTERMSIG(status));
  return "exited with exit code " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

Step ServerProcess::start(std::optional<int> recovery_state, int restart_unit_ms, bool expect_failure) {
  forget_if_ended();
  if (running()) return fail_step("the server is already running");
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return fail_step(std::string("socketpair: ") + std::strerror(errno));
  }
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid < 0) return fail_step(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    ::close(fds[0]);
    run_postmaster(ServerOptions{recovery_state, restart_unit_ms, fds[1]});
  }
  ::close(fds[1]);
  pid_ = pid;
  control_fd_ = fds[0];
  buffer_.clear();
  auto reply = read_reply(static_cast<int>(start_timeout.count()));
  if (reply && reply.value() == "ready") {
    if (expect_failure) return fail_step("the server started, but it was expected to refuse");
    return {};
  }
  int status = 0;
  wait_or_kill(status);
  forget();
  if (expect_failure) return {};
  return fail_step("the server failed to start: it " + describe_status(status));
}

Step ServerProcess::stop_with_signal(int signo) {
  if (!running()) return fail_step("the server is not running");
  ::kill(pid_, signo);
  return wait_for_exit();
}

Step ServerProcess::stop_with_mode(int mode) {
  if (!running()) return fail_step("the server is not running");
  std::string line = "stop " + std::to_string(mode) + "\n";
  if (::write(control_fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    return fail_step("the server's control channel is broken");
  }
  // No reply is read: the exit itself is the answer.
  return wait_for_exit();
}

Step ServerProcess::reload() {
  if (!running()) return fail_step("the server is not running");
  ::kill(pid_, SIGHUP);
  return request("ping");
}

Step ServerProcess::signal(int signo) {
  if (!running()) return fail_step("the server is not running");
  ::kill(pid_, signo);
  return {};
}

Step ServerProcess::signal_worker(const std::string& name, int signo) {
  return request("signal-worker " + name + " " + std::to_string(signo));
}

Step ServerProcess::request(const std::string& line) {
  if (!running()) return fail_step("the server is not running");
  std::string framed = line + "\n";
  if (::write(control_fd_, framed.data(), framed.size()) != static_cast<ssize_t>(framed.size())) {
    return fail_step("the server's control channel is broken");
  }
  auto reply = read_reply(static_cast<int>(stop_timeout.count()));
  if (!reply) return norv::err(std::move(reply).error());
  if (reply.value() != "ok") return fail_step("the server refused \"" + line + "\": " + reply.value());
  return {};
}

norv::Result<std::string, ScenarioError> ServerProcess::read_reply(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    // A read may bring less or more than one line. With "ok\nre" in the buffer, "ok" is returned
    // and "re" stays for the next call.
    std::size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return norv::err(ScenarioError("the server did not answer in time"));
    pollfd fd{control_fd_, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, where the time left is computed anew, so
    // interruptions do not extend the deadline.
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char bytes[256];
    ssize_t got = ::read(control_fd_, bytes, sizeof bytes);
    if (got <= 0) return norv::err(ScenarioError("the server closed its control channel"));
    buffer_.append(bytes, static_cast<std::size_t>(got));
  }
}

// Polls without blocking so that the wait can time out. After SIGKILL the blocking waitpid reaps
// the child and fills in status, so status is set in both cases.
bool ServerProcess::wait_or_kill(int& status) {
  if (wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, stop_timeout)) return true;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  return false;
}

Step ServerProcess::wait_for_exit() {
  int status = 0;
  bool exited = wait_or_kill(status);
  forget();
  if (!exited) return fail_step("the server did not stop in time; killed");
  // Only exit code 0 counts as a proper stop; death by a signal is a failed step.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail_step("the server " + describe_status(status));
  return {};
}

norv::Result<std::string, ScenarioError> ServerProcess::wait_for_own_exit(std::chrono::milliseconds timeout) {
  if (!running()) return norv::err(ScenarioError("the server is not running"));
  int status = 0;
  if (!wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeout)) {
    return norv::err(ScenarioError("the server is still running"));
  }
  forget();
  return "server " + describe_status(status);
}

void ServerProcess::forget_if_ended() {
  int status = 0;
  if (running() && ::waitpid(pid_, &status, WNOHANG) == pid_) forget();
}

// Must come after the child is reaped, since waitpid needs pid_. Setting it to 0 is what makes
// running() false.
void ServerProcess::forget() {
  if (control_fd_ >= 0) ::close(control_fd_);
  control_fd_ = -1;
  pid_ = 0;
}

}  // namespace hostsim
