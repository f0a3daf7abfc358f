#pragma once

#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norv/flock_wrapper/owned_fd.hpp"

namespace norv::audit::csv_writer {

// Which file an open descriptor is, whatever path led to it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Whether a directory entry may hold rows written under a base path: its name begins with
// the base name's stem and, when the base name has an extension, ends with the same one.
// Every rotated name of the base path is such a name.
bool is_candidate_name(std::string_view name, std::string_view stem, std::optional<std::string_view> extension);

// The files that one base path's rows may be in: every candidate name in the base path's
// directory, whatever the rotation. Their ids form one numbering.
//
// The directory, kept open, is also the lock of the whole stem: a writer holds its flock
// across numbering and writing its rows, so that two writers on two files of the stem (the
// worker still on the last period's file, the stop hook already on the new one) never give
// one id twice. A directory cannot be renamed away or deleted under its writers as a lock
// file could, and it adds no file that rotation or a reader would have to skip.
class StemFiles {
 public:
  // Opens the directory of `base_path`; when it cannot be opened, directory() is -1 and the
  // stem holds no file but the writer's own.
  static StemFiles open(std::string_view base_path);

  int directory() const noexcept { return directory_.get(); }
  const std::string& directory_path() const noexcept { return directory_path_; }

  // The largest positive id of the candidate files other than `current`. A file is read again
  // only when it is new or its size changed since the last call (our writers only append);
  // the directory is listed again only when its modification time changed (a name came or
  // went) or was too recent to tell. So once the files have been read, a call costs a stat
  // of the directory and of each file. A file that cannot be read or holds no id counts 0.
  std::uint64_t largest_id_beside(FileIdentity current);

 private:
  struct Seen {
    std::string name;
    FileIdentity identity;
    off_t size;
    std::uint64_t largest;
  };

  // A directory changed this shortly before its listing may change again with the same
  // timestamp: file systems stamp with a coarse clock, a few milliseconds a tick where the
  // timestamps have nanoseconds, up to two seconds where they have whole seconds only.
  static constexpr std::chrono::milliseconds kFineTimestampTick{50};
  static constexpr std::chrono::milliseconds kCoarseTimestampTick{2000};

  StemFiles(flock_wrapper::OwnedFd directory, std::string directory_path, std::string stem,
            std::optional<std::string> extension)
      : directory_(std::move(directory)),
        directory_path_(std::move(directory_path)),
        stem_(std::move(stem)),
        extension_(std::move(extension)) {}

  static bool changed_lately(const timespec& modified);
  // None when a file seen is no longer under its name.
  std::optional<std::uint64_t> largest_id_of_seen();
  // None when the directory cannot be listed.
  std::optional<std::uint64_t> largest_id_of_listing(FileIdentity current);
  std::optional<Seen> read_entry(std::string name) const;

  flock_wrapper::OwnedFd directory_;
  std::string directory_path_;
  std::string stem_;
  std::optional<std::string> extension_;
  std::vector<Seen> seen_;
  // Whether seen_ holds every candidate as of the listing at listed_mtime_.
  bool listing_current_ = false;
  timespec listed_mtime_{};
};

}  // namespace norv::audit::csv_writer
