// What the current process is in the server's process tree; reports carry it.
#pragma once

namespace hostsim {

enum class ProcessKind { Controller, Postmaster, Backend, Bgworker };

void set_process_kind(ProcessKind kind);
ProcessKind process_kind();
const char* process_kind_name(ProcessKind kind);

}  // namespace hostsim
