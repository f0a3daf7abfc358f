#include "read_text_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "norv/core/utf8.hpp"
#include "norv/flock_wrapper/regular_file.hpp"

namespace norv::audit::toml_config {

Result<std::string, IoError> read_text_file(const std::string& path) {
  // Start-up reads the filter in the server's parent: a FIFO there must not hold it up.
  Result<flock_wrapper::OwnedFd, IoError> opened = flock_wrapper::open_regular_file(path, O_RDONLY);
  if (!opened) return err(std::move(opened).error());
  const flock_wrapper::OwnedFd file = std::move(opened).value();
  std::string text;
  std::array<char, 8192> chunk;
  for (;;) {
    const ssize_t n = ::read(file.get(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(IoError::from_errno(errno));
    if (n == 0) break;
    text.append(chunk.data(), static_cast<std::size_t>(n));
  }
  if (utf8::validate(text)) return err(IoError::other("stream did not contain valid UTF-8"));
  return text;
}

}  // namespace norv::audit::toml_config
