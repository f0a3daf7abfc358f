// Variable-length values in the host's three header forms, as the host hands them to functions.
#pragma once

#include <string_view>

#include "host/base.h"

namespace hostsim::sql {

enum class VarlenaForm {
  Plain,       // 4-byte header: low two bits 00, size << 2
  Short,       // 1-byte header: low bit 1, size << 1; at most 126 data bytes
  Compressed,  // 4-byte header with the compressed bits 10; the data is not really compressed
};

// A palloc'd value holding the bytes in the given form.
varlena* make_varlena(std::string_view bytes, VarlenaForm form);

// The value's data, for any of the three forms.
std::string_view varlena_data(const varlena* value);
// Header plus data, in bytes.
Size varlena_total_size(const varlena* value);
bool varlena_is_compressed(const varlena* value);

}  // namespace hostsim::sql
