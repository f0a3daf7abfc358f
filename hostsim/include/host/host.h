/* Everything of the host interface at once, for the few files that talk to the host. */
#ifndef HOST_HOST_H
#define HOST_HOST_H

#include "host/base.h"
#include "host/bgworker.h"
#include "host/catalog.h"
#include "host/config.h"
#include "host/elog.h"
#include "host/fmgr.h"
#include "host/funcapi.h"
#include "host/hooks.h"
#include "host/ipc.h"
#include "host/memory.h"
#include "host/session.h"
#include "host/tuple.h"
#include "host/utility.h"

#endif
