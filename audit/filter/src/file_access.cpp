#include "norv/audit/filter/file_access.hpp"

#include <fcntl.h>

#include <cerrno>

#include "norv/flock_wrapper/regular_file.hpp"

namespace norv::audit::toml_config {
namespace {

using flock_wrapper::FlockFileGuard;

Result<void, IoError> overwrite(FlockFileGuard& file, std::string_view text) {
  if (auto at = file.seek(0); !at) return err(std::move(at).error());
  if (auto written = file.write_all(text); !written) return err(std::move(written.error()));
  return file.set_len(text.size());
}

}  // namespace

Result<FlockFileGuard, Error> lock_config_file() {
  Result<std::string, Error> path = config_file_path();
  if (!path) return err(std::move(path).error());
  // A FIFO or a device there would hold the session's backend in its read for good.
  Result<flock_wrapper::OwnedFd, IoError> file = flock_wrapper::open_regular_file(*path, O_RDWR);
  if (!file) return err(Error::open_config_file(std::move(file).error()));
  Result<FlockFileGuard, flock_wrapper::Error> locked = flock_wrapper::FlockFileExtension::lock(std::move(file).value());
  if (!locked) return err(Error::lock_config_file(std::move(locked).error()));
  return std::move(locked).value();
}

Result<ConfSerialized, Error> config_fetch_locked(FlockFileGuard& file) {
  std::string text;
  if (auto read = file.read_to_string(text); !read) return err(Error::read_config_file(std::move(read).error()));
  Result<ConfSerialized, TomlError> serialized = deserialize(text);
  if (!serialized) return err(Error::parse_toml(std::move(serialized).error()));
  return std::move(serialized).value();
}

Result<void, Error> config_store_locked(FlockFileGuard& file, const ConfSerialized& serialized) {
  Result<std::string, TomlEncodeError> text = encode(serialized);
  if (!text) return err(Error::encode_config_file(std::move(text).error()));

  // Writing in place over the old text cannot be undone by the file system, so the old text
  // is kept to be put back: a full disk or a size limit must not leave a short filter file.
  // Putting it back needs no new space, since the old text fitted in the file before.
  std::string previous;
  if (auto at = file.seek(0); !at) return err(Error::write_config_file(std::move(at).error()));
  if (auto read = file.read_to_string(previous); !read) return err(Error::write_config_file(std::move(read).error()));

  Result<void, IoError> written = overwrite(file, *text);
  if (!written) {
    // Best effort: the caller learns of the failed rewrite either way.
    (void)overwrite(file, previous);
    return err(Error::write_config_file(std::move(written.error())));
  }
  return {};
}

}  // namespace norv::audit::toml_config
