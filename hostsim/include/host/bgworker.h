/* Background workers and the signal handling they use. */
#ifndef HOST_BGWORKER_H
#define HOST_BGWORKER_H

#include <sys/types.h>

#include "host/base.h"

HOST_EXTERN_C_BEGIN

#define BGWORKER_SHMEM_ACCESS 0x0001
#define BGWORKER_BACKEND_DATABASE_CONNECTION 0x0002

typedef enum BgWorkerStartTime {
  BgWorkerStart_PostmasterStart,
  BgWorkerStart_ConsistentState,
  BgWorkerStart_RecoveryFinished
} BgWorkerStartTime;

#define BGW_DEFAULT_RESTART_INTERVAL 60
#define BGW_NEVER_RESTART (-1)
#define BGW_MAXLEN 96
#define BGW_EXTRALEN 128

/* The texts lie inside the record, so copying it copies them too; each name has room for 95
   characters and a NUL. */
typedef struct BackgroundWorker {
  char bgw_name[BGW_MAXLEN];
  char bgw_type[BGW_MAXLEN];
  int bgw_flags;
  BgWorkerStartTime bgw_start_time;
  int bgw_restart_time; /* seconds, or BGW_NEVER_RESTART */
  char bgw_library_name[BGW_MAXLEN];
  /* Given as text because the entry point is looked up by name in the worker's own process. */
  char bgw_function_name[BGW_MAXLEN];
  Datum bgw_main_arg;
  char bgw_extra[BGW_EXTRALEN];
  pid_t bgw_notify_pid;
} BackgroundWorker;

typedef void (*bgworker_main_type)(Datum main_arg);

/* Only in the parent process while it loads its preload libraries. */
HOST_API void RegisterBackgroundWorker(BackgroundWorker *worker);
/* A worker starts with its signals blocked, so it installs its handlers with pqsignal first and
   calls this afterwards; otherwise an early signal could meet the wrong handler. */
HOST_API void BackgroundWorkerUnblockSignals(void);

typedef void (*pqsigfunc)(int signo);
HOST_API pqsigfunc pqsignal(int signo, pqsigfunc func);
HOST_API void SignalHandlerForShutdownRequest(int signo);
HOST_API void SignalHandlerForConfigReload(int signo);
/* SIGQUIT of a server process: the parent ends every child after a crash of another one; the
 * process leaves at once with exit code 2, without running its exit callbacks. */
HOST_API void SignalHandlerForCrashExit(int signo);
HOST_API void procsignal_sigusr1_handler(int signo);

HOST_EXTERN_C_END

#endif
