// End-to-end tests: run a scenario script through the built hostsim executable, in a fresh
// data directory, and look at what it printed and logged.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hostsim::testing {

// One line of the server log.
struct LogLine {
  std::string time;
  long pid = 0;
  std::string kind;  // "postmaster", "backend", "bgworker" or "controller"
  std::string level;
  std::string sqlstate;
  std::string message;
  std::optional<std::string> detail;
  std::optional<std::string> hint;
  std::string file;
  int line = 0;

  // Milliseconds since the epoch of `time` ("2026-12-26T01:45:20.123Z").
  long long time_ms() const;
};

struct ScenarioOptions {
  std::string libdir = ".";  // where modules are found by their bare name
  std::string extdir;        // where CREATE EXTENSION finds control files and scripts (empty: libdir)
  std::string conf;          // the initial postgresql.conf
  int restart_unit_ms = 1000;
  std::chrono::seconds timeout{120};  // the whole run is killed after this
  bool keep_data_dir = false;
};

// A fresh data directory, removed with the result unless kept.
class DataDirectory {
 public:
  DataDirectory();
  DataDirectory(DataDirectory&& other) noexcept;
  DataDirectory& operator=(DataDirectory&&) = delete;
  ~DataDirectory();

  const std::filesystem::path& path() const { return path_; }
  void keep() { keep_ = true; }

 private:
  std::filesystem::path path_;
  bool keep_ = false;
};

struct ScenarioResult {
  int exit_status = -1;  // the exit code, or 128 + signal
  std::string out;
  std::string err;
  DataDirectory data_dir;
  std::vector<LogLine> log;

  // The log lines whose message contains the text, oldest first.
  std::vector<LogLine> logged(std::string_view text) const;
  // A file of the data directory (relative path), empty when missing.
  std::string read_file(const std::filesystem::path& relative) const;
};

ScenarioResult run_scenario(std::string_view script, const ScenarioOptions& options = {});

}  // namespace hostsim::testing
