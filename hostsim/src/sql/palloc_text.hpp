#pragma once

#include <string>

// Texts in the current memory context, so that nothing with a destructor is live in a frame a
// report may long-jump through.
namespace hostsim::sql {

const char* palloc_copy(const std::string& s);
// The file's whole text; null (errno set) when it cannot be read.
const char* palloc_file_text(const char* path);

}  // namespace hostsim::sql
