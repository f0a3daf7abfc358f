#include "stem_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "norv/audit/csv/csv_reader.hpp"
#include "norv/audit/rotation/paths.hpp"
#include "norv/core/utf8.hpp"

namespace norv::audit::csv_writer {
namespace {

// The part after the last dot, unless that dot begins the name.
std::optional<std::string_view> extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

}  // namespace

bool is_candidate_name(std::string_view name, std::string_view stem, std::optional<std::string_view> extension) {
  if (!name.starts_with(stem)) return false;
  return !extension || extension_of(name) == extension;
}

StemFiles StemFiles::open(std::string_view base_path) {
  const helpers::PathParts parts = helpers::disjoin_path(base_path);
  const std::string directory(parts.parent.value_or("."));
  flock_wrapper::OwnedFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::optional<std::string> extension;
  if (parts.extension) extension.emplace(*parts.extension);
  return StemFiles(std::move(fd), directory, std::string(parts.stem), std::move(extension));
}

std::uint64_t StemFiles::largest_id_beside(FileIdentity current) {
  if (directory() < 0) return 0;
  struct stat status {};
  const bool stated = ::fstat(directory(), &status) == 0;
  if (stated && listing_current_ && status.st_mtim.tv_sec == listed_mtime_.tv_sec &&
      status.st_mtim.tv_nsec == listed_mtime_.tv_nsec) {
    if (std::optional<std::uint64_t> id = largest_id_of_seen()) return *id;
  }
  // Listed again: a name may have come or gone, or the directory changed too lately to tell.
  const std::optional<std::uint64_t> id = largest_id_of_listing(current);
  listing_current_ = id && stated && !changed_lately(status.st_mtim);
  listed_mtime_ = status.st_mtim;
  return id.value_or(0);
}

bool StemFiles::changed_lately(const timespec& modified) {
  // The file system's clock, not the extension's (which a test may set).
  timespec now {};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return true;
  const auto since_epoch = [](const timespec& at) {
    return std::chrono::seconds(at.tv_sec) + std::chrono::nanoseconds(at.tv_nsec);
  };
  const std::chrono::milliseconds tick = modified.tv_nsec != 0 ? kFineTimestampTick : kCoarseTimestampTick;
  return since_epoch(modified) + tick >= since_epoch(now);
}

std::optional<std::uint64_t> StemFiles::largest_id_of_seen() {
  std::uint64_t id = 0;
  for (Seen& seen : seen_) {
    struct stat status {};
    if (::fstatat(directory(), seen.name.c_str(), &status, 0) != 0 ||
        FileIdentity{status.st_dev, status.st_ino} != seen.identity) {
      return std::nullopt;
    }
    if (status.st_size != seen.size) {
      std::optional<Seen> read = read_entry(seen.name);
      if (!read || read->identity != seen.identity) return std::nullopt;
      seen = std::move(*read);
    }
    id = std::max(id, seen.largest);
  }
  return id;
}

std::optional<std::uint64_t> StemFiles::largest_id_of_listing(FileIdentity current) {
  // A listing of its own: closing it closes its descriptor, not the lock's.
  const int listed = ::openat(directory(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return std::nullopt;
  const std::unique_ptr<DIR, DirCloser> listing(::fdopendir(listed));
  if (!listing) {
    ::close(listed);
    return std::nullopt;
  }
  std::vector<Seen> now_seen;
  now_seen.reserve(seen_.size());
  std::uint64_t id = 0;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (!is_candidate_name(name, stem_, extension_) || utf8::validate(name)) continue;
    struct stat status {};
    if (::fstatat(directory(), entry->d_name, &status, 0) != 0 || !S_ISREG(status.st_mode)) continue;
    const FileIdentity identity{status.st_dev, status.st_ino};
    if (identity == current) continue;
    const auto known =
        std::find_if(seen_.begin(), seen_.end(), [&](const Seen& seen) { return seen.identity == identity; });
    std::optional<Seen> entry_seen;
    if (known != seen_.end() && known->size == status.st_size) {
      entry_seen = *known;
      entry_seen->name = name;
    } else {
      entry_seen = read_entry(std::string(name));
    }
    // The name may have been given to another file since the stat; the opened one counts.
    if (!entry_seen || entry_seen->identity == current) continue;
    id = std::max(id, entry_seen->largest);
    now_seen.push_back(std::move(*entry_seen));
  }
  // Files gone from the directory are forgotten.
  seen_ = std::move(now_seen);
  return id;
}

std::optional<StemFiles::Seen> StemFiles::read_entry(std::string name) const {
  // Non-blocking, so that a file swapped for a FIFO after the stat cannot hold the writer up.
  flock_wrapper::OwnedFd file(::openat(directory(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat status {};
  if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return Seen{std::move(name), FileIdentity{status.st_dev, status.st_ino}, status.st_size,
              csv_reader::largest_event_id_of_file(file.get())};
}

}  // namespace norv::audit::csv_writer
