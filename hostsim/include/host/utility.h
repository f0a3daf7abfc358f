/* Utility statements: the planned statement, its classification, and the standard processor. */
#ifndef HOST_UTILITY_H
#define HOST_UTILITY_H

#include "host/base.h"

HOST_EXTERN_C_BEGIN

/* Statement node tags. The codes the extension compares against are the host's; the others
 * only need to be distinct. */
enum {
  T_PlannedStmt = 300,
  T_GrantStmt = 133,
  T_GrantRoleStmt = 136,
  T_AlterDefaultPrivilegesStmt = 137,
  T_VariableSetStmt = 139,
  T_VariableShowStmt = 140,
  T_CreateStmt = 141,
  T_CreateUserMappingStmt = 160,
  T_AlterUserMappingStmt = 161,
  T_DropUserMappingStmt = 162,
  T_CreateRoleStmt = 171,
  T_AlterRoleStmt = 172,
  T_AlterRoleSetStmt = 173,
  T_DropRoleStmt = 174,
  T_DropStmt = 183,
  T_TruncateStmt = 184,
  T_CreateFunctionStmt = 190,
  T_CreateExtensionStmt = 195,
  T_AlterFunctionStmt = 191,
  T_RenameStmt = 201,
  T_CreateSchemaStmt = 202,
  T_TransactionStmt = 205,
  T_ViewStmt = 206,
  T_CreatedbStmt = 210,
  T_DropdbStmt = 212,
  T_IndexStmt = 215,
  T_AlterDatabaseStmt = 219,
  T_AlterDatabaseSetStmt = 221,
  T_AlterSystemStmt = 223,
  T_CallStmt = 230,
  T_CreateTableAsStmt = 232,
  T_AlterTableStmt = 234,
  T_DiscardStmt = 236
};

/* Command tags. The codes the extension compares against are the host's; the others only need
 * to be distinct. */
typedef enum CommandTag {
  CMDTAG_UNKNOWN = 0,
  CMDTAG_ALTER_DATABASE = 7,
  CMDTAG_ALTER_DEFAULT_PRIVILEGES = 8,
  CMDTAG_ALTER_FUNCTION = 15,
  CMDTAG_ALTER_INDEX = 17,
  CMDTAG_ALTER_MATERIALIZED_VIEW = 18,
  CMDTAG_ALTER_PROCEDURE = 23,
  CMDTAG_ALTER_ROLE = 25,
  CMDTAG_ALTER_SYSTEM = 33,
  CMDTAG_ALTER_TABLE = 35,
  CMDTAG_ALTER_USER_MAPPING = 42,
  CMDTAG_ALTER_VIEW = 44,
  CMDTAG_BEGIN = 46,
  CMDTAG_CALL = 47,
  CMDTAG_COMMIT = 50,
  CMDTAG_CREATE_DATABASE = 62,
  CMDTAG_CREATE_EXTENSION = 65,
  CMDTAG_CREATE_FUNCTION = 68,
  CMDTAG_CREATE_INDEX = 69,
  CMDTAG_CREATE_MATERIALIZED_VIEW = 78,
  CMDTAG_CREATE_PROCEDURE = 83,
  CMDTAG_CREATE_ROLE = 84,
  CMDTAG_CREATE_SCHEMA = 86,
  CMDTAG_CREATE_TABLE = 90,
  CMDTAG_CREATE_TABLE_AS = 91,
  CMDTAG_CREATE_USER_MAPPING = 102,
  CMDTAG_CREATE_VIEW = 104,
  CMDTAG_DISCARD_ALL = 110,
  CMDTAG_DROP_DATABASE = 118,
  CMDTAG_DROP_FUNCTION = 123,
  CMDTAG_DROP_INDEX = 124,
  CMDTAG_DROP_MATERIALIZED_VIEW = 130,
  CMDTAG_DROP_PROCEDURE = 136,
  CMDTAG_DROP_ROLE = 138,
  CMDTAG_DROP_SCHEMA = 143,
  CMDTAG_DROP_TABLE = 147,
  CMDTAG_DROP_USER_MAPPING = 154,
  CMDTAG_DROP_VIEW = 156,
  CMDTAG_GRANT = 160,
  CMDTAG_GRANT_ROLE = 161,
  CMDTAG_RESET = 176,
  CMDTAG_REVOKE = 177,
  CMDTAG_REVOKE_ROLE = 178,
  CMDTAG_ROLLBACK = 179,
  CMDTAG_SET = 189,
  CMDTAG_SHOW = 191,
  CMDTAG_TRUNCATE_TABLE = 192
} CommandTag;

typedef enum LogStmtLevel { LOGSTMT_NONE, LOGSTMT_DDL, LOGSTMT_MOD, LOGSTMT_ALL } LogStmtLevel;

typedef enum ProcessUtilityContext {
  PROCESS_UTILITY_TOPLEVEL,
  PROCESS_UTILITY_QUERY,
  PROCESS_UTILITY_QUERY_NONATOMIC,
  PROCESS_UTILITY_SUBCOMMAND
} ProcessUtilityContext;

/* The planned statement as the host lays it out: modules read utilityStmt, stmt_location and
 * stmt_len at fixed offsets. */
typedef struct PlannedStmt {
  NodeTag type;
  int commandType;
  uint64 queryId;
  bool hasReturning;
  bool hasModifyingCTE;
  bool canSetTag;
  bool transientPlan;
  bool dependsOnRole;
  bool parallelModeNeeded;
  int jitFlags;
  struct Plan *planTree;
  List *rtable;
  List *permInfos;
  List *resultRelations;
  List *appendRelations;
  List *subplans;
  Bitmapset *rewindPlanIDs;
  List *rowMarks;
  List *relationOids;
  List *invalItems;
  List *paramExecTypes;
  Node *utilityStmt; /* the statement's parse node, for a utility statement */
  int stmt_location; /* start of this statement in the source text; -1 when unknown */
  int stmt_len; /* its length in bytes; 0 means the rest of the text */
} PlannedStmt;

typedef struct ParamListInfoData *ParamListInfo;
typedef struct QueryEnvironment QueryEnvironment;
typedef struct DestReceiver DestReceiver;
typedef struct QueryCompletion {
  CommandTag commandTag;
  uint64 nprocessed;
} QueryCompletion;

typedef void (*ProcessUtility_hook_type)(PlannedStmt *pstmt, const char *queryString, bool readOnlyTree,
                                         ProcessUtilityContext context, ParamListInfo params,
                                         QueryEnvironment *queryEnv, DestReceiver *dest, QueryCompletion *qc);

HOST_API void standard_ProcessUtility(PlannedStmt *pstmt, const char *queryString, bool readOnlyTree,
                                      ProcessUtilityContext context, ParamListInfo params, QueryEnvironment *queryEnv,
                                      DestReceiver *dest, QueryCompletion *qc);
HOST_API CommandTag CreateCommandTag(Node *parsetree);
HOST_API LogStmtLevel GetCommandLogLevel(Node *parsetree);
/* True inside a transaction block that an earlier error has aborted. */
HOST_API bool IsAbortedTransactionBlockState(void);

HOST_EXTERN_C_END

#endif
