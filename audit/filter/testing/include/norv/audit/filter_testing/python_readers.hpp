#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

// Files of the extension for tests, read back by Python's tomllib and csv rather than by our own readers.
namespace norv::audit::filter_testing {

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline ino_t inode_of(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// What a Python expression of `f`, the open file, gives as JSON; nothing when Python fails.
inline std::optional<nlohmann::json> read_with_python(const std::filesystem::path& path, const std::string& expression,
                                                      const std::string& open_arguments) {
  const std::string command = "python3 -c 'import csv, json, sys, tomllib; f = open(sys.argv[1], " + open_arguments +
                              "); json.dump(" + expression + ", sys.stdout)' '" + path.string() + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  if (::pclose(pipe) != 0) return std::nullopt;
  return nlohmann::json::parse(out);
}

// The document as tomllib reads it; nothing when tomllib rejects it.
inline std::optional<nlohmann::json> read_with_tomllib(const std::filesystem::path& path) {
  return read_with_python(path, "tomllib.load(f)", "\"rb\"");
}

// The rows as Python's csv module reads them.
inline std::optional<nlohmann::json> read_csv_rows(const std::filesystem::path& path) {
  return read_with_python(path, "list(csv.reader(f))", "newline=\"\"");
}

}  // namespace norv::audit::filter_testing
