// The parent's death as its children see it: a pipe whose write end only the parent holds.
// When the parent dies, the kernel closes that end and every child's read end reports the end
// of the file at once.
#include <cerrno>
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
}

int postmaster_death_fd() { return death_pipe[0]; }

}  // namespace hostsim

bool PostmasterIsAlive(void) {
  if (hostsim::holds_write_end || hostsim::death_pipe[0] < 0) return true;
  char byte;
  // Nobody writes into the pipe: it stays empty while the parent lives, and reads as ended
  // once it has died.
  ssize_t got = ::read(hostsim::death_pipe[0], &byte, 1);
  return got < 0 && (errno == EAGAIN || errno == EINTR);
}
