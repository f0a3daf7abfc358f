#include "resumption.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>

#include "norv/audit/csv/csv_reader.hpp"
#include "norv/audit/rotation/paths.hpp"
#include "norv/core/utf8.hpp"
#include "norv/flock_wrapper/owned_fd.hpp"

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

// The largest id of a directory entry that is a regular file other than the current one.
std::uint64_t largest_id_of_entry(int directory, const char* name, FileIdentity current) {
  // Non-blocking, so that a FIFO that matches cannot hold the writer up.
  const int fd = ::openat(directory, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;
  flock_wrapper::OwnedFd file(fd);
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return 0;
  if (FileIdentity{status.st_dev, status.st_ino} == current) return 0;
  return csv_reader::largest_event_id_of_file(fd);
}

}  // namespace

bool is_candidate_name(std::string_view name, std::string_view stem, std::optional<std::string_view> extension) {
  if (!name.starts_with(stem)) return false;
  return !extension || extension_of(name) == extension;
}

std::uint64_t resume_event_id(std::string_view base_path, const std::string& current_path, FileIdentity identity) {
  std::uint64_t id = csv_reader::largest_event_id_in_file(current_path);
  // In a ring of rotated files the current one may be older than the others (the server
  // was down when its turn came), so every candidate is read, not only the current file.
  const helpers::PathParts parts = helpers::disjoin_path(base_path);
  const std::string directory(parts.parent.value_or("."));
  const std::unique_ptr<DIR, DirCloser> listing(::opendir(directory.c_str()));
  if (!listing) return id;
  const int directory_fd = ::dirfd(listing.get());
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (utf8::validate(name) || !is_candidate_name(name, parts.stem, parts.extension)) continue;
    id = std::max(id, largest_id_of_entry(directory_fd, entry->d_name, identity));
  }
  return id;
}

}  // namespace norv::audit::csv_writer
