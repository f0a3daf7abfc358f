// The controller's end of one session: it sends commands to the backend and prints what comes
// back as "S: <line>".
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "controller/scenario_error.hpp"

namespace hostsim {

struct SessionFields {
  std::optional<std::string> user = "postgres";
  std::optional<std::string> database = "postgres";
  std::optional<std::string> host = "[local]";
  std::optional<std::string> port = "";
  int status = 0;
};

class SessionClient {
 public:
  explicit SessionClient(std::string name) : name_(std::move(name)) {}
  SessionClient(const SessionClient&) = delete;
  SessionClient& operator=(const SessionClient&) = delete;
  ~SessionClient();

  // Connects and authenticates. A refused session is not a failed step: its FATAL is printed
  // and the session stays closed.
  Step connect(const SessionFields& fields);
  // Sends one command line; without waiting, its output is printed by the next wait.
  Step run(const std::string& command_line, bool wait);
  // Waits for the command sent without waiting, if any.
  Step wait();
  // Ends the session and waits until the backend has gone.
  Step close();
  // Kills the backend, as a crash would.
  Step crash();

  bool open() const { return fd_ >= 0; }

 private:
  void print(const std::string& text) const;
  // Prints output until the command's end; false when the connection ended first.
  bool read_until_done();
  void drain_until_closed();

  std::string name_;
  int fd_ = -1;
  pid_t pid_ = 0;
  bool pending_ = false;
};

}  // namespace hostsim
