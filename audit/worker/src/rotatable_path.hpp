#pragma once

#include <string_view>

namespace norv::audit::worker {

// Whether a rotated name can be made from the path: it must end in a file name (not empty,
// not the root alone, not "..").
bool names_a_file(std::string_view path);

}  // namespace norv::audit::worker
