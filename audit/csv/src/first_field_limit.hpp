#pragma once

#include <cstddef>

namespace norv::audit::csv_reader {

// A first field longer than this holds more white space round its digits than any file of
// ours; it counts as not a number, whichever way the file is read.
inline constexpr std::size_t kFirstFieldLimit = 4096;

}  // namespace norv::audit::csv_reader
