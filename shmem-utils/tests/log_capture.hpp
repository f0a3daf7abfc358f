/*
 * Lets a test read back what the code it exercises logs: while a LogCapture lives it is the log
 * sink, and each record is copied into one static list.
 */
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "norv/core/log.hpp"

namespace norv::shmem::testing {

struct Record {
  log::Level level;
  std::string target;
  std::string message;
};

// Collects the diagnostic records emitted while it lives.
class LogCapture {
 public:
  // The static list outlives every capture, so it is emptied here; otherwise a test would also
  // count records left by an earlier one.
  LogCapture() : previous_(log::set_sink(&collect)) { records().clear(); }
  ~LogCapture() { log::set_sink(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  static std::vector<Record>& records() {
    static std::vector<Record> collected;
    return collected;
  }

 private:
  static void collect(log::Level level, std::string_view target, std::string_view message) {
    records().push_back({level, std::string(target), std::string(message)});
  }

  log::Sink previous_;
};

}  // namespace norv::shmem::testing
