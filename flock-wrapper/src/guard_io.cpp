// The file operations of a locked file, unbuffered:
// interrupted calls are repeated, short writes continue where they stopped.
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "norv/core/utf8.hpp"
#include "norv/flock_wrapper/flock_file.hpp"

namespace norv::flock_wrapper {

// Collects everything up to end of file before checking it, since a chunk border may split a
// multi-byte character; text is touched only after the check.
Result<std::size_t, IoError> FlockFileGuard::read_to_string(std::string& text) {
  std::string read;
  std::array<char, 8192> chunk;
  for (;;) {
    ssize_t n = ::read(file_.get(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    // The bytes read so far are dropped, though the file offset has moved past them.
    if (n < 0) return err(IoError::from_errno(errno));
    if (n == 0) break;
    read.append(chunk.data(), static_cast<std::size_t>(n));
  }
  if (utf8::validate(read)) return err(IoError::other("stream did not contain valid UTF-8"));
  text += read;
  return read.size();
}

// An empty span succeeds without a system call. After an error, part of the bytes may already be
// in the file.
Result<void, IoError> FlockFileGuard::write_all(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(file_.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(IoError::from_errno(errno));
    // Repeating a write that takes nothing could loop forever.
    if (n == 0) return err(IoError::other("failed to write whole buffer"));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void, IoError> FlockFileGuard::write_all(std::string_view text) {
  return write_all(std::as_bytes(std::span(text.data(), text.size())));
}

Result<std::uint64_t, IoError> FlockFileGuard::seek(std::uint64_t position) {
  off_t at = ::lseek(file_.get(), static_cast<off_t>(position), SEEK_SET);
  if (at < 0) return err(IoError::from_errno(errno));
  return static_cast<std::uint64_t>(at);
}

// Growing fills with zero bytes, and the file offset stays where it is, so a caller that truncates
// must also seek.
Result<void, IoError> FlockFileGuard::set_len(std::uint64_t length) {
  while (::ftruncate(file_.get(), static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return err(IoError::from_errno(errno));
  }
  return {};
}

}  // namespace norv::flock_wrapper
