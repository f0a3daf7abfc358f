#include "palloc_text.hpp"

#include <cstring>
#include <fstream>
#include <sstream>

#include "host/memory.h"

namespace hostsim::sql {

const char* palloc_copy(const std::string& s) {
  auto* copy = static_cast<char*>(palloc(s.size() + 1));
  std::memcpy(copy, s.c_str(), s.size() + 1);
  return copy;
}

const char* palloc_file_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  std::stringstream text;
  text << in.rdbuf();
  return palloc_copy(text.str());
}

}  // namespace hostsim::sql
