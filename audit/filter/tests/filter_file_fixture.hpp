/*
 * Gives each test a fresh data directory named after the process id and the test, and points the
 * simulated host at it. Both settings and directory are cleared again afterwards.
 */
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "config/settings.hpp"
#include "norv/audit/filter_testing/python_readers.hpp"

namespace norv::audit::toml_config {

// A data directory of its own for each test, with the settings back at their defaults.
class FilterFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("norv_filter_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removes what an earlier run with the same process id may have left.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    hostsim::reset_settings();
    hostsim::set_data_dir(dir_.string());
  }
  void TearDown() override {
    hostsim::reset_settings();
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path default_file() const { return dir_ / "norv_audit.toml"; }
  void use_file(const std::filesystem::path& path) const {
    // A failed assertion here returns from this helper only; the calling test goes on.
    ASSERT_TRUE(hostsim::set_setting("norv_audit.toml_file", path.string()));
  }

  std::filesystem::path dir_;
};

}  // namespace norv::audit::toml_config
