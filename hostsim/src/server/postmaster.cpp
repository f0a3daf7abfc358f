// The parent: loads the preload libraries, starts the workers, forks a backend per connection,
// reloads and forwards SIGHUP, restarts the server after a crashed child and stops in the mode
// it is asked for.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bgworker/registry.hpp"
#include "config/settings.hpp"
#include "elog/handler.hpp"
#include "elog/raise.hpp"
#include "host/config.h"
#include "host/elog.h"
#include "host/hooks.h"
#include "host/ipc.h"
#include "loader/library.hpp"
#include "memory/memory.hpp"
#include "process/process.hpp"
#include "server/children.hpp"
#include "server/crash.hpp"
#include "server/server.hpp"

namespace hostsim {
namespace {

enum class StopKind { Smart, Fast, Immediate };

int signal_pipe[2] = {-1, -1};
int listen_fd = -1;
int control_fd = -1;
int restart_unit_ms = 1000;
bool stopping = false;

// The host gives children 5 seconds to quit after a crash; a second lasts restart_unit_ms here.
constexpr int quit_grace_seconds = 5;
// The database state the recovery hook gets after a crash: in crash recovery.
constexpr int crash_recovery_state = 4;

// Only write is called, which is allowed in a signal handler; the real work happens later in the
// loop. errno is put back because the interrupted code may be about to read it.
void on_signal(int signo) {
  int saved = errno;
  char byte = static_cast<char>(signo);
  [[maybe_unused]] ssize_t ignored = ::write(signal_pipe[1], &byte, 1);
  errno = saved;
}

void install_parent_signals() {
  // Non-blocking at both ends: a full pipe cannot hang the handler, and the read loop of
  // drain_signals stops when the pipe is empty.
  if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) raise_panic("could not create the signal pipe: %s", std::strerror(errno));
  for (int signo : {SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGCHLD}) pqsignal(signo, on_signal);
  ::signal(SIGPIPE, SIG_IGN);
}

// What a forked child must not keep of the parent.
void leave_parent_state() {
  for (int fd : {signal_pipe[0], signal_pipe[1], listen_fd, control_fd}) {
    if (fd >= 0) ::close(fd);
  }
  for (int signo : {SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGCHLD, SIGPIPE}) ::signal(signo, SIG_DFL);
  leave_postmaster_death_write_end();
  forget_exit_callbacks();
}

// Forks with every signal blocked, as the host does: the child installs its own handlers
// before it unblocks them, so that a reload or a stop sent meanwhile cannot end it by a
// default action.
pid_t fork_child() {
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &previous);
  pid_t pid = ::fork();
  // Restored in the parent also when the fork failed with -1; only the child, which sees 0, keeps
  // everything blocked.
  if (pid != 0) sigprocmask(SIG_SETMASK, &previous, nullptr);
  return pid;
}

void open_listen_socket() {
  listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A socket file left by an earlier run would make bind fail, so the name is removed first.
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", server_socket_name);
  ::unlink(server_socket_name);
  if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd, 64) != 0) {
    report(FATAL, "could not create Unix socket \"%s\": %s", server_socket_name, std::strerror(errno));
  }
}

void close_listen_socket() {
  if (listen_fd < 0) return;
  ::close(listen_fd);
  // Marks the socket as closed, so a second call does nothing.
  listen_fd = -1;
  ::unlink(server_socket_name);
}

void tell_controller(const char* line) {
  // Once the controller is gone there is no one to tell. SIGPIPE is ignored in the parent, so
  // writing to a closed pipe does not end it.
  if (control_fd < 0) return;
  [[maybe_unused]] ssize_t ignored = ::write(control_fd, line, std::strlen(line));
}

void start_worker(WorkerSlot& slot) {
  // Cleared first, or restart_due_workers would find the same due time again and start a second
  // process.
  slot.restart_at.reset();
  pid_t pid = fork_child();
  if (pid < 0) {
    report(LOG, "could not fork background worker \"%s\": %s", slot.record.bgw_name, std::strerror(errno));
    // A failed fork is tried again after one unit, 1000 ms by default, whatever interval the
    // worker asked for.
    slot.restart_at = Clock::now() + std::chrono::milliseconds(restart_unit_ms);
    return;
  }
  if (pid == 0) {
    leave_parent_state();
    // run_worker must not return: the child would carry on below as a second parent.
    run_worker(slot.record);
  }
  slot.pid = pid;
}

