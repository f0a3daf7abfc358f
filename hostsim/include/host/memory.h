/* Memory contexts: every allocation belongs to a context and goes with it. */
#ifndef HOST_MEMORY_H
#define HOST_MEMORY_H

#include "host/base.h"

HOST_EXTERN_C_BEGIN

typedef struct MemoryContextData *MemoryContext;

extern HOST_API MemoryContext TopMemoryContext;
extern HOST_API MemoryContext CurrentMemoryContext;
/* Where reports are built; an ERROR leaves it current in the handler that catches it. */
extern HOST_API MemoryContext ErrorContext;

#define ALLOCSET_DEFAULT_MINSIZE 0
#define ALLOCSET_DEFAULT_INITSIZE (8 * 1024)
#define ALLOCSET_DEFAULT_MAXSIZE (8 * 1024 * 1024)
#define ALLOCSET_DEFAULT_SIZES ALLOCSET_DEFAULT_MINSIZE, ALLOCSET_DEFAULT_INITSIZE, ALLOCSET_DEFAULT_MAXSIZE

/* The name must stay valid for the context's life; the host keeps the pointer. */
HOST_API MemoryContext AllocSetContextCreateInternal(MemoryContext parent, const char *name, Size minContextSize,
                                                     Size initBlockSize, Size maxBlockSize);
/* These raise ERROR when memory is exhausted; they never return NULL. */
HOST_API void *MemoryContextAlloc(MemoryContext context, Size size);
HOST_API void *MemoryContextAllocZero(MemoryContext context, Size size);
HOST_API void *palloc(Size size);
HOST_API void *palloc0(Size size);
HOST_API void pfree(void *pointer);
HOST_API void MemoryContextReset(MemoryContext context);
HOST_API void MemoryContextDelete(MemoryContext context);

static inline MemoryContext MemoryContextSwitchTo(MemoryContext context) {
  MemoryContext old = CurrentMemoryContext;
  CurrentMemoryContext = context;
  return old;
}

HOST_EXTERN_C_END

#endif
