#pragma once

#include <filesystem>

namespace norv::bindings {

// The server's data directory as the host gives it (bytes as they are), else "/tmp/norv/".
std::filesystem::path get_data_dir();

}  // namespace norv::bindings
