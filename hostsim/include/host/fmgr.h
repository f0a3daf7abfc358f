/* Module magic record and the version-1 calling convention of SQL-callable functions. */
#ifndef HOST_FMGR_H
#define HOST_FMGR_H

#include "host/base.h"
#include "host/memory.h"

HOST_EXTERN_C_BEGIN

/* What a module must agree on with the server; returned by the module's Pg_magic_func. */
typedef struct Pg_magic_struct {
  int len; /* sizeof(Pg_magic_struct), 56 */
  int version; /* major version times 100 */
  int funcmaxargs;
  int indexmaxkeys;
  int namedatalen;
  int float8byval;
  char abi_extra[32];
} Pg_magic_struct;

#define PG_VERSION_NUM_MAJOR 1600
#define FUNC_MAX_ARGS 100
#define INDEX_MAX_KEYS 32
#define HOST_ABI_EXTRA "PostgreSQL"

typedef const Pg_magic_struct *(*PGModuleMagicFunction)(void);

typedef struct FunctionCallInfoBaseData *FunctionCallInfo;
typedef Datum (*PGFunction)(FunctionCallInfo fcinfo);

typedef struct FmgrInfo {
  PGFunction fn_addr;
  Oid fn_oid;
  short fn_nargs;
  bool fn_strict; /* a strict function is not called with a NULL argument */
  bool fn_retset;
  unsigned char fn_stats;
  void *fn_extra; /* the function's own state across calls, e.g. of a set */
  MemoryContext fn_mcxt; /* where fn_extra lives */
  Node *fn_expr;
} FmgrInfo;

typedef struct NullableDatum {
  Datum value;
  bool isnull;
} NullableDatum;

typedef struct FunctionCallInfoBaseData {
  FmgrInfo *flinfo;
  Node *context;
  Node *resultinfo;
  Oid fncollation;
  bool isnull; /* the function sets it for a NULL result */
  short nargs;
  NullableDatum args[];
} FunctionCallInfoBaseData;

typedef struct Pg_finfo_record {
  int api_version;
} Pg_finfo_record;
typedef const Pg_finfo_record *(*PGFInfoFunction)(void);

/* Declares funcname, exported for the server to find it, and the info record that marks it as
 * a version-1 function. */
#define PG_FUNCTION_INFO_V1(funcname)                                        \
  extern PGDLLEXPORT Datum funcname(FunctionCallInfo fcinfo);                \
  extern PGDLLEXPORT const Pg_finfo_record *pg_finfo_##funcname(void);       \
  const Pg_finfo_record *pg_finfo_##funcname(void) {                         \
    static const Pg_finfo_record my_finfo = {1};                             \
    return &my_finfo;                                                        \
  }                                                                          \
  extern int no_such_variable

/* What the server calls in a module it loads, when the module defines them: once after
 * loading, and at unloading. Declared here so that they are exported. */
extern PGDLLEXPORT void _PG_init(void);
extern PGDLLEXPORT void _PG_fini(void);

/* A plain 4-byte-header value: the same pointer when nothing is to be done, else a palloc'd copy. */
HOST_API struct varlena *pg_detoast_datum(struct varlena *datum);
HOST_API text *cstring_to_text_with_len(const char *s, int len);

HOST_EXTERN_C_END

#endif
