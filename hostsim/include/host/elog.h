/* Error reporting: a report is started, filled and finished; ERROR does not return. */
#ifndef HOST_ELOG_H
#define HOST_ELOG_H

#include <setjmp.h>

#include "host/base.h"

HOST_EXTERN_C_BEGIN

#define DEBUG5 10
#define DEBUG4 11
#define DEBUG3 12
#define DEBUG2 13
#define DEBUG1 14
#define LOG 15
#define LOG_SERVER_ONLY 16
#define INFO 17
#define NOTICE 18
#define WARNING 19
#define ERROR 21
#define FATAL 22
#define PANIC 23

/* SQLSTATE codes packed six bits per character. */
#define PGSIXBIT(ch) (((ch) - '0') & 0x3F)
#define MAKE_SQLSTATE(ch1, ch2, ch3, ch4, ch5) \
  (PGSIXBIT(ch1) + (PGSIXBIT(ch2) << 6) + (PGSIXBIT(ch3) << 12) + (PGSIXBIT(ch4) << 18) + (PGSIXBIT(ch5) << 24))
#define ERRCODE_EXTERNAL_ROUTINE_EXCEPTION MAKE_SQLSTATE('3', '8', '0', '0', '0')
#define ERRCODE_INTERNAL_ERROR MAKE_SQLSTATE('X', 'X', '0', '0', '0')
#define ERRCODE_WARNING MAKE_SQLSTATE('0', '1', '0', '0', '0')
#define ERRCODE_SUCCESSFUL_COMPLETION MAKE_SQLSTATE('0', '0', '0', '0', '0')
#define ERRCODE_INVALID_AUTHORIZATION_SPECIFICATION MAKE_SQLSTATE('2', '8', '0', '0', '0')
#define ERRCODE_INVALID_PASSWORD MAKE_SQLSTATE('2', '8', 'P', '0', '1')
#define ERRCODE_INVALID_CATALOG_NAME MAKE_SQLSTATE('3', 'D', '0', '0', '0')

/* True when the report is wanted (always at ERROR and above). */
HOST_API bool errstart(int elevel, const char *domain);
/* Emits the report; at ERROR it long-jumps to the innermost handler instead of returning. */
HOST_API void errfinish(const char *filename, int lineno, const char *funcname);
HOST_API int errmsg(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
HOST_API int errcode(int sqlerrcode);
HOST_API int errhint(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
HOST_API int errdetail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* Handlers of host ERRORs: the innermost jump buffer, and a way to pass an error outward. */
typedef struct ErrorContextCallback {
  struct ErrorContextCallback *previous;
  void (*callback)(void *arg);
  void *arg;
} ErrorContextCallback;

extern HOST_API sigjmp_buf *PG_exception_stack;
extern HOST_API ErrorContextCallback *error_context_stack;
HOST_API void pg_re_throw(void) __attribute__((noreturn));

/* Catch a host ERROR raised below; the catch block must end with PG_RE_THROW or recover. */
#define PG_TRY()                                                        \
  do {                                                                  \
    sigjmp_buf *host_saved_exception_stack_ = PG_exception_stack;        \
    ErrorContextCallback *host_saved_context_stack_ = error_context_stack; \
    sigjmp_buf host_local_sigjmp_buf_;                                   \
    if (sigsetjmp(host_local_sigjmp_buf_, 0) == 0) {                     \
      PG_exception_stack = &host_local_sigjmp_buf_;

#define PG_CATCH()                                   \
    } else {                                         \
      PG_exception_stack = host_saved_exception_stack_; \
      error_context_stack = host_saved_context_stack_;

#define PG_END_TRY()                               \
    }                                              \
    PG_exception_stack = host_saved_exception_stack_; \
    error_context_stack = host_saved_context_stack_;  \
  } while (0)

#define PG_RE_THROW() pg_re_throw()

/* A report as data: what a handler copies off the host's error stack to hold an error past
 * the handler, and later raises again. Its texts belong to the context it was copied in. */
typedef struct ErrorData {
  int elevel;
  bool output_to_server;
  bool output_to_client;
  bool hide_stmt;
  bool hide_ctx;
  const char *filename;
  int lineno;
  const char *funcname;
  const char *domain;
  const char *context_domain;
  int sqlerrcode;
  char *message;
  char *detail;
  char *detail_log;
  char *hint;
  char *context;
  char *backtrace;
  const char *message_id;
  char *schema_name;
  char *table_name;
  char *column_name;
  char *datatype_name;
  char *constraint_name;
  int cursorpos;
  int internalpos;
  char *internalquery;
  int saved_errno;
  struct MemoryContextData *assoc_context;
} ErrorData;

/* In a handler, after switching out of ErrorContext: a copy of the pending error in the
 * current memory context. */
HOST_API ErrorData *CopyErrorData(void);
HOST_API void FreeErrorData(ErrorData *edata);
/* Forgets every started report and the pending error, and resets ErrorContext. */
HOST_API void FlushErrorState(void);
/* Makes a copied ERROR pending again and jumps to the innermost handler. */
HOST_API void ReThrowError(ErrorData *edata) __attribute__((noreturn));

HOST_EXTERN_C_END

#endif
