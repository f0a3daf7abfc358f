#include "varlena.hpp"

#include <cstring>

#include "host/fmgr.h"
#include "host/memory.h"
#include "elog/raise.hpp"

namespace hostsim::sql {
namespace {

constexpr Size kMaxShortData = 126;  // a 1-byte header counts up to 127 bytes with itself

uint32 read_header4(const varlena* value) {
  uint32 header;
  std::memcpy(&header, value, sizeof header);
  return header;
}

uint8 first_byte(const varlena* value) { return *reinterpret_cast<const uint8*>(value); }

bool is_short(const varlena* value) { return (first_byte(value) & 0x01) == 0x01; }

}  // namespace

varlena* make_varlena(std::string_view bytes, VarlenaForm form) {
  if (form == VarlenaForm::Short) {
    if (bytes.size() > kMaxShortData) {
      raise_error(0, "a short varlena holds at most %zu bytes, not %zu", kMaxShortData, bytes.size());
    }
    auto* value = static_cast<uint8*>(palloc(1 + bytes.size()));
    value[0] = static_cast<uint8>(((1 + bytes.size()) << 1) | 0x01);
    std::memcpy(value + 1, bytes.data(), bytes.size());
    return reinterpret_cast<varlena*>(value);
  }
  const uint32 size = static_cast<uint32>(4 + bytes.size());
  const uint32 header = (size << 2) | (form == VarlenaForm::Compressed ? 0x02 : 0x00);
  auto* value = static_cast<char*>(palloc(size));
  std::memcpy(value, &header, sizeof header);
  std::memcpy(value + 4, bytes.data(), bytes.size());
  return reinterpret_cast<varlena*>(value);
}

Size varlena_total_size(const varlena* value) {
  if (is_short(value)) return first_byte(value) >> 1;
  return read_header4(value) >> 2;
}

std::string_view varlena_data(const varlena* value) {
  const Size header = is_short(value) ? 1 : 4;
  return {reinterpret_cast<const char*>(value) + header, varlena_total_size(value) - header};
}

bool varlena_is_compressed(const varlena* value) { return (first_byte(value) & 0x03) == 0x02; }

}  // namespace hostsim::sql

extern "C" {

// A plain value needs no work; a short one is expanded into a plain copy; a compressed one is
// copied as it is, so that a module's refusal of compressed data can be tried.
varlena* pg_detoast_datum(varlena* datum) {
  using namespace hostsim;
  using namespace hostsim::sql;
  if (!is_short(datum) && !varlena_is_compressed(datum)) return datum;
  // A total below the header's own size (the external form 0x01 among them) has no data to
  // copy; the size would wrap.
  const Size header = is_short(datum) ? 1 : 4;
  if (varlena_total_size(datum) < header) {
    raise_error(0, "invalid varlena: total size %zu is below its %zu-byte header", varlena_total_size(datum), header);
  }
  const VarlenaForm form = varlena_is_compressed(datum) ? VarlenaForm::Compressed : VarlenaForm::Plain;
  return make_varlena(varlena_data(datum), form);
}

text* cstring_to_text_with_len(const char* s, int len) {
  return hostsim::sql::make_varlena(std::string_view(s, static_cast<size_t>(len)), hostsim::sql::VarlenaForm::Plain);
}

}
