// Exit callbacks of a server process, as the host keeps them: a fixed number of slots per list,
// each callback taken off its list before it runs, so that one that ends the process again
// (a FATAL inside it) is not run twice.
#include <cstdlib>

#include "elog/raise.hpp"
#include "host/elog.h"
#include "host/ipc.h"
#include "process/process.hpp"

namespace hostsim {
namespace {

constexpr int max_on_exits = 20;

struct ExitCallbacks {
  struct Entry {
    pg_on_exit_callback function;
    Datum arg;
  };
  Entry entries[max_on_exits];
  int count = 0;

  void add(pg_on_exit_callback function, Datum arg, const char* list_name) {
    if (count == max_on_exits) report(FATAL, "out of %s slots", list_name);
    entries[count++] = Entry{function, arg};
  }

  void run(int code) {
    while (count > 0) {
      Entry entry = entries[--count];
      entry.function(code, entry.arg);
    }
  }
};

ExitCallbacks before_shmem_exit_callbacks;
ExitCallbacks on_proc_exit_callbacks;

}  // namespace

void run_shmem_exit_callbacks(int code) { before_shmem_exit_callbacks.run(code); }

void forget_exit_callbacks() {
  before_shmem_exit_callbacks.count = 0;
  on_proc_exit_callbacks.count = 0;
}

}  // namespace hostsim

void before_shmem_exit(pg_on_exit_callback function, Datum arg) {
  hostsim::before_shmem_exit_callbacks.add(function, arg, "before_shmem_exit");
}

void on_proc_exit(pg_on_exit_callback function, Datum arg) {
  hostsim::on_proc_exit_callbacks.add(function, arg, "on_proc_exit");
}

void proc_exit(int code) {
  hostsim::before_shmem_exit_callbacks.run(code);
  hostsim::on_proc_exit_callbacks.run(code);
  std::exit(code);
}
