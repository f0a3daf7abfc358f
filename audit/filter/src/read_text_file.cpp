/*
 * Reads a whole file into memory in chunks, retrying a read that a signal interrupted, and gives
 * the text only if it is valid UTF-8.
 */
#include "read_text_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "norv/core/utf8.hpp"
#include "norv/flock_wrapper/owned_fd.hpp"

namespace norv::audit::toml_config {

Result<std::string, IoError> read_text_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(IoError::from_errno(errno));
  const flock_wrapper::OwnedFd file(fd);
  std::string text;
  std::array<char, 8192> chunk;
  for (;;) {
    const ssize_t n = ::read(file.get(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(IoError::from_errno(errno));
    if (n == 0) break;
    text.append(chunk.data(), static_cast<std::size_t>(n));
  }
  // Checked once the text is whole, since a character of several bytes can be split between two
  // chunks.
  if (utf8::validate(text)) return err(IoError::other("stream did not contain valid UTF-8"));
  return text;
}

}  // namespace norv::audit::toml_config