// Every worker that is not done. Every start time is reached at once here: the server has no
// recovery of its own.
void start_workers() {
  for (int start_time : {BgWorkerStart_PostmasterStart, BgWorkerStart_ConsistentState,
                         BgWorkerStart_RecoveryFinished}) {
    for (WorkerSlot& slot : worker_slots) {
      if (slot.record.bgw_start_time == start_time && !slot.ended) start_worker(slot);
    }
  }
}

void worker_exited(WorkerSlot& slot, int status) {
  pid_t pid = slot.pid;
  slot.pid = 0;
  if (!exited_normally(status)) {
    char what[BGW_MAXLEN + 32];
    std::snprintf(what, sizeof what, "background worker \"%s\"", slot.record.bgw_name);
    child_crashed(what, pid, status);
    return;
  }
  char how[128];
  describe_exit(status, how, sizeof how);
  bool clean = WEXITSTATUS(status) == 0;
  report(clean ? DEBUG1 : LOG, "background worker \"%s\" (PID %d) %s", slot.record.bgw_name,
         static_cast<int>(pid), how);
  // A worker that exits with 0 is done; one that fails is restarted unless it never is.
  if (clean || slot.record.bgw_restart_time == BGW_NEVER_RESTART || stopping) {
    slot.ended = true;
    return;
  }
  slot.restart_at = Clock::now() + std::chrono::milliseconds(
                                       static_cast<long long>(slot.record.bgw_restart_time) * restart_unit_ms);
}

void backend_exited(pid_t pid, int status) {
  std::erase_if(backends, [pid](const Backend& b) { return b.pid == pid; });
  if (!exited_normally(status)) child_crashed("server process", pid, status);
}

void reap_children() {
  int status = 0;
  pid_t pid;
  // Several children may end behind a single SIGCHLD, so this goes on until no ended child is
  // left; WNOHANG keeps it from waiting for those still running.
  while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
    bool was_worker = false;
    for (WorkerSlot& slot : worker_slots) {
      if (slot.pid == pid) {
        worker_exited(slot, status);
        was_worker = true;
      }
    }
    if (!was_worker) backend_exited(pid, status);
  }
}

void accept_connection() {
  int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  pid_t pid = fork_child();
  if (pid == 0) {
    leave_parent_state();
    // As with run_worker, the child must not come back from here. The parent closes its own copy
    // of the connection below, since the client would otherwise see no hang-up when the backend
    // ends.
    run_backend(fd);
  }
  ::close(fd);
  if (pid < 0) {
    report(LOG, "could not fork new process for connection: %s", std::strerror(errno));
    return;
  }
  backends.push_back(Backend{pid});
}

void reload() {
  report(LOG, "received SIGHUP, reloading configuration files");
  // The parent rereads before it tells the children, so a child forked later inherits the new
  // settings.
  ProcessConfigFile(PGC_SIGHUP);
  signal_children(SIGHUP, true);
}

// Reads the signals that arrived; runs the reaction to each.
template <class OnSignal>
void drain_signals(OnSignal&& on) {
  char bytes[64];
  ssize_t got;
  // Ends when the empty pipe gives -1. A reaction that does not return, such as stop, leaves the
  // rest of these bytes unhandled.
  while ((got = ::read(signal_pipe[0], bytes, sizeof bytes)) > 0) {
    for (ssize_t i = 0; i < got; ++i) on(static_cast<int>(bytes[i]));
  }
}

void wait_for_signals(int timeout_ms) {
  // Whether the wait ends by a signal, an interruption or the timeout makes no difference, as the
  // caller checks everything again.
  pollfd fd{signal_pipe[0], POLLIN, 0};
  ::poll(&fd, 1, timeout_ms);
}

[[noreturn]] void finish_stop() {
  report(LOG, "database system is shut down");
  proc_exit(0);
}

[[noreturn]] void stop_immediately() {
  // SIGKILL cannot be caught, so the children get no chance to clean up, and they are not awaited.
  signal_children(SIGKILL, true);
  finish_stop();
}

