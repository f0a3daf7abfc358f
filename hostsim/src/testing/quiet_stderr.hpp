// For programs that call host functions in process: the host prints every report it emits on
// standard error, which would bury the program's own output. While a QuietStderr lives,
// standard error goes nowhere; the reports still reach the records of in_process.hpp.
#pragma once

#include <fcntl.h>
#include <unistd.h>

namespace hostsim::testing {

class QuietStderr {
 public:
  QuietStderr() : saved_(::dup(STDERR_FILENO)) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, STDERR_FILENO);
    ::close(null);
  }
  ~QuietStderr() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_;
};

}  // namespace hostsim::testing
