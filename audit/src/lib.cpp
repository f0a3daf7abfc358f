// The library the host loads: its magic record, and the start-up and unload of every module.
#include "host/fmgr.h"
#include "norv/panic_handler/entry_point.hpp"
#include "startup.hpp"

namespace {

constexpr Pg_magic_struct kMagic = {
    sizeof(Pg_magic_struct), 1600, 100, 32, 64, 1, "PostgreSQL",
};

}  // namespace

extern "C" PGDLLEXPORT const Pg_magic_struct* Pg_magic_func(void) { return &kMagic; }

extern "C" PGDLLEXPORT void _PG_init(void) {
  norv::panic::guarded_entry([] { norv::audit::start_up(); });
}

extern "C" PGDLLEXPORT void _PG_fini(void) {
  norv::panic::guarded_entry([] { norv::audit::shut_down(); });
}
