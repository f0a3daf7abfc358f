/* Catalog access: relations, index scans with a snapshot, and the catalog rows modules read. */
#ifndef HOST_CATALOG_H
#define HOST_CATALOG_H

#include "host/fmgr.h"
#include "host/tuple.h"

HOST_EXTERN_C_BEGIN

typedef int16 AttrNumber;
typedef uint16 StrategyNumber;
typedef Oid RegProcedure;
typedef int LOCKMODE;

#define NoLock 0
#define AccessShareLock 1
#define RowExclusiveLock 3
#define AccessExclusiveLock 8

#define BTEqualStrategyNumber 3
#define F_OIDEQ 184

/* Catalogs and their object-id indexes. */
#define TypeRelationId 1247
#define ProcedureRelationId 1255
#define RelationRelationId 1259
#define AuthIdRelationId 1260
#define DatabaseRelationId 1262
#define NamespaceRelationId 2615
#define ConstraintRelationId 2606
#define ExtensionRelationId 3079
#define ClassOidIndexId 2662
#define DatabaseOidIndexId 2672
#define Anum_pg_class_oid 1
#define Anum_pg_database_oid 1

typedef struct ScanKeyData {
  int sk_flags;
  AttrNumber sk_attno;
  StrategyNumber sk_strategy;
  Oid sk_subtype;
  Oid sk_collation;
  FmgrInfo sk_func;
  Datum sk_argument;
} ScanKeyData;
typedef ScanKeyData *ScanKey;

HOST_API void ScanKeyInit(ScanKey entry, AttrNumber attributeNumber, StrategyNumber strategy, RegProcedure procedure,
                          Datum argument);

typedef struct RelationData *Relation;

/* Raises ERROR for an unknown relation. */
HOST_API Relation table_open(Oid relationId, LOCKMODE lockmode);
HOST_API void table_close(Relation relation, LOCKMODE lockmode);

typedef enum SnapshotType { SNAPSHOT_MVCC, SNAPSHOT_SELF, SNAPSHOT_ANY, SNAPSHOT_CATALOG } SnapshotType;
typedef struct SnapshotData {
  SnapshotType snapshot_type;
} SnapshotData;
typedef SnapshotData *Snapshot;

/* The catalog as the current command has left it. */
extern HOST_API SnapshotData SnapshotSelfData;
/* The catalog as of the host's last catalog snapshot, taken before the current command. */
extern HOST_API SnapshotData CatalogSnapshotData;

typedef struct SysScanDescData *SysScanDesc;
HOST_API SysScanDesc systable_beginscan(Relation heapRelation, Oid indexId, bool indexOK, Snapshot snapshot, int nkeys,
                                        ScanKey key);
/* NULL when no further row; the row belongs to the scan. */
HOST_API HeapTuple systable_getnext(SysScanDesc sysscan);
HOST_API void systable_endscan(SysScanDesc sysscan);

/* Row data (GETSTRUCT) of the two catalogs, as far as modules read it. */
typedef struct FormData_pg_class {
  Oid oid;
  NameData relname;
  Oid relnamespace;
  char relkind;
} FormData_pg_class;
typedef FormData_pg_class *Form_pg_class;

typedef struct FormData_pg_database {
  Oid oid;
  NameData datname;
  Oid datdba;
} FormData_pg_database;
typedef FormData_pg_database *Form_pg_database;

HOST_EXTERN_C_END

#endif
