// Session commands: what a scenario's "S: COMMAND ARGS..." runs inside the session's backend.
// Every folder of hostsim registers its own; the session loop looks them up by name.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "scenario/args.hpp"

namespace hostsim {

// A command runs with the per-command memory context current. It reports through the host
// (an ERROR fails the command and the session goes on) and prints results with client_print.
// It must keep no object with a destructor that matters across a call that may raise ERROR:
// the arguments live in the session loop's frame, above the command's handler.
struct SessionCommand {
  std::string_view name;
  void (*run)(const Args& args);
  std::string_view usage;
};

// The commands must have static storage duration; registering a name twice is a fault of
// hostsim itself and stops the process. Call it from a static initializer of the file that
// defines the commands.
void register_session_commands(std::span<const SessionCommand> commands);

// The registered command of that name, or null.
const SessionCommand* find_session_command(std::string_view name);

// One line (or several, separated by newlines) of the command's output to the client, shown
// by the controller as "S: <line>".
void client_print(std::string_view line);

// ERROR "usage: <usage>"; does not return.
[[noreturn]] void usage_error(std::string_view usage);

// The argument count must be within [min, max], else usage_error.
void expect_arg_count(const Args& args, std::size_t min, std::size_t max, std::string_view usage);
// The argument as a signed 32-bit number, else usage_error.
std::int32_t int32_arg(const Args& args, std::size_t index, std::string_view usage);
// The argument as an object id (0 to 4294967295), else usage_error.
std::uint32_t oid_arg(const Args& args, std::size_t index, std::string_view usage);

}  // namespace hostsim
