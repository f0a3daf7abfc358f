// Where an emitted report goes: one JSON line in log/server.jsonl of the data directory, a
// readable line on standard error, and the session's client.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "elog/levels.hpp"
#include "elog/report.hpp"
#include "host/config.h"
#include "process/process.hpp"
#include "session/client.hpp"

namespace hostsim {
namespace {

// Null while nobody observes.
ReportObserver observer = nullptr;
// Either -1 or the open file of the directory in log_fd_dir; server_log_fd changes the two
// together.
int log_fd = -1;
std::string log_fd_dir;

// UTC time in two forms: 'T' with "Z" for the JSON log, a blank with " UTC" for the readable
// prefix. Milliseconds are padded to three digits, so 7 ms prints as .007.
std::string timestamp(char date_time_separator, const char* zone_suffix) {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d%c%02d:%02d:%02d.%03d%s", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, date_time_separator, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis),
                zone_suffix);
  return text;
}

// A write may take only part of the text: if 60 of 100 bytes go out, the next round starts at byte
// 60 with 40 left. An interrupted call is retried; another failure, or a write of nothing, drops
// the rest silently.
void write_whole(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t written = ::write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    done += static_cast<std::size_t>(written);
  }
}

// The log file of the current data directory; opened once and inherited by forked children.
int server_log_fd() {
  if (DataDir == nullptr) return -1;
  // Reused only while DataDir has the same text; a changed directory closes the old file first.
  // After a failed open log_fd is -1, so the next report tries again.
  if (log_fd >= 0 && log_fd_dir == DataDir) return log_fd;
  if (log_fd >= 0) ::close(log_fd);
  log_fd_dir = DataDir;
  std::string dir = log_fd_dir + "/log";
  ::mkdir(dir.c_str(), 0700);
  // O_APPEND puts each write at the current end, so processes sharing the file do not overwrite
  // one another. O_CLOEXEC closes it on exec, not on fork.
  log_fd = ::open((dir + "/server.jsonl").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  return log_fd;
}

// An absent text becomes JSON null, which keeps it apart from a present but empty one.
nlohmann::ordered_json optional_text(bool present, const std::string& text) {
  return present ? nlohmann::ordered_json(text) : nlohmann::ordered_json(nullptr);
}

void write_server_log(const Report& report) {
  int fd = server_log_fd();
  if (fd < 0) return;
  nlohmann::ordered_json line = {
      {"time", timestamp('T', "Z")},
      {"pid", static_cast<long>(::getpid())},
      {"kind", process_kind_name(process_kind())},
      {"level", level_name(report.level)},
      {"sqlstate", unpack_sqlstate(report.sqlstate)},
      {"message", report.message},
      {"detail", optional_text(report.has_detail, report.detail)},
      {"hint", optional_text(report.has_hint, report.hint)},
      {"file", report.file},
      {"line", report.line},
  };
  // Messages may carry any bytes; the log stays valid JSON.
  write_whole(fd, line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
}

// The host's readable form: the level, two blanks, the text; DETAIL and HINT on lines of their own.
std::string readable(const Report& report, const std::string& line_prefix) {
  std::string text = line_prefix + level_name(report.level) + ":  " + report.message + "\n";
  if (report.has_detail) text += line_prefix + "DETAIL:  " + report.detail + "\n";
  if (report.has_hint) text += line_prefix + "HINT:  " + report.hint + "\n";
  return text;
}

}  // namespace

void set_report_observer(ReportObserver new_observer) { observer = new_observer; }

void emit_report(const Report& report) {
  // Called before the destination flags are tested, so it also sees reports wanted nowhere.
  if (observer != nullptr) observer(report);
  if (report.to_server) {
    write_server_log(report);
    std::string prefix = timestamp(' ', " UTC") + " [" + std::to_string(::getpid()) + "] " +
                         process_kind_name(process_kind()) + " ";
    write_whole(STDERR_FILENO, readable(report, prefix));
  }
  if (report.to_client) {
    std::string text = readable(report, "");
    // The text always ends in a newline, so it is not empty here; the newlines before DETAIL and
    // HINT stay.
    text.pop_back();
    send_to_client(protocol::FrameType::Line, text);
  }
}

}  // namespace hostsim
