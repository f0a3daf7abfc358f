// The controller's handle on the server's parent process and its control channel.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>

#include "controller/scenario_error.hpp"

namespace hostsim {

class ServerProcess {
 public:
  // Forks a fresh parent and waits until it accepts connections. With expect_failure the step
  // succeeds only when the server refuses to start.
  Step start(std::optional<int> recovery_state, int restart_unit_ms, bool expect_failure);
  // Sends the signal and waits for the parent to exit.
  Step stop_with_signal(int signo);
  // Asks the parent for a stop with this mode and waits for it to exit.
  Step stop_with_mode(int mode);
  // SIGHUP, then a round trip on the control channel: when it returns, the parent has
  // reloaded and signalled every child.
  Step reload();
  Step signal(int signo);
  Step signal_worker(const std::string& name, int signo);
  // Waits for the parent to end by itself (a crash it does not restart after, a kill); gives
  // how it ended.
  norv::Result<std::string, ScenarioError> wait_for_own_exit(std::chrono::milliseconds timeout);

  bool running() const { return pid_ > 0; }

 private:
  Step request(const std::string& line);
  norv::Result<std::string, ScenarioError> read_reply(int timeout_ms);
  // Waits for the parent to exit; kills it when it does not in time (false).
  bool wait_or_kill(int& status);
  Step wait_for_exit();
  // Forgets a parent that has already ended by itself.
  void forget_if_ended();
  void forget();

  pid_t pid_ = 0;
  int control_fd_ = -1;
  std::string buffer_;
};

}  // namespace hostsim
