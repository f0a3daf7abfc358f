/*
 * Gives the host's data directory, or a fixed path while DataDir is null.
 */
#include "norv/host_bindings/std.hpp"

#include "host/config.h"

namespace norv::bindings {

std::filesystem::path get_data_dir() {
  if (DataDir == nullptr) return "/tmp/norv/";
  return std::filesystem::path(DataDir);
}

}  // namespace norv::bindings
