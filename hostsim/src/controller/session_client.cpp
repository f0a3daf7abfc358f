#include "controller/session_client.hpp"

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "server/server.hpp"
#include "session/protocol.hpp"

namespace hostsim {

SessionClient::~SessionClient() {
  if (fd_ >= 0) ::close(fd_);
}

// Every line of the text gets the prefix: "a\nb" from s1 prints "s1: a" and "s1: b". Empty text
// still prints one line with the bare prefix.
void SessionClient::print(const std::string& text) const {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = name_ + ": " + text.substr(start, end - start) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    start = end + 1;
  }
  std::fflush(stdout);
}

Step SessionClient::connect(const SessionFields& fields) {
  if (open()) return fail_step("session " + name_ + " is already open");
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", server_socket_name);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) ::close(fd);
    return fail_step("could not connect to the server: is it running?");
  }
  fd_ = fd;
  protocol::write_frame(fd_, protocol::FrameType::Startup,
                        protocol::pack_fields({fields.user, fields.database, fields.host, fields.port,
                                               std::to_string(fields.status)}));
  // Lines before Ready are printed as they come. Ready carries the backend's process id, which
  // crash() needs; if the stream ends without it, the session was refused.
  while (auto frame = protocol::read_frame(fd_)) {
    if (frame->type == protocol::FrameType::Line) print(frame->payload);
    if (frame->type == protocol::FrameType::Ready) {
      pid_ = static_cast<pid_t>(std::stol(frame->payload));
      return {};
    }
  }
  ::close(fd_);
  fd_ = -1;
  return {};
}

bool SessionClient::read_until_done() {
  while (auto frame = protocol::read_frame(fd_)) {
    if (frame->type == protocol::FrameType::Line) print(frame->payload);
    if (frame->type == protocol::FrameType::Done || frame->type == protocol::FrameType::Failed) return true;
  }
  return false;
}

Step SessionClient::run(const std::string& command_line, bool wait_for_result) {
  if (auto waited = wait(); !waited) return waited;
  if (!open()) return fail_step("session " + name_ + " is not open");
  if (!protocol::write_frame(fd_, protocol::FrameType::Command, command_line)) {
    drain_until_closed();
    print("server closed the connection unexpectedly");
    return {};
  }
  pending_ = true;
  return wait_for_result ? wait() : Step{};
}

Step SessionClient::wait() {
  if (!pending_) return {};
  // Cleared before reading, so a connection lost here is reported once and not again by the next
  // wait.
  pending_ = false;
  if (!read_until_done()) {
    print("server closed the connection unexpectedly");
    ::close(fd_);
    fd_ = -1;
  }
  return {};
}

void SessionClient::drain_until_closed() {
  while (auto frame = protocol::read_frame(fd_)) {
    if (frame->type == protocol::FrameType::Line) print(frame->payload);
  }
  ::close(fd_);
  fd_ = -1;
}

Step SessionClient::close() {
  if (auto waited = wait(); !waited) return waited;
  if (!open()) return {};
  ::shutdown(fd_, SHUT_WR);
  // Shutting down only the sending side tells the backend that no more commands come, while its
  // last output can still be read until it closes its end.
  drain_until_closed();
  return {};
}

Step SessionClient::crash() {
  if (!open()) return fail_step("session " + name_ + " is not open");
  ::kill(pid_, SIGKILL);
  // The lost command is expected here, so a later wait must not report an unexpected close.
  pending_ = false;
  drain_until_closed();
  return {};
}

}  // namespace hostsim
