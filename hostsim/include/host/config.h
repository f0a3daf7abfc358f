/* Configuration parameters and server state that modules read. */
#ifndef HOST_CONFIG_H
#define HOST_CONFIG_H

#include <signal.h>

#include "host/base.h"

HOST_EXTERN_C_BEGIN

typedef enum GucContext {
  PGC_INTERNAL,
  PGC_POSTMASTER,
  PGC_SIGHUP,
  PGC_SU_BACKEND,
  PGC_BACKEND,
  PGC_SUSET,
  PGC_USERSET
} GucContext;

/* The current text of a setting, placeholders with a dot in their name included; NULL for
 * an unknown one when missing_ok. The text belongs to the host and may change at a reload. */
HOST_API const char *GetConfigOption(const char *name, bool missing_ok, bool restrict_privileged);
/* Re-reads the configuration file. */
HOST_API void ProcessConfigFile(GucContext context);

extern HOST_API volatile sig_atomic_t ConfigReloadPending;
extern HOST_API volatile sig_atomic_t ShutdownRequestPending;
/* A cancel request (SIGINT to a backend). The host acts on it at its next interrupt check,
 * which includes the end of every report below ERROR: the statement fails with ERROR. */
extern HOST_API volatile sig_atomic_t QueryCancelPending;
/* While above zero, interrupt checks leave requests pending. An ERROR resets it to zero. */
extern HOST_API volatile uint32 InterruptHoldoffCount;
#define HOLD_INTERRUPTS() (InterruptHoldoffCount = InterruptHoldoffCount + 1)
#define RESUME_INTERRUPTS() (InterruptHoldoffCount = InterruptHoldoffCount - 1)

extern HOST_API int log_min_messages;
extern HOST_API int client_min_messages;
extern HOST_API bool enable_backtrace;
extern HOST_API int norv_backtrace_max_age;
extern HOST_API int norv_backtrace_max_count;
extern HOST_API int pgstat_track_activity_query_size;

/* The data directory, or NULL before it is known. */
extern HOST_API char *DataDir;

HOST_EXTERN_C_END

#endif
