/*
 * Builds and reads rows in the host's heap layout: a header, a null bitmap if needed, then the
 * values, each at its type's alignment. heap_form_tuple measures the values, allocates once and
 * writes them; deform_row walks the same layout back into datums. Writer and reader work out
 * offsets separately, so the helpers for size, alignment, storing and fetching must agree for each
 * type. form_struct_tuple instead copies a ready-made struct in as the row's data.
 */
#include "tuples.hpp"

#include <cstddef>
#include <cstring>

#include "host/elog.h"
#include "host/memory.h"
#include "elog/raise.hpp"
#include "types.hpp"
#include "varlena.hpp"

namespace hostsim::sql {
namespace {

constexpr int kMaxTupleAttributes = 1664;
// The column count is in the low 11 bits of t_infomask2, and the mask strips the flags above it.
// Its maximum of 2047 leaves room for the 1664 columns allowed.
constexpr uint16 kNattsMask = 0x07FF;
constexpr uint16 kHasNull = 0x0001;
constexpr int kTooManyColumns = MAKE_SQLSTATE('5', '4', '0', '1', '1');
constexpr int kDatatypeMismatch = MAKE_SQLSTATE('4', '2', '8', '0', '4');

// Rounds up to a multiple of a: 13 with alignment 8 gives 20 / 8 * 8 = 16, and 16 stays 16.
constexpr Size align_up(Size n, Size a) { return (n + a - 1) / a * a; }
constexpr Size kMaxAlign = 8;
constexpr Size kHeaderSize = offsetof(HeapTupleHeaderData, t_bits);
// Padded so that the row header placed right behind it in the same chunk is aligned to 8 bytes.
constexpr Size kTupleHeadSize = align_up(sizeof(HeapTupleData), kMaxAlign);

// Alignment and stored size of one attribute value, as the host lays rows out.
Size attribute_alignment(Oid type, Datum value) {
  const int length = type_by_oid(type).length;
  if (length == -1) {
    const auto* v = static_cast<const varlena*>(DatumGetPointer(value));
    // A set low bit marks a varlena with a one-byte header, which is stored without padding; one
    // with a four-byte header is aligned to 4.
    return (*reinterpret_cast<const uint8*>(v) & 0x01) ? 1 : 4;
  }
  return length == 8 ? 8 : length == 4 ? 4 : 1;
}

Size attribute_size(Oid type, Datum value) {
  const int length = type_by_oid(type).length;
  if (length == -1) return varlena_total_size(static_cast<const varlena*>(DatumGetPointer(value)));
  return static_cast<Size>(length);
}

void store_attribute(char* at, Oid type, Datum value) {
  const int length = type_by_oid(type).length;
  if (length == -1) {
    std::memcpy(at, DatumGetPointer(value), attribute_size(type, value));
  } else if (length == 1) {
    *at = static_cast<char>(value != 0);
  } else if (length == 4) {
    // Narrowed before copying, so the right four bytes are stored whatever the byte order. memcpy
    // also puts no alignment demand on the target.
    const uint32 v = static_cast<uint32>(value);
    std::memcpy(at, &v, 4);
  } else if (length == 8) {
    const uint64 v = static_cast<uint64>(value);
    std::memcpy(at, &v, 8);
  }
}

Datum fetch_attribute(const char* at, Oid type) {
  const int length = type_by_oid(type).length;
  // Points into the row instead of copying, so the datum is valid only as long as the row's
  // memory.
  if (length == -1) return PointerGetDatum(at);
  if (length == 1) return BoolGetDatum(*at != 0);
  if (length == 4) {
    uint32 v;
    std::memcpy(&v, at, 4);
    return static_cast<Datum>(v);
  }
  uint64 v = 0;
  if (length == 8) std::memcpy(&v, at, 8);
  return static_cast<Datum>(v);
}

// Padding is zero and a short varlena's header byte is odd, so the byte at the unaligned
// offset tells whether a short value starts right there or a 4-byte one after the padding.
Size fetch_alignment(const char* base, Size offset, Oid type) {
  const int length = type_by_oid(type).length;
  if (length != -1) return length == 8 ? 8 : length == 4 ? 4 : 1;
  // At offset 5, a zero byte is padding and gives 4, so the value starts at 8; an odd byte means
  // that it starts at 5.
  return (static_cast<uint8>(base[offset]) & 0x01) ? 1 : 4;
}

// One chunk holds the HeapTupleData and the row behind it, so both are freed together. It must be
// zeroed: fetch_alignment relies on zero padding, and the null bitmap starts with all bits clear.
HeapTuple allocate_tuple(Size data_offset, Size data_size) {
  const Size length = data_offset + data_size;
  auto* chunk = static_cast<char*>(palloc0(kTupleHeadSize + length));
  auto* tuple = reinterpret_cast<HeapTuple>(chunk);
  // Counts the row alone, without the HeapTupleData in front of it.
  tuple->t_len = static_cast<uint32>(length);
  tuple->t_data = reinterpret_cast<HeapTupleHeader>(chunk + kTupleHeadSize);
  tuple->t_data->t_hoff = static_cast<uint8>(data_offset);
  // A row as a datum is a varlena: its first word is the 4-byte header of the whole row.
  const uint32 varlena_header = static_cast<uint32>(length) << 2;
  // A length of 40 is stored as 160; the two clear low bits mark a plain four-byte header.
  std::memcpy(tuple->t_data->t_choice, &varlena_header, sizeof varlena_header);
  return tuple;
}

}  // namespace

TupleDesc make_tuple_desc(std::span<const Column> columns) {
  const Size size = sizeof(TupleDescData) + columns.size() * sizeof(TupleDescAttr);
  auto* desc = static_cast<TupleDesc>(palloc0(size));
  desc->natts = static_cast<int>(columns.size());
  desc->tdtypeid = kRecordOid;
  desc->tdtypmod = -1;
  // A count of -1 marks a descriptor that is not reference-counted.
  desc->tdrefcount = -1;
  for (size_t i = 0; i < columns.size(); ++i) {
    // Copies at most NAMEDATALEN - 1 bytes into zeroed memory, so a longer name is cut but still
    // terminated.
    std::strncpy(desc->attrs[i].attname.data, columns[i].name.c_str(), NAMEDATALEN - 1);
    desc->attrs[i].atttypid = columns[i].type;
  }
  return desc;
}

std::vector<std::optional<Datum>> deform_row(TupleDesc desc, HeapTupleHeader row) {
  const int natts = row->t_infomask2 & kNattsMask;
  // Checked before the loop because desc->attrs is indexed by the row's own count. Only the counts
  // are compared; the types are taken from desc.
  if (natts != desc->natts) {
    raise_error(kDatatypeMismatch, "function return row and query-specified return row do not match");
  }
  const bool has_nulls = (row->t_infomask & kHasNull) != 0;
  const char* data = reinterpret_cast<const char*>(row) + row->t_hoff;
  std::vector<std::optional<Datum>> values;
  Size offset = 0;
  for (int i = 0; i < natts; ++i) {
    // A set bit means that a value is present. A null takes no space, so the offset stays where it
    // is.
    if (has_nulls && (row->t_bits[i / 8] & (1 << (i % 8))) == 0) {
      values.emplace_back(std::nullopt);
      continue;
    }
    const Oid type = desc->attrs[i].atttypid;
    offset = align_up(offset, fetch_alignment(data, offset, type));
    values.emplace_back(fetch_attribute(data + offset, type));
    offset += type_by_oid(type).length == -1
                  ? varlena_total_size(reinterpret_cast<const varlena*>(data + offset))
                  : static_cast<Size>(type_by_oid(type).length);
  }
  return values;
}

HeapTuple form_struct_tuple(Oid table, const void* data, Size size) {
  // The struct's bytes must already be in row layout, and no bitmap is made. The column count in
  // the header stays 0, so such a row is meant to be read as the struct and not through
  // deform_row.
  const Size data_offset = align_up(kHeaderSize, kMaxAlign);
  HeapTuple tuple = allocate_tuple(data_offset, size);
  tuple->t_tableOid = table;
  std::memcpy(reinterpret_cast<char*>(tuple->t_data) + data_offset, data, size);
  return tuple;
}

}  // namespace hostsim::sql

