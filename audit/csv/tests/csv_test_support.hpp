/*
 * Test helpers that send a CSV file through an independent reader. A fixture gives each test its
 * own temporary directory, select_event builds a simple event, and the resulting file is read
 * either as raw bytes or as rows parsed by a Python script that prints JSON. Reading with Python
 * keeps the expected rows free of the writer's own idea of quoting.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "norv/audit/events/model.hpp"

namespace norv::audit::csv_writer::testing {

using Rows = std::vector<std::vector<std::string>>;

inline const std::vector<std::string> kHeader = {"event_id", "timestamp",  "event_name", "event_type", "user_name",
                                                 "db_name",  "table_name", "query_text", "importance"};

// The file's records as Python's csv module reads them.
inline Rows python_rows(const std::filesystem::path& file) {
  const std::string command = "python3 " READ_CSV_SCRIPT " '" + file.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << "python could not read " << file;
  // EXPECT_EQ only records the failure and carries on, so this return keeps partial output from
  // reaching the JSON parser, which throws on malformed text.
  if (status != 0) return {};
  return nlohmann::json::parse(out).get<Rows>();
}

inline std::string read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_bytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

// A fresh directory for one test, removed with everything in it afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "norv_csv_XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable string and dir_ can
    // be set only afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string file(const std::string& name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
};

// The quoting test searches for the default user alice in the raw bytes, so a new default breaks
// it.
inline events::Event select_event(std::string query, events::Timestamp at = {1709622489, 0},
                                  events::OptionalText user = "alice") {
  return events::Event{events::DmlRetrieveEvent{events::dml_retrieve::Select{std::move(query)}}, std::move(user), at};
}

}  // namespace norv::audit::csv_writer::testing