// Every child is gone; a crash among them leaves an unclean server behind.
[[noreturn]] void finish_stop_after_children() {
  if (!crash_in_progress()) finish_stop();
  report(LOG, "abnormal database system shutdown");
  proc_exit(1);
}

void call_stop_hook(int mode) {
  if (ServerStop_hook == nullptr) return;
  auto call = [mode] { ServerStop_hook(mode); };
  // An ERROR in the hook ends the hook only; the result is ignored and the stop goes on.
  run_with_error_handler(call);
}

// Children are signalled, then awaited: an immediate stop (or a later request for one) does
// not wait.
[[noreturn]] void stop(StopKind kind, int mode) {
  stopping = true;
  close_listen_socket();
  call_stop_hook(mode);
  if (kind == StopKind::Immediate) stop_immediately();
  // Fast tells everyone at once; smart lets the sessions end by themselves first.
  bool sessions_told = kind == StopKind::Fast;
  if (sessions_told) signal_children(SIGTERM, true);
  bool workers_told = sessions_told;
  while (true) {
    drain_signals([&](int signo) {
      if (signo == SIGCHLD) reap_children();
      if (signo == SIGQUIT) stop_immediately();
      if (signo == SIGINT && !sessions_told) {
        sessions_told = workers_told = true;
        signal_children(SIGTERM, true);
      }
    });
    reap_children();
    kill_recalcitrant_children();
    if (!workers_told && backends.empty()) {
      workers_told = true;
      signal_children(SIGTERM, false);
    }
    if (!any_child_running()) finish_stop_after_children();
    wait_for_signals(100);
  }
}

WorkerSlot* find_worker(const char* name) {
  for (WorkerSlot& slot : worker_slots) {
    // If two workers share a name, the one registered first is found, running or not.
    if (std::strcmp(slot.record.bgw_name, name) == 0) return &slot;
  }
  return nullptr;
}

// One request of the controller: "ping", "stop MODE", "signal-worker NAME SIGNO".
void handle_request(const std::string& request) {
  int number = 0;
  // The %96s below can write 97 bytes with its terminator, so this size and that width must be
  // changed together.
  char name[BGW_MAXLEN + 1] = "";
  if (request == "ping") {
    tell_controller("ok\n");
  } else if (std::sscanf(request.c_str(), "stop %d", &number) == 1) {
    report(LOG, "received shutdown request with mode %d", number);
    // 1 is smart, 3 is immediate, and any other number is fast. The hook still gets the number as
    // it was sent. stop does not return, so no answer line follows.
    stop(number == 1 ? StopKind::Smart : number == 3 ? StopKind::Immediate : StopKind::Fast, number);
  } else if (std::sscanf(request.c_str(), "signal-worker %96s %d", name, &number) == 2) {
    WorkerSlot* slot = find_worker(name);
    // A worker waiting for its restart has PID 0 and is reported as not running.
    if (slot == nullptr || slot->pid <= 0) {
      tell_controller("error no running background worker of that name\n");
    } else {
      ::kill(slot->pid, number);
      tell_controller("ok\n");
    }
  } else {
    tell_controller("error unknown request\n");
  }
}

void read_requests(std::string& pending) {
  char bytes[512];
  ssize_t got = ::read(control_fd, bytes, sizeof bytes);
  if (got <= 0) {
    // The controller is gone: nobody is left to stop the server.
    ::close(control_fd);
    control_fd = -1;
    report(LOG, "controller gone, shutting down");
    stop(StopKind::Fast, 2);
  }
  // A read may end in the middle of a line. From "ping\nsto" the ping is handled and "sto" waits
  // in pending for the next read.
  pending.append(bytes, static_cast<std::size_t>(got));
  std::size_t end;
  while ((end = pending.find('\n')) != std::string::npos) {
    std::string request = pending.substr(0, end);
    pending.erase(0, end + 1);
    handle_request(request);
  }
}

// Until the next timer of the parent: a worker's restart, or the kill after a crash.
int next_timeout_ms() {
  if (crash_in_progress()) return crash_timeout_ms();
  int timeout = -1;
  for (const WorkerSlot& slot : worker_slots) {
    if (!slot.restart_at) continue;
    int ms = milliseconds_until(*slot.restart_at);
    if (timeout < 0 || ms < timeout) timeout = ms;
  }
  return timeout;
}

