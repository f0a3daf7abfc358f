/*
 * Keeps the table of session commands, which is searched by name in order of registration, and the
 * argument checks that command functions share. The table stores pointers to the callers' entries,
 * not copies. A failed argument check ends in usage_error, which raises an ERROR.
 */
#include "session/commands.hpp"

#include <vector>

#include "elog/raise.hpp"
#include "host/elog.h"
#include "session/client.hpp"

namespace hostsim {
namespace {

constexpr int syntax_error = MAKE_SQLSTATE('4', '2', '6', '0', '1');

// The vector is built on the first call, so static initializers in other files can register
// whatever order the files are initialized in.
std::vector<const SessionCommand*>& registry() {
  static std::vector<const SessionCommand*> commands;
  return commands;
}

}  // namespace

void register_session_commands(std::span<const SessionCommand> commands) {
  for (const SessionCommand& command : commands) {
    if (find_session_command(command.name) != nullptr) {
      raise_panic("session command \"%.*s\" registered twice", static_cast<int>(command.name.size()),
                  command.name.data());
    }
    registry().push_back(&command);
  }
}

const SessionCommand* find_session_command(std::string_view name) {
  for (const SessionCommand* command : registry()) {
    if (command->name == name) return command;
  }
  return nullptr;
}

void client_print(std::string_view line) { send_to_client(protocol::FrameType::Line, line); }

void usage_error(std::string_view usage) {
  raise_error(syntax_error, "usage: %.*s", static_cast<int>(usage.size()), usage.data());
}

void expect_arg_count(const Args& args, std::size_t min, std::size_t max, std::string_view usage) {
  if (args.size() < min || args.size() > max) usage_error(usage);
}

std::int32_t int32_arg(const Args& args, std::size_t index, std::string_view usage) {
  // A missing argument and one that is no integer both become an empty optional; a value such as
  // 2147483648 is refused by the range test before the cast.
  auto value = index < args.size() ? args[index].as_int() : std::nullopt;
  if (!value || *value < INT32_MIN || *value > INT32_MAX) usage_error(usage);
  return static_cast<std::int32_t>(*value);
}

std::uint32_t oid_arg(const Args& args, std::size_t index, std::string_view usage) {
  auto value = index < args.size() ? args[index].as_oid() : std::nullopt;
  if (!value) usage_error(usage);
  return *value;
}

}  // namespace hostsim
