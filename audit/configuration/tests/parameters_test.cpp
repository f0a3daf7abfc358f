/*
 * Sets host settings by name and checks what the configuration getters make of them: the CSV path,
 * the web URL, the rotation mode and plain numbers. The fixture starts the in-process host, throws
 * away the reports gathered so far and prepares a fresh directory. A test then alternates set()
 * with a getter, and takes the reports where it matters whether the getter warned. Checks on unset
 * settings come before the first set() of that name in the test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "config/settings.hpp"
#include "host/elog.h"
#include "norv/audit/configuration/parameters.hpp"
#include "norv/core/failure.hpp"
#include "testing/in_process.hpp"

namespace norv::audit::configuration {
namespace {

namespace fs = std::filesystem;
using rotation::RotationMode;

class Parameters : public ::testing::Test {
 protected:
  void SetUp() override {
    hostsim::testing::init_process();
    // Drained here so that a test counting reports sees only its own.
    hostsim::testing::take_reports();
    // The process id keeps test processes that run at the same time apart. Tests of one process
    // share the name, so the directory is removed before it is made.
    dir_ = fs::temp_directory_path() / ("norv-parameters-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "logs");
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void set(std::string_view name, std::string_view value) {
    // A fatal assertion leaves only this helper: the calling test goes on, with the failure
    // recorded.
    ASSERT_TRUE(hostsim::set_setting(name, value)) << name;
  }
  static std::vector<hostsim::testing::ReportRecord> reports() { return hostsim::testing::take_reports(); }

  fs::path dir_;
};

TEST_F(Parameters, CsvFileIsNoneWhenUnsetOrEmpty) {
  EXPECT_EQ(csv_file(), std::nullopt);
  set("norv_audit.csv_file", "");
  EXPECT_EQ(csv_file(), std::nullopt);
  EXPECT_TRUE(reports().empty());
}

TEST_F(Parameters, CsvFileIsReadAfreshAtEachCall) {
  set("norv_audit.csv_file", "/var/log/audit.csv");
  EXPECT_EQ(csv_file(), "/var/log/audit.csv");
  set("norv_audit.csv_file", "relative/other.csv");
  EXPECT_EQ(csv_file(), "relative/other.csv");
}

TEST_F(Parameters, CsvFileNamingADirectoryIsIgnoredWithAWarning) {
  fs::create_directory_symlink(dir_ / "logs", dir_ / "link");
  // One directory in three spellings: plain, with a trailing slash and through a symbolic link.
  // The warning has to quote the spelling that was set, not a resolved one.
  for (fs::path path : {dir_ / "logs", dir_ / "logs/", dir_ / "link"}) {
    SCOPED_TRACE(path.string());
    set("norv_audit.csv_file", path.string());
    EXPECT_EQ(csv_file(), std::nullopt);
    // Taking the reports in each pass empties the list, so exactly one is expected per call.
    auto seen = reports();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].level, WARNING);
    EXPECT_EQ(seen[0].message, "norv_audit: CSV output path is a directory '" + path.string() + "', ignoring");
    EXPECT_EQ(seen[0].file, "norv_audit::configuration");
  }
}

TEST_F(Parameters, CsvFileThatIsNoDirectoryIsReturnedUnchanged) {
  std::ofstream(dir_ / "existing.csv") << "x";
  fs::create_symlink(dir_ / "missing", dir_ / "dangling");
  // None of these names an existing directory: a file, a new name, a path below a missing
  // directory and a link whose target was never made. Even the trailing slash of the third does
  // not make it one.
  for (fs::path path : {dir_ / "existing.csv", dir_ / "new.csv", dir_ / "missing/sub/", dir_ / "dangling"}) {
    set("norv_audit.csv_file", path.string());
    EXPECT_EQ(csv_file(), path.string());
  }
  EXPECT_TRUE(reports().empty());
}

TEST_F(Parameters, InvalidUtf8IsReplacedInTheCsvPathAndRefusedInTheUrl) {
  set("norv_audit.csv_file", "/x/a\xff" "b.csv");
  // The stray byte ff comes back as U+FFFD, in UTF-8 ef bf bd. The literal is split because "b" is
  // a hex digit and would be read as part of the escape.
  EXPECT_EQ(csv_file(), "/x/a\xef\xbf\xbd" "b.csv");
  set("norv_audit.rest_url", "http://h/\xc3(");
  // The byte c3 needs a continuation byte and "(" is none, so the whole URL is refused. With a9
  // after it the sequence is valid and passes unchanged.
  EXPECT_EQ(web_url(), std::nullopt);
  set("norv_audit.rest_url", "http://h/\xc3\xa9");
  EXPECT_EQ(web_url(), "http://h/\xc3\xa9");
  EXPECT_TRUE(reports().empty());
}

TEST_F(Parameters, WebUrlKeepsAnEmptyValue) {
  EXPECT_EQ(web_url(), std::nullopt);
  set("norv_audit.rest_url", "");
  // Unlike the CSV path, an empty URL is a value of its own and differs from an unset one.
  EXPECT_EQ(web_url(), "");
}

TEST_F(Parameters, RotationModeIsTheExactText) {
  EXPECT_EQ(csv_file_rotation_mode(), RotationMode::Off);
  set("norv_audit.csv_file_rotation", "");
  EXPECT_EQ(csv_file_rotation_mode(), RotationMode::Off);
  EXPECT_EQ(csv_file_rotation_text(), "off");
  const std::pair<std::string_view, RotationMode> modes[] = {
      {"off", RotationMode::Off}, {"day", RotationMode::Day},   {"week", RotationMode::Week},
      {"month", RotationMode::Month}, {"year", RotationMode::Year}};
  for (auto [text, mode] : modes) {
    set("norv_audit.csv_file_rotation", text);
    EXPECT_EQ(csv_file_rotation_mode(), mode);
  }
}

TEST_F(Parameters, UnknownRotationModeIsAnInternalFailureNamingIt) {
  // Each pair holds the value set and the text expected in the failure. Case and surrounding
  // spaces count, so "Day" and "day " are both unknown.
  const std::pair<std::string_view, std::string_view> texts[] = {
      {"Day", "Day"}, {"DAY", "DAY"}, {" day", " day"}, {"day ", "day "}, {"hourly", "hourly"},
      {"d\xff", "d\xef\xbf\xbd"}};
  for (auto [value, decoded] : texts) {
    set("norv_audit.csv_file_rotation", value);
    EXPECT_EQ(csv_file_rotation_text(), decoded);
    try {
      csv_file_rotation_mode();
      ADD_FAILURE() << "no failure for '" << value << "'";
    } catch (const InternalFailure& failure) {
      EXPECT_EQ(failure.text(), "norv_audit: incorrect value of parameter csv_file_rotation = '" + std::string(decoded) + "'");
    }
  }
}

TEST_F(Parameters, NumbersAreParsedFromTheHostsText) {
  EXPECT_EQ(get_cfg_usize("norv_audit.queue_memory"), std::nullopt);
  set("norv_audit.queue_memory", "+0010485760");
  // The plus sign and the leading zeros add nothing to the value.
  EXPECT_EQ(get_cfg_usize("norv_audit.queue_memory"), 10485760u);
  set("norv_audit.queue_capacity", "0");
  // Zero is a number here and must not be confused with std::nullopt.
  EXPECT_EQ(get_cfg_usize("norv_audit.queue_capacity"), 0u);
  for (std::string_view unusable : {"", "10MB", "1\xff", "-1"}) {
    set("norv_audit.rest_max_attempts", unusable);
    EXPECT_EQ(get_cfg_usize("norv_audit.rest_max_attempts"), std::nullopt) << unusable;
  }
  EXPECT_TRUE(reports().empty());
}

}  // namespace
}  // namespace norv::audit::configuration
