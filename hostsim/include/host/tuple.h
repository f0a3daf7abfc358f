/* Row descriptors and heap tuples, as much of them as modules read. */
#ifndef HOST_TUPLE_H
#define HOST_TUPLE_H

#include "host/base.h"

HOST_EXTERN_C_BEGIN

#define BOOLOID 16
#define TEXTOID 25
#define RECORDOID 2249

typedef struct TupleDescAttr {
  NameData attname;
  Oid atttypid;
} TupleDescAttr;

typedef struct TupleDescData {
  int natts;
  Oid tdtypeid;
  int32 tdtypmod;
  int tdrefcount;
  void *constr;
  TupleDescAttr attrs[];
} TupleDescData;
typedef TupleDescData *TupleDesc;

typedef struct ItemPointerData {
  uint16 bi_hi;
  uint16 bi_lo;
  uint16 ip_posid;
} ItemPointerData;

typedef struct HeapTupleHeaderData {
  char t_choice[12];
  ItemPointerData t_ctid;
  uint16 t_infomask2;
  uint16 t_infomask;
  uint8 t_hoff; /* offset of the row's data from the header's start */
  bits8 t_bits[];
} HeapTupleHeaderData;
typedef HeapTupleHeaderData *HeapTupleHeader;

typedef struct HeapTupleData {
  uint32 t_len;
  ItemPointerData t_self;
  Oid t_tableOid;
  HeapTupleHeader t_data;
} HeapTupleData;
typedef HeapTupleData *HeapTuple;

/* The fixed-width row data of a catalog tuple. */
#define GETSTRUCT(tup) ((char *)((tup)->t_data) + (tup)->t_data->t_hoff)

/* Formed in the current memory context. */
HOST_API HeapTuple heap_form_tuple(TupleDesc tupleDescriptor, const Datum *values, const bool *isnull);
HOST_API Datum HeapTupleHeaderGetDatum(HeapTupleHeader tuple);

HOST_EXTERN_C_END

#endif
