#pragma once

#include "host/base.h"

namespace norv::bindings {

// A host text value of the C string (without its NUL), allocated in the current memory context.
Datum to_palloced_text_datum(const char* cstring);

}  // namespace norv::bindings