extern "C" {

HeapTuple heap_form_tuple(TupleDesc desc, const Datum* values, const bool* isnull) {
  using namespace hostsim;
  using namespace hostsim::sql;
  const int natts = desc->natts;
  if (natts > kMaxTupleAttributes) {
    raise_error(kTooManyColumns, "number of columns (%d) exceeds limit (%d)", natts, kMaxTupleAttributes);
  }
  bool has_nulls = false;
  for (int i = 0; i < natts; ++i) has_nulls = has_nulls || isnull[i];
  // The bitmap exists only if some value is null, with one bit per column: 10 columns need (10 +
  // 7) / 8 = 2 bytes.
  const Size data_offset = align_up(kHeaderSize + (has_nulls ? (static_cast<Size>(natts) + 7) / 8 : 0), kMaxAlign);
  Size data_size = 0;
  for (int i = 0; i < natts; ++i) {
    if (isnull[i]) continue;
    const Oid type = desc->attrs[i].atttypid;
    // Adds up exactly as the write loop below does, or the values would not fit the allocation. A
    // bool followed by an int4 takes byte 0, pads to 4 and ends at 8.
    data_size = align_up(data_size, attribute_alignment(type, values[i])) + attribute_size(type, values[i]);
  }
  HeapTuple tuple = allocate_tuple(data_offset, data_size);
  HeapTupleHeader header = tuple->t_data;
  header->t_infomask2 = static_cast<uint16>(natts);
  header->t_infomask = has_nulls ? kHasNull : 0;
  // The row's type modifier and type follow the length word that allocate_tuple wrote in the first
  // four bytes, so the row can be identified when passed as a datum.
  std::memcpy(header->t_choice + 4, &desc->tdtypmod, 4);
  std::memcpy(header->t_choice + 8, &desc->tdtypeid, 4);
  char* data = reinterpret_cast<char*>(header) + data_offset;
  Size offset = 0;
  for (int i = 0; i < natts; ++i) {
    if (isnull[i]) continue;
    // Only present values need a bit set, since the bitmap starts out as zeros.
    if (has_nulls) header->t_bits[i / 8] = static_cast<bits8>(header->t_bits[i / 8] | (1 << (i % 8)));
    const Oid type = desc->attrs[i].atttypid;
    offset = align_up(offset, attribute_alignment(type, values[i]));
    store_attribute(data + offset, type, values[i]);
    offset += attribute_size(type, values[i]);
  }
  return tuple;
}

// No copy is made: the row already begins with its varlena length word, so its address serves as
// the datum.
Datum HeapTupleHeaderGetDatum(HeapTupleHeader tuple) { return PointerGetDatum(tuple); }

}
