// Frames between the controller and a session's backend over the server's Unix socket:
// one type byte, a 4-byte length, then the payload.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hostsim::protocol {

enum class FrameType : char {
  Startup = 'S',  // controller: the connection's fields
  Command = 'C',  // controller: one session command line
  Line = 'L',     // backend: output or a client message, possibly several lines
  Ready = 'R',    // backend: logged in; payload its process id
  Done = 'D',     // backend: the command succeeded
  Failed = 'E',   // backend: the command failed
};

struct Frame {
  FrameType type;
  std::string payload;
};

// False when the peer is gone.
bool write_frame(int fd, FrameType type, std::string_view payload);
// Nothing at the end of the stream or on a broken one.
std::optional<Frame> read_frame(int fd);

// Fields that may each be NULL, packed into one payload.
std::string pack_fields(const std::vector<std::optional<std::string>>& fields);
std::optional<std::vector<std::optional<std::string>>> unpack_fields(std::string_view payload);

}  // namespace hostsim::protocol
