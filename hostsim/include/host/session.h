/* The session's connection record and its users. */
#ifndef HOST_SESSION_H
#define HOST_SESSION_H

#include "host/base.h"

HOST_EXTERN_C_BEGIN

/* The connection record; any of its texts may be NULL. */
typedef struct Port {
  int sock;
  char *remote_host; /* client address as text */
  char *remote_hostname;
  char *remote_port; /* client port as text */
  char *database_name; /* what the client asked for */
  char *user_name;
  char *application_name;
} Port;

#define STATUS_OK 0
#define STATUS_ERROR (-1)

/* The effective user: follows SET ROLE and security-definer calls; 0 before login. */
HOST_API Oid GetUserId(void);
/* The role's name in the current memory context; NULL for an unknown id when noerr. */
HOST_API char *GetUserNameFromId(Oid roleid, bool noerr);

HOST_EXTERN_C_END

#endif
