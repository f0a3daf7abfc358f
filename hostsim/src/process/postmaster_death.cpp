// The parent's death as its children see it: a pipe whose write end only the parent holds.
// When the parent dies, the kernel closes that end and every child's read end reports the end
// of the file at once. As the host does on Linux, a child also asks the kernel for a signal at
// the parent's death, so that PostmasterIsAlive() costs a load and no system call until then:
// the worker asks it at every event.
#include <sys/prctl.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "elog/raise.hpp"
#include "host/ipc.h"
#include "process/process.hpp"

namespace hostsim {
namespace {

int death_pipe[2] = {-1, -1};
bool holds_write_end = false;
// Set by the death signal; a child starts with it set, since the parent may have died before
// the signal was asked for.
volatile sig_atomic_t possibly_dead = 1;

void on_parent_death(int) { possibly_dead = 1; }

void ask_for_death_signal() {
  struct sigaction action{};
  action.sa_handler = on_parent_death;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  // Without the signal the flag stays set, and every call reads the pipe.
  if (::sigaction(SIGPWR, &action, nullptr) == 0) ::prctl(PR_SET_PDEATHSIG, SIGPWR);
}

}  // namespace

void create_postmaster_death_pipe() {
  if (::pipe2(death_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    raise_panic("could not create the postmaster death pipe: %s", std::strerror(errno));
  }
  holds_write_end = true;
}

void leave_postmaster_death_write_end() {
  if (death_pipe[1] >= 0) ::close(death_pipe[1]);
  death_pipe[1] = -1;
  holds_write_end = false;
  ask_for_death_signal();
}

int postmaster_death_fd() { return death_pipe[0]; }

}  // namespace hostsim

bool PostmasterIsAlive(void) {
  if (hostsim::holds_write_end || hostsim::death_pipe[0] < 0 || !hostsim::possibly_dead) return true;
  // Cleared before the pipe is read: a death after the read sets it again.
  hostsim::possibly_dead = 0;
  char byte;
  // Nobody writes into the pipe: it stays empty while the parent lives, and reads as ended
  // once it has died.
  ssize_t got = ::read(hostsim::death_pipe[0], &byte, 1);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  hostsim::possibly_dead = 1;
  return false;
}
