/* The session's connection record and its users. */
#ifndef HOST_SESSION_H
#define HOST_SESSION_H

#include <sys/socket.h>

#include "host/base.h"

HOST_EXTERN_C_BEGIN

typedef int pgsocket;
typedef uint32 ProtocolVersion;

typedef struct SockAddr {
  struct sockaddr_storage addr;
  socklen_t salen;
} SockAddr;

/* Whether the parent could take the connection when it forked the backend. */
typedef enum CAC_state { CAC_OK, CAC_STARTUP, CAC_SHUTDOWN, CAC_RECOVERY, CAC_NOTCONSISTENT, CAC_TOOMANY } CAC_state;

/* The connection record, laid out as the host has it up to application_name: modules read
 * these fields at fixed offsets. Any of its texts may be NULL. */
typedef struct Port {
  pgsocket sock;
  bool noblock; /* is the socket in non-blocking mode? */
  ProtocolVersion proto;
  SockAddr laddr; /* local address */
  SockAddr raddr; /* the client's address */
  char *remote_host; /* client address as text */
  char *remote_hostname; /* its name, when resolved */
  int remote_hostname_resolv;
  int remote_hostname_errcode;
  char *remote_port; /* client port as text */
  CAC_state canAcceptConnections;
  char *database_name; /* what the client asked for */
  char *user_name;
  char *cmdline_options;
  List *guc_options;
  char *application_name;
} Port;

#define STATUS_OK 0
#define STATUS_ERROR (-1)
#define STATUS_EOF (-2) /* the client hung up before answering */

/* The effective user: follows SET ROLE and security-definer calls; 0 before login. */
HOST_API Oid GetUserId(void);
/* The role's name in the current memory context; NULL for an unknown id when noerr. */
HOST_API char *GetUserNameFromId(Oid roleid, bool noerr);

HOST_EXTERN_C_END

#endif
