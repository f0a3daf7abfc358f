/*
 * Removes old entries from the backtrace directory in two independent passes, one by age and one
 * by number. Each lists the whole directory before it removes anything, unlinks only regular files
 * and stops at the first failed removal, leaving earlier ones done. An unreadable creation time
 * ends the age pass with an error, while the count pass carries on with the current time in its
 * place.
 */
#include "norv/panic_handler/cleanup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

namespace norv::panic {
namespace fs = std::filesystem;
namespace {

IoError io_error(const std::error_code& code) { return IoError::from_errno(code.value()); }

Result<std::vector<fs::path>, IoError> list(const fs::path& directory) {
  std::error_code code;
  fs::directory_iterator it(directory, code);
  if (code) return err(io_error(code));
  std::vector<fs::path> paths;
  for (; it != fs::directory_iterator(); it.increment(code)) {
    if (code) return err(io_error(code));
    paths.push_back(it->path());
  }
  // A failed increment turns the iterator into the end iterator and so leaves the loop. Without
  // this check, a partial listing would pass for a complete one.
  if (code) return err(io_error(code));
  return paths;
}

// An entry that cannot be examined, for instance because it has just vanished, counts as not
// regular. Links are followed here, but unlink removes the link and not its target.
bool is_readable_regular_file(const fs::path& path) {
  std::error_code code;
  return fs::is_regular_file(path, code);
}

Result<void, IoError> remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return err(IoError::from_errno(errno));
  return {};
}

}  // namespace

Result<FileTime, IoError> read_creation_time(const fs::path& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &info) != 0) return err(IoError::from_errno(errno));
  // The call can succeed without delivering a creation time; only the mask tells, and an unset
  // field must not be taken for a date.
  if ((info.stx_mask & STATX_BTIME) == 0) {
    return err(IoError::other("creation time is not available for the filesystem"));
  }
  auto since_epoch = std::chrono::seconds(info.stx_btime.tv_sec) + std::chrono::nanoseconds(info.stx_btime.tv_nsec);
  return FileTime(std::chrono::duration_cast<FileTime::duration>(since_epoch));
}

Result<void, IoError> cleanup_by_age(const fs::path& directory, std::chrono::seconds max_age,
                                     CreationTimeReader creation_time) {
  // At 12:00:00 with a maximum age of 3600 seconds the limit is 11:00:00; a file created exactly
  // then is kept.
  const FileTime limit = std::chrono::system_clock::now() - max_age;
  auto entries = list(directory);
  if (!entries) return err(std::move(entries.error()));
  std::vector<fs::path> expired;
  for (const fs::path& path : entries.value()) {
    const bool regular = is_readable_regular_file(path);
    // Read for entries of every kind, so even a subdirectory without a creation time ends the
    // pass, before any file is removed.
    auto created = creation_time(path);
    if (!created) return err(std::move(created.error()));
    if (regular && created.value() < limit) expired.push_back(path);
  }
  for (const fs::path& path : expired) {
    if (auto removed = remove_file(path); !removed) return removed;
  }
  return {};
}

Result<void, IoError> cleanup_by_count(const fs::path& directory, std::size_t max_count,
                                       CreationTimeReader creation_time) {
  auto entries = list(directory);
  if (!entries) return err(std::move(entries.error()));
  if (entries.value().size() <= max_count) return {};

  // Each entry's time is read once: an unreadable one counts as created now. Reading it
  // again in every comparison could make the order inconsistent, which sorting must not see.
  struct Dated {
    FileTime created;
    fs::path path;
  };
  std::vector<Dated> dated;
  for (fs::path& path : entries.value()) {
    auto created = creation_time(path);
    dated.push_back({created ? created.value() : std::chrono::system_clock::now(), std::move(path)});
  }
  // Oldest first; entries with equal times keep their listing order.
  std::stable_sort(dated.begin(), dated.end(), [](const Dated& a, const Dated& b) { return a.created < b.created; });
  // Cannot wrap, as smaller directories returned above. With 12 entries and a maximum of 10, the 2
  // oldest are considered; if one is a subdirectory, it is skipped without a substitute and 11
  // entries remain.
  const std::size_t surplus = dated.size() - max_count;
  for (std::size_t i = 0; i < surplus; ++i) {
    if (!is_readable_regular_file(dated[i].path)) continue;
    if (auto removed = remove_file(dated[i].path); !removed) return removed;
  }
  return {};
}

}  // namespace norv::panic
