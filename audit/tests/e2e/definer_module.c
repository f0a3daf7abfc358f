/* A function whose body reads data, as the host announces it through DmlSelect_hook: declared
 * SECURITY DEFINER, it shows whose name the extension records inside such a function. */
#include "host/host.h"

PGDLLEXPORT const Pg_magic_struct *Pg_magic_func(void);
const Pg_magic_struct *Pg_magic_func(void) {
  static const Pg_magic_struct magic = {sizeof(Pg_magic_struct), PG_VERSION_NUM_MAJOR, FUNC_MAX_ARGS, INDEX_MAX_KEYS,
                                        NAMEDATALEN, 1, HOST_ABI_EXTRA};
  return &magic;
}

PG_FUNCTION_INFO_V1(select_in_body);
Datum select_in_body(FunctionCallInfo fcinfo) {
  (void)fcinfo;
  if (DmlSelect_hook != NULL) DmlSelect_hook("select secret from vault");
  return 0;
}
