/*
 * Moves typed, length-prefixed frames over a stream socket and packs nullable strings into a
 * single payload. Writers and readers loop until the full size is transferred, since a stream may
 * split a frame anywhere. Any failure shows as false or an empty optional, without a reason.
 */
#include "session/protocol.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace hostsim::protocol {
namespace {

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE could
    // end the process.
    ssize_t written = ::send(fd, data, size, MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool read_all(int fd, char* data, std::size_t size) {
  while (size > 0) {
    ssize_t got = ::read(fd, data, size);
    if (got < 0 && errno == EINTR) continue;
    // Zero is the end of the stream, even if part of the data has arrived.
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// The length is in the machine's own byte order, which suffices because both ends of a Unix socket
// share a machine.
void put_length(std::string& out, std::uint32_t length) {
  char bytes[4];
  std::memcpy(bytes, &length, 4);
  out.append(bytes, 4);
}

std::uint32_t get_length(const char* bytes) {
  std::uint32_t length = 0;
  std::memcpy(&length, bytes, 4);
  return length;
}

}  // namespace

bool write_frame(int fd, FrameType type, std::string_view payload) {
  std::string frame(1, static_cast<char>(type));
  put_length(frame, static_cast<std::uint32_t>(payload.size()));
  frame.append(payload);
  return write_all(fd, frame.data(), frame.size());
}

std::optional<Frame> read_frame(int fd) {
  char header[5];
  if (!read_all(fd, header, sizeof header)) return std::nullopt;
  Frame frame{static_cast<FrameType>(header[0]), std::string(get_length(header + 1), '\0')};
  if (!read_all(fd, frame.payload.data(), frame.payload.size())) return std::nullopt;
  return frame;
}

// Each field is a '1' or '0' for present or NULL, a 4-byte length and the bytes. The fields "ab"
// and NULL take 7 + 5 = 12 bytes. An empty string differs from NULL only in the first byte.
std::string pack_fields(const std::vector<std::optional<std::string>>& fields) {
  std::string out;
  for (const auto& field : fields) {
    out.push_back(field ? '1' : '0');
    put_length(out, field ? static_cast<std::uint32_t>(field->size()) : 0);
    if (field) out.append(*field);
  }
  return out;
}

std::optional<std::vector<std::optional<std::string>>> unpack_fields(std::string_view payload) {
  std::vector<std::optional<std::string>> fields;
  std::size_t pos = 0;
  while (pos < payload.size()) {
    if (payload.size() - pos < 5) return std::nullopt;
    bool present = payload[pos] == '1';
    std::uint32_t length = get_length(payload.data() + pos + 1);
    pos += 5;
    // Comparing with the bytes that remain avoids a sum of pos and length that could overflow.
    if (payload.size() - pos < length) return std::nullopt;
    if (present) {
      fields.emplace_back(std::string(payload.substr(pos, length)));
    } else {
      fields.emplace_back(std::nullopt);
    }
    pos += length;
  }
  return fields;
}

}  // namespace hostsim::protocol
