/*
 * Copies a C string into a host text value; an ERROR raised by the host meanwhile surfaces as
 * HostErrorPending.
 */
#include "norv/host_bindings/fmgr.hpp"

#include <climits>
#include <cstring>

#include "host/fmgr.h"
#include "norv/core/failure.hpp"
#include "norv/host_bindings/host_call.hpp"

namespace norv::bindings {

Datum to_palloced_text_datum(const char* cstring) {
  const std::size_t length = std::strlen(cstring);
  // The host function takes an int, so the cast below must not overflow.
  check(length <= INT_MAX, "text too long for a host text value");
  return PointerGetDatum(host_call(cstring_to_text_with_len, cstring, static_cast<int>(length)));
}

}  // namespace norv::bindings
