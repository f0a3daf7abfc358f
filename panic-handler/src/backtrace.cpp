/*
 * Trims the backtrace directory, then, if the settings and the SQLSTATE allow a backtrace, writes
 * the current stack as JSON to a new file or to standard error. Trimming comes first and also
 * happens on calls that write nothing. The destination is opened before the stack is captured, and
 * its id is returned even if the document cannot be rendered or written. Failures to clean, open,
 * render or write are reported to the host and do not stop the run.
 */
#include "norv/panic_handler/backtrace.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "host/config.h"
#include "host/elog.h"
#include "norv/core/utf8.hpp"
#include "norv/host_bindings/elog.hpp"
#include "norv/host_bindings/std.hpp"
#include "norv/panic_handler/capture.hpp"
#include "norv/panic_handler/cleanup.hpp"
#include "norv/panic_handler/entry_point.hpp"

namespace norv::panic {
namespace fs = std::filesystem;
using bindings::elog::Level;
using bindings::elog::report;
using bindings::elog::Site;

namespace {

constexpr bindings::elog::ModulePath kModule = "norv_panic_handler::backtrace";

// Numbers the files of this thread from 0, so that it does not reuse a name; the process and
// thread ids in the name keep threads running at the same time apart. A failed open uses up a
// number too.
thread_local std::uint64_t file_counter = 0;

// Codes of failed logins and unknown databases: common, expected, and not worth a file.
bool is_excluded(int packed_sqlstate) {
  return packed_sqlstate == ERRCODE_INVALID_AUTHORIZATION_SPECIFICATION ||
         packed_sqlstate == ERRCODE_INVALID_CATALOG_NAME || packed_sqlstate == ERRCODE_INVALID_PASSWORD;
}

// A limit of zero or less switches its step off. The count step runs only if the age step
// succeeded or was skipped: with an age of 0 and a count of 10, only the count is applied.
void clean_directory(const fs::path& directory) {
  Result<void, IoError> cleaned;
  if (norv_backtrace_max_age > 0) cleaned = cleanup_by_age(directory, std::chrono::seconds(norv_backtrace_max_age));
  if (cleaned && norv_backtrace_max_count > 0) {
    cleaned = cleanup_by_count(directory, static_cast<std::size_t>(norv_backtrace_max_count));
  }
  if (!cleaned) {
    report(Level::Warning, Site("norv_panic_handler"), "Unable to cleanup backtrace storage: {}",
           cleaned.error().message());
  }
}

// Where the document goes: the backtrace file, or standard error when there is none.
class BacktraceWriter {
 public:
  static BacktraceWriter standard_error() { return BacktraceWriter(STDERR_FILENO, false); }
  static BacktraceWriter file(int fd) { return BacktraceWriter(fd, true); }
  // The source is left with -1, so its destructor closes nothing and the descriptor is closed only
  // once.
  BacktraceWriter(BacktraceWriter&& other) noexcept : fd_(std::exchange(other.fd_, -1)), owned_(other.owned_) {}
  BacktraceWriter(const BacktraceWriter&) = delete;
  ~BacktraceWriter() {
    if (owned_ && fd_ >= 0) ::close(fd_);
  }

  // One write may take only part of the bytes: if 4,096 of 10,000 are taken, the next round offers
  // the remaining 5,904. After an error, what was already written stays in the file.
  Result<void, IoError> write_all(std::string_view bytes) const {
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
      if (written < 0) {
        // A signal interrupted the call before any byte was taken, so the same bytes are offered
        // again.
        if (errno == EINTR) continue;
        return err(IoError::from_errno(errno));
      }
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
  }

 private:
  BacktraceWriter(int fd, bool owned) : fd_(fd), owned_(owned) {}
  int fd_;
  bool owned_;
};

// Id 0 goes with standard error. A file's id cannot be 0, because the process id in it is not.
struct Destination {
  BacktraceWriter writer;
  std::uint64_t id;
};

Destination open_destination(const fs::path& directory) {
  const std::string directory_text = utf8::to_lossy(directory.native());
  std::error_code code;
  fs::create_directories(directory, code);
  if (code) {
    report(Level::Log, Site(kModule), "Unable to create directory {} for backtrace output: {}\nfalling back to stderr",
           directory_text, IoError::from_errno(code.value()).message());
    return {BacktraceWriter::standard_error(), 0};
  }
  const auto process_id = static_cast<std::uint32_t>(::getpid());
  const auto thread_id = static_cast<std::uint32_t>(::gettid());
  const std::uint64_t counter = file_counter++;
  const std::string path = directory_text + "/" + backtrace_file_name(process_id, thread_id, counter);
  // O_TRUNC empties a file left under the same name, which can happen once the system reuses a
  // process id. O_CLOEXEC keeps the descriptor out of programs this process executes.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    report(Level::Log, Site(kModule), "Unable to create backtrace output file {}: {}\nfalling back to stderr", path,
           IoError::from_errno(errno).message());
    return {BacktraceWriter::standard_error(), 0};
  }
  report(Level::Log, Site(kModule), "Writing backtrace to {}", path);
  // With counter 1 and process and thread id both 5, the id is 17592186044416 + 20971520 + 5 =
  // 17592207015941.
  return {BacktraceWriter::file(fd), backtrace_id(counter, thread_id, process_id)};
}

}  // namespace

std::uint64_t generate_backtrace(int packed_sqlstate, std::optional<std::source_location> where) {
  const fs::path directory = bindings::get_data_dir() / "backtrace";
  clean_directory(directory);
  if (!enable_backtrace || is_excluded(packed_sqlstate)) return 0;

  Destination destination = open_destination(directory);
  NorvBacktrace document;
  if (where) document.origin = BacktraceOrigin{where->file_name(), where->line()};
  document.frames = capture_stack();

  // Joins rendering and writing into one result, so both failures share the report below. If
  // rendering fails, the file already exists and stays empty.
  Result<void, IoError> written = [&]() -> Result<void, IoError> {
    auto json = render_json(document);
    if (!json) return err(std::move(json.error()));
    return destination.writer.write_all(json.value());
  }();
  if (!written) {
    report(Level::Log, Site(kModule), "norv_panic_handler failed to output the backtrace: {}",
           written.error().message());
  }
  return destination.id;
}

}  // namespace norv::panic

// The host calls this directly, so the guard keeps exceptions from leaving it; 0 is also the value
// if the host declines the ERROR report. Without a location, the document's origin is null.
std::uint64_t norv_generate_backtrace(int packed_sqlstate) {
  return norv::panic::guarded_entry<std::uint64_t>(
      0, [&] { return norv::panic::generate_backtrace(packed_sqlstate, std::nullopt); });
}