void restart_due_workers() {
  for (WorkerSlot& slot : worker_slots) {
    if (slot.restart_at && *slot.restart_at <= Clock::now() && !slot.ended) start_worker(slot);
  }
}

// The start-up of shared memory, with or without a recovery first. No handler: an ERROR here
// ends the parent as a FATAL.
void start_up_server(std::optional<int> recovery_state) {
  if (shmem_startup_hook != nullptr) shmem_startup_hook();
  if (recovery_state && ServerRecovery_hook != nullptr) ServerRecovery_hook(*recovery_state);
  if (ServerStart_hook != nullptr) ServerStart_hook();
}

// After a crash, once every child is gone: shared memory is made anew and the server starts
// up again through crash recovery, as at a start. Workers that never restart are forgotten;
// the others start at once, whatever their restart interval.
void reinitialize_after_crash() {
  end_crash();
  if (!restart_after_crash) {
    report(LOG, "shutting down because restart_after_crash is off");
    close_listen_socket();
    proc_exit(1);
  }
  report(LOG, "all server processes terminated; reinitializing");
  run_shmem_exit_callbacks(1);
  std::erase_if(worker_slots, [](const WorkerSlot& slot) { return slot.record.bgw_restart_time == BGW_NEVER_RESTART; });
  for (WorkerSlot& slot : worker_slots) slot.restart_at.reset();
  start_up_server(crash_recovery_state);
  start_workers();
  report(LOG, "database system is ready to accept connections");
}

void advance_crash() {
  if (!crash_in_progress()) return;
  kill_recalcitrant_children();
  if (!any_child_running()) reinitialize_after_crash();
}

[[noreturn]] void serve() {
  std::string pending_requests;
  while (true) {
    // During a crash, connections wait in the backlog for the reinitialized server.
    pollfd fds[3] = {{signal_pipe[0], POLLIN, 0},
                     {crash_in_progress() ? -1 : listen_fd, POLLIN, 0},
                     {control_fd, POLLIN, 0}};
    int ready = ::poll(fds, control_fd >= 0 ? 3 : 2, next_timeout_ms());
    if (ready < 0 && errno != EINTR) raise_panic("poll failed: %s", std::strerror(errno));
    // Signals first: a request that follows a signal sees its effect.
    drain_signals([](int signo) {
      if (signo == SIGCHLD) reap_children();
      if (signo == SIGHUP) reload();
      if (signo == SIGTERM) {
        report(LOG, "received smart shutdown request");
        stop(StopKind::Smart, 1);
      }
      if (signo == SIGINT) {
        report(LOG, "received fast shutdown request");
        stop(StopKind::Fast, 2);
      }
      if (signo == SIGQUIT) {
        report(LOG, "received immediate shutdown request");
        stop(StopKind::Immediate, 3);
      }
    });
    advance_crash();
    if (!crash_in_progress()) restart_due_workers();
    if (ready > 0 && !crash_in_progress() && (fds[1].revents & POLLIN) != 0) accept_connection();
    if (ready > 0 && control_fd >= 0 && (fds[2].revents & (POLLIN | POLLHUP)) != 0) read_requests(pending_requests);
  }
}

}  // namespace

void run_postmaster(const ServerOptions& options) {
  set_process_kind(ProcessKind::Postmaster);
  control_fd = options.control_fd;
  restart_unit_ms = options.restart_unit_ms;
  set_quit_grace(std::chrono::milliseconds(quit_grace_seconds * restart_unit_ms));
  install_parent_signals();
  create_postmaster_death_pipe();
  init_top_memory_context();
  auto config = load_config_file();
  if (!config) report(FATAL, "%s", config.error().message().c_str());
  report(LOG, "starting hostsim, a server of the PostgreSQL 16 extension interface");
  // No handler: an ERROR while loading, recovering or starting ends the parent as a FATAL.
  load_preload_libraries();
  start_up_server(options.recovery_state);
  open_listen_socket();
  for (const BackgroundWorker& record : registered_workers()) worker_slots.push_back(WorkerSlot{record});
  start_workers();
  report(LOG, "database system is ready to accept connections");
  tell_controller("ready\n");
  serve();
}

}  // namespace hostsim
