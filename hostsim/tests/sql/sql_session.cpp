#include "sql_session.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include "host/memory.h"
#include "norv/testing/scratch_dir.hpp"
#include "scenario/args.hpp"
#include "session/client.hpp"
#include "session/commands.hpp"
#include "sql/session_seam.hpp"

namespace hostsim::sql::testing {

namespace {

// Our end of the socket pair that stands in for the client's connection.
int client_reader = -1;

}  // namespace

void init_session() {
  hostsim::testing::init_process();
  // An open descriptor means the login is done. Later calls keep the session as earlier tests left
  // it.
  if (client_reader >= 0) return;
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  client_reader = fds[0];
  attach_client(fds[1]);
  set_client_authenticated(true);
  login("postgres", nullptr);
}

std::vector<std::string> client_lines() {
  std::vector<std::string> lines;
  pollfd ready{client_reader, POLLIN, 0};
  // A zero timeout takes what has already arrived and never waits for more. A closed peer also
  // makes poll report the descriptor, so an unreadable frame has to end the loop.
  while (::poll(&ready, 1, 0) == 1) {
    const auto frame = protocol::read_frame(client_reader);
    if (!frame) break;
    lines.push_back(frame->payload);
  }
  return lines;
}

std::string scratch_file(const std::string& name) {
  static const norv::testing::ScratchDir dir("hostsim-sql");
  return dir.file(name);
}

std::optional<hostsim::testing::ReportRecord> run(std::string_view line) {
  auto args = parse_args(line);
  EXPECT_TRUE(args) << line;
  if (!args) return std::nullopt;
  const std::string name = (*args)[0].text;
  // The name was copied out first, because erasing the front element moves the others over it.
  args->erase(args->begin());
  const SessionCommand* command = find_session_command(name);
  EXPECT_NE(command, nullptr) << name;
  if (command == nullptr) return std::nullopt;
  static MemoryContext per_command = AllocSetContextCreateInternal(TopMemoryContext, "test command", ALLOCSET_DEFAULT_SIZES);
  CurrentMemoryContext = per_command;
  command_begin();
  const auto error = hostsim::testing::catch_error([&] { command->run(*args); });
  if (error) {
    command_failed();
  } else {
    command_end();
  }
  CurrentMemoryContext = TopMemoryContext;
  // One context serves all calls, so whatever a command allocates in it is gone once run()
  // returns. It is emptied only after the closing edge has run and the current context points
  // elsewhere.
  MemoryContextReset(per_command);
  return error;
}

}  // namespace hostsim::sql::testing
