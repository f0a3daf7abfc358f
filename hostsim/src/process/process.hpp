// What the current process is in the server's process tree; reports carry it. And the parts of
// a process's life that the parent and its children share.
#pragma once

namespace hostsim {

enum class ProcessKind { Controller, Postmaster, Backend, Bgworker };

void set_process_kind(ProcessKind kind);
ProcessKind process_kind();
const char* process_kind_name(ProcessKind kind);

// A forked child runs none of the exit callbacks it inherited.
void forget_exit_callbacks();
// The before_shmem_exit callbacks alone, as the parent runs them when it reinitializes shared
// memory after a crash.
void run_shmem_exit_callbacks(int code);

// In the parent, before it forks anything.
void create_postmaster_death_pipe();
// In a forked child: from then on PostmasterIsAlive watches the parent.
void leave_postmaster_death_write_end();
// The read end, which polls as readable (end of file) once the parent has died; -1 outside a
// server.
int postmaster_death_fd();

}  // namespace hostsim
