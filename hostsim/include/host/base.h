/* Basic types of the host's extension interface. Our own declarations, in the host's ABI. */
#ifndef HOST_BASE_H
#define HOST_BASE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define HOST_EXTERN_C_BEGIN extern "C" {
#define HOST_EXTERN_C_END }
#else
#define HOST_EXTERN_C_BEGIN
#define HOST_EXTERN_C_END
#endif

/* Symbols of the host that modules resolve at load time. */
#define HOST_API __attribute__((visibility("default")))
/* Symbols a module exports for the host to find with dlsym. */
#define PGDLLEXPORT __attribute__((visibility("default")))

HOST_EXTERN_C_BEGIN

typedef int8_t int8;
typedef int16_t int16;
typedef int32_t int32;
typedef int64_t int64;
typedef uint8_t uint8;
typedef uint16_t uint16;
typedef uint32_t uint32;
typedef uint64_t uint64;
typedef uint8 bits8;
typedef size_t Size;

typedef uintptr_t Datum;
typedef uint32 Oid;
#define InvalidOid ((Oid)0)

#define NAMEDATALEN 64
/* A catalog name: NUL-padded, and a name of exactly 64 bytes has no NUL at all. */
typedef struct NameData {
  char data[NAMEDATALEN];
} NameData;

/* A variable-length value; the first byte tells the header form (4-byte, 1-byte, compressed). */
struct varlena {
  char vl_len_[4];
  char vl_dat[];
};
typedef struct varlena text;

static inline Datum PointerGetDatum(const void *p) { return (Datum)p; }
static inline void *DatumGetPointer(Datum d) { return (void *)d; }
static inline Datum BoolGetDatum(bool b) { return (Datum)(b ? 1 : 0); }
static inline bool DatumGetBool(Datum d) { return d != 0; }
static inline Datum ObjectIdGetDatum(Oid o) { return (Datum)o; }
static inline Oid DatumGetObjectId(Datum d) { return (Oid)d; }
static inline Datum Int32GetDatum(int32 i) { return (Datum)(uint32)i; }

/* Every node starts with its tag. */
typedef int32 NodeTag;
typedef struct Node {
  NodeTag type;
} Node;
#define nodeTag(nodeptr) (((const Node *)(nodeptr))->type)

/* Lists and sets of the host; modules only see them through the records that hold them. */
typedef struct List List;
typedef struct Bitmapset Bitmapset;

HOST_EXTERN_C_END

#endif
