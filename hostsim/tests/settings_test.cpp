#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "config/settings.hpp"
#include "host/config.h"
#include "host/elog.h"
#include "testing/in_process.hpp"

namespace hostsim {
namespace {

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::init_process();
    std::string pattern = (std::filesystem::temp_directory_path() / "hostsim-settings-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    set_data_dir(dir_.string());
  }
  void TearDown() override {
    std::free(DataDir);
    DataDir = nullptr;
    std::filesystem::remove_all(dir_);
    reset_settings();
  }
  void write_conf(const std::string& text) { std::ofstream(dir_ / "postgresql.conf") << text; }
  static std::string option(const char* name) {
    const char* value = GetConfigOption(name, true, false);
    return value != nullptr ? value : "<unset>";
  }

  std::filesystem::path dir_;
};

TEST_F(Settings, BuiltInValuesAndTheirVariables) {
  EXPECT_EQ(option("log_min_messages"), "warning");
  EXPECT_EQ(option("client_min_messages"), "notice");
  EXPECT_EQ(option("enable_backtrace"), "off");
  EXPECT_EQ(option("track_activity_query_size"), "1024");
  EXPECT_EQ(option("shared_preload_libraries"), "");
  EXPECT_EQ(option("norv_audit.csv_file"), "<unset>");
  EXPECT_EQ(log_min_messages, WARNING);
  EXPECT_EQ(pgstat_track_activity_query_size, 1024);
}

// Two spellings of norv_audit.csv_file name one placeholder, and the later line wins with
// /x/b.csv. Values come back in a standard form, not as written: DEBUG5 is read as "debug5" and
// true as "on".
TEST_F(Settings, FileSetsVariablesAndPlaceholdersCaseInsensitively) {
  write_conf(
      "LOG_MIN_MESSAGES = DEBUG5\nenable_backtrace = true\nnorv_backtrace_max_age = 60\n"
      "norv_backtrace_max_count = 3\ntrack_activity_query_size = 4096\nNorv_Audit.CSV_File = '/x/a.csv'\n"
      "norv_audit.csv_file = '/x/b.csv'\n");
  ASSERT_TRUE(load_config_file());
  EXPECT_EQ(log_min_messages, DEBUG5);
  EXPECT_EQ(option("log_min_messages"), "debug5");
  EXPECT_TRUE(enable_backtrace);
  EXPECT_EQ(option("enable_backtrace"), "on");
  EXPECT_EQ(norv_backtrace_max_age, 60);
  EXPECT_EQ(norv_backtrace_max_count, 3);
  EXPECT_EQ(pgstat_track_activity_query_size, 4096);
  EXPECT_EQ(option("NORV_AUDIT.csv_file"), "/x/b.csv");
}

TEST_F(Settings, UnknownNameWithoutMissingOkRaisesError) {
  auto error = testing::catch_error([] { GetConfigOption("norv_audit.nothing", false, false); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "unrecognized configuration parameter \"norv_audit.nothing\"");
  EXPECT_EQ(error->sqlstate, "42704");
}

TEST_F(Settings, BadFileRefusesTheStart) {
  // Each text breaks one rule: an unknown name without a dot, an unknown level, a level the client
  // setting does not accept, a word that is no boolean, a fraction for an integer, and a quote
  // left open. A dotted unknown name would be taken as a placeholder instead.
  for (const char* conf : {"bogus = 1\n", "log_min_messages = loud\n", "client_min_messages = fatal\n",
                           "enable_backtrace = maybe\n", "norv_backtrace_max_age = 1.5\n", "a.b = 'open\n"}) {
    write_conf(conf);
    auto loaded = load_config_file();
    EXPECT_FALSE(loaded) << conf;
  }
  write_conf("x = 1\n");
  auto loaded = load_config_file();
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().message().find("unrecognized configuration parameter \"x\" in file"), std::string::npos);
}

TEST_F(Settings, ReloadAppliesValidChangesAndKeepsRestartOnlySettings) {
  write_conf("client_min_messages = warning\nshared_preload_libraries = 'a'\nold.gone = 1\n");
  ASSERT_TRUE(load_config_file());
  // The bad log level costs only its own line: client_min_messages and new.one from the same file
  // still apply. The preload list stays 'a' and the query size 1024.
  write_conf(
      "client_min_messages = error\nlog_min_messages = shouting\nshared_preload_libraries = 'b'\n"
      "track_activity_query_size = 10\nnew.one = 2\n");
  testing::take_reports();
  ProcessConfigFile(PGC_SIGHUP);
  EXPECT_EQ(client_min_messages, ERROR);
  EXPECT_EQ(log_min_messages, WARNING);
  EXPECT_EQ(option("shared_preload_libraries"), "a");
  EXPECT_EQ(pgstat_track_activity_query_size, 1024);
  EXPECT_EQ(option("new.one"), "2");
  // A placeholder whose line is gone is reset to its empty default, not forgotten.
  EXPECT_EQ(option("old.gone"), "");
  // A broken file changes nothing.
  write_conf("client_min_messages = 'open\n");
  ProcessConfigFile(PGC_SIGHUP);
  EXPECT_EQ(client_min_messages, ERROR);
  EXPECT_EQ(option("new.one"), "2");
}

TEST_F(Settings, PreloadListIsSplitAndTrimmed) {
  // Blanks around names are cut and empty entries dropped, so the text between the two last commas
  // and the blank after them add nothing.
  write_conf("shared_preload_libraries = ' libnorv_audit , other,, '\n");
  ASSERT_TRUE(load_config_file());
  EXPECT_EQ(preload_library_names(), (std::vector<std::string>{"libnorv_audit", "other"}));
}

}  // namespace
}  // namespace hostsim
