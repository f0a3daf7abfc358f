/* The life of server processes: shared-memory start-up, exit callbacks, the parent's death. */
#ifndef HOST_IPC_H
#define HOST_IPC_H

#include "host/base.h"

HOST_EXTERN_C_BEGIN

/* Called by the parent at every initialization of shared memory: once at start, after the
 * preload libraries are loaded and before any child is forked, and again after every crash of a
 * child, before ServerRecovery_hook. A module saves the value it finds and calls it on. */
typedef void (*shmem_startup_hook_type)(void);
extern HOST_API shmem_startup_hook_type shmem_startup_hook;

/* Exit callbacks of the calling process, run in reverse order of registration at its normal
 * exit (proc_exit, a FATAL, a worker's return, a session's end): every before_shmem_exit one
 * first, then every on_proc_exit one. A process that dies of a signal, or quits at the parent's
 * immediate stop or crash restart, runs none. A forked child starts with none. */
typedef void (*pg_on_exit_callback)(int code, Datum arg);
HOST_API void before_shmem_exit(pg_on_exit_callback function, Datum arg);
HOST_API void on_proc_exit(pg_on_exit_callback function, Datum arg);
/* Runs the callbacks, then exits with the code. */
HOST_API void proc_exit(int code) __attribute__((noreturn));

/* False once the parent process has died; true in the parent itself. */
HOST_API bool PostmasterIsAlive(void);

HOST_EXTERN_C_END

#endif
