// Row descriptors and rows: formed by functions and by the catalog, read back by the host.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/tuple.h"

namespace hostsim::sql {

struct Column {
  std::string name;
  Oid type;

  bool operator==(const Column&) const = default;
};

// A palloc'd descriptor of a record row with these columns.
TupleDesc make_tuple_desc(std::span<const Column> columns);

// The attribute values of a row formed by heap_form_tuple; absent for NULL. The row must have
// the descriptor's number of attributes (raises ERROR otherwise). By-reference values point
// into the row.
std::vector<std::optional<Datum>> deform_row(TupleDesc desc, HeapTupleHeader row);

// A row whose data is a copy of a fixed-width struct, as the catalog's rows are.
HeapTuple form_struct_tuple(Oid table, const void* data, Size size);

}  // namespace hostsim::sql
