// A session's backend: authenticates the connection, logs in, then runs one session command
// per request, each under the outermost handler with the per-command context current.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "elog/handler.hpp"
#include "elog/interrupts.hpp"
#include "elog/raise.hpp"
#include "host/bgworker.h"
#include "host/config.h"
#include "host/elog.h"
#include "host/hooks.h"
#include "host/ipc.h"
#include "host/memory.h"
#include "process/process.hpp"
#include "scenario/args.hpp"
#include "server/server.hpp"
#include "session/client.hpp"
#include "session/commands.hpp"
#include "sql/session_seam.hpp"

namespace hostsim {
namespace {

constexpr int admin_shutdown = MAKE_SQLSTATE('5', '7', 'P', '0', '1');
constexpr int invalid_password = MAKE_SQLSTATE('2', '8', 'P', '0', '1');
constexpr int protocol_violation = MAKE_SQLSTATE('0', '8', 'P', '0', '1');
constexpr int undefined_command = MAKE_SQLSTATE('4', '2', '8', '8', '3');

volatile sig_atomic_t die_pending = 0;
// Written by the stop handler, so that a stop request wakes the wait for the next command.
int die_pipe[2] = {-1, -1};
MemoryContext command_context = nullptr;

void on_die(int) {
  int saved = errno;
  die_pending = 1;
  [[maybe_unused]] ssize_t ignored = ::write(die_pipe[1], "x", 1);
  errno = saved;
}

void on_cancel(int) { QueryCancelPending = 1; }

void install_backend_signals() {
  if (::pipe2(die_pipe, O_CLOEXEC | O_NONBLOCK) != 0) report(FATAL, "could not create a pipe: %s", std::strerror(errno));
  pqsignal(SIGTERM, on_die);
  pqsignal(SIGHUP, SignalHandlerForConfigReload);
  pqsignal(SIGUSR1, procsignal_sigusr1_handler);
  pqsignal(SIGINT, on_cancel);
  pqsignal(SIGQUIT, SignalHandlerForCrashExit);
  ::signal(SIGPIPE, SIG_IGN);
  // The parent forked us with every signal blocked; what arrived meanwhile is handled now.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

void check_for_die() {
  if (die_pending && errstart(FATAL, nullptr)) {
    errcode(admin_shutdown);
    errmsg("terminating connection due to administrator command");
    errfinish(__FILE_NAME__, __LINE__, nullptr);
  }
}

// A session outlives no parent: nobody would be left to restart or stop the server.
void check_for_postmaster_death() {
  if (!PostmasterIsAlive() && errstart(FATAL, nullptr)) {
    errcode(admin_shutdown);
    errmsg("terminating connection due to unexpected postmaster exit");
    errfinish(__FILE_NAME__, __LINE__, nullptr);
  }
}

// The next frame, or nothing when the client has gone; a stop request or the parent's death
// ends the session.
std::optional<protocol::Frame> next_frame(int fd) {
  while (true) {
    check_for_die();
    check_for_postmaster_death();
    pollfd waiting[3] = {{fd, POLLIN, 0}, {die_pipe[0], POLLIN, 0}, {postmaster_death_fd(), POLLIN, 0}};
    if (::poll(waiting, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if ((waiting[2].revents & (POLLIN | POLLHUP)) != 0) continue;
    if ((waiting[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) return protocol::read_frame(fd);
  }
}

char* copy_to_top(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  auto* copy = static_cast<char*>(MemoryContextAlloc(TopMemoryContext, text->size() + 1));
  text->copy(copy, text->size());
  copy[text->size()] = '\0';
  return copy;
}

// The startup fields: user, database, host, port, status. No handler is set yet: an ERROR
// here, also one raised by ClientAuthentication_hook, ends the session as a FATAL.
void authenticate(int fd) {
  auto frame = protocol::read_frame(fd);
  auto fields = frame && frame->type == protocol::FrameType::Startup ? protocol::unpack_fields(frame->payload)
                                                                       : std::nullopt;
  if (!fields || fields->size() != 5 || !(*fields)[4]) {
    report(FATAL, "invalid startup packet");
  }
  auto* port = static_cast<Port*>(MemoryContextAllocZero(TopMemoryContext, sizeof(Port)));
  port->sock = fd;
  port->user_name = copy_to_top((*fields)[0]);
  port->database_name = copy_to_top((*fields)[1]);
  port->remote_host = copy_to_top((*fields)[2]);
  port->remote_port = copy_to_top((*fields)[3]);
  int status = std::atoi((*fields)[4]->c_str());
  if (ClientAuthentication_hook != nullptr) ClientAuthentication_hook(port, status);
  // A client that hung up when asked for its password is not worth a log line: it is how
  // clients find out that a password is wanted.
  if (status == STATUS_EOF) proc_exit(0);
  if (status != STATUS_OK) {
    if (errstart(FATAL, nullptr)) {
      errcode(invalid_password);
      errmsg("password authentication failed for user \"%s\"", port->user_name != nullptr ? port->user_name : "");
      errfinish(__FILE_NAME__, __LINE__, nullptr);
    }
  }
  sql::login(port->user_name, port->database_name);
}

struct CommandCall {
  const SessionCommand* command;
  const Args* args;
  const char* name;
  const char* parse_error;
};

void run_command(void* p) {
  auto* call = static_cast<CommandCall*>(p);
  if (call->parse_error != nullptr) raise_error(protocol_violation, "%s", call->parse_error);
  if (call->command == nullptr) raise_error(undefined_command, "unknown session command \"%s\"", call->name);
  forget_cancel_request();
  sql::command_begin();
  call->command->run(*call->args);
  sql::command_end();
}

}  // namespace

void run_backend(int client_fd) {
  set_process_kind(ProcessKind::Backend);
  install_backend_signals();
  attach_client(client_fd);
  CurrentMemoryContext = TopMemoryContext;
  authenticate(client_fd);
  set_client_authenticated(true);
  command_context = AllocSetContextCreateInternal(TopMemoryContext, "session command", ALLOCSET_DEFAULT_SIZES);
  send_to_client(protocol::FrameType::Ready, std::to_string(::getpid()));
  // The command's arguments live here, above the handler, so that a long jump leaks nothing.
  Args args;
  std::string parse_error;
  std::string name;
  while (true) {
    auto frame = next_frame(client_fd);
    if (!frame) proc_exit(0);
    if (ConfigReloadPending) {
      ConfigReloadPending = 0;
      ProcessConfigFile(PGC_SIGHUP);
    }
    parse_error.clear();
    args.clear();
    auto parsed = parse_args(frame->payload);
    if (parsed) {
      args = std::move(parsed.value());
    } else {
      parse_error = parsed.error().message();
    }
    if (parse_error.empty() && args.empty()) {
      send_to_client(protocol::FrameType::Done, "");
      continue;
    }
    name = args.empty() ? "" : args.front().text;
    if (!args.empty()) args.erase(args.begin());
    CommandCall call{find_session_command(name), &args, name.c_str(),
                     parse_error.empty() ? nullptr : parse_error.c_str()};
    MemoryContextSwitchTo(command_context);
    bool ok = run_with_error_handler(run_command, &call);
    if (!ok) sql::command_failed();
    MemoryContextSwitchTo(TopMemoryContext);
    MemoryContextReset(command_context);
    send_to_client(ok ? protocol::FrameType::Done : protocol::FrameType::Failed, "");
    check_for_die();
  }
}

}  // namespace hostsim
