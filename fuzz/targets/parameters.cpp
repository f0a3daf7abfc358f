// The readers of the norv_audit.* host parameters, with values of any bytes set in hostsim:
// texts made UTF-8 by replacement (the CSV path also refused when it names a directory), the
// URL only when it is UTF-8, the rotation mode only by its exact text, and numbers only as an
// optional "+" and ASCII digits that fit in 64 bits.
#include <fuzzer/FuzzedDataProvider.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "config/settings.hpp"
#include "norv/audit/configuration/parameters.hpp"
#include "norv/audit/rotation/rotation_mode.hpp"
#include "norv/core/failure.hpp"
#include "norv/fuzz/expect.hpp"
#include "norv/fuzz/utf8_model.hpp"
#include "testing/in_process.hpp"

using norv::fuzz::expect;
namespace configuration = norv::audit::configuration;
namespace rotation = norv::audit::rotation;
namespace utf8_model = norv::fuzz::utf8_model;

namespace {

// The model for both number readers. "+007" gives 7, while an empty text, "+" alone, "++1", "-1"
// and " 1" give nothing.
std::optional<std::uint64_t> number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, which would wrap silently. With 1844674407370955161 read
    // so far, a digit 5 still fits and gives UINT64_MAX, but for a digit 6 the limit is one lower
    // and the text is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// A refused value stops the run here, so later checks never compare against an older setting.
void set(const char* name, const std::string& value) {
  expect(static_cast<bool>(hostsim::set_setting(name, value)), "the host takes the value");
}

void check_csv_file(const std::string& value) {
  set("norv_audit.csv_file", value);
  // The directory test uses the replaced text, the same path the reader is expected to return, and
  // not the raw bytes.
  const std::string path = utf8_model::to_lossy(value);
  // With an error code the test does not throw: a missing or overlong path counts as no directory
  // and is expected back unchanged.
  std::error_code ignored;
  const bool directory = std::filesystem::is_directory(path, ignored);
  std::optional<std::string> expected;
  if (!value.empty() && !directory) expected = path;
  expect(configuration::csv_file() == expected, "the CSV path as text, unless empty or a directory");
  const auto reports = hostsim::testing::take_reports();
  expect(reports.size() == (!value.empty() && directory ? 1u : 0u), "a warning for a directory only");
}

void check_rotation(const std::string& value) {
  set("norv_audit.csv_file_rotation", value);
  // An empty setting is expected to read as "off", so the mode check below runs with that text
  // too.
  const std::string text = value.empty() ? "off" : utf8_model::to_lossy(value);
  expect(configuration::csv_file_rotation_text() == text, "the rotation text");
  // Either the mode or the failure text gets set, depending on whether the reader throws.
  std::optional<rotation::RotationMode> mode;
  std::optional<std::string> failure;
  try {
    mode = configuration::csv_file_rotation_mode();
  } catch (const norv::InternalFailure& f) {
    failure = f.text();
  }
  if (mode) {
    // Converting back catches a lenient parser: a spelling with other case or extra spaces would
    // not equal the mode's own text.
    expect(rotation::to_text(*mode) == text, "a mode only by its exact text");
  } else {
    expect(!rotation::parse_rotation_mode(text) &&
               failure == "norv_audit: incorrect value of parameter csv_file_rotation = '" + text + "'",
           "any other text is an internal failure naming it");
  }
}

}  // namespace

// The simulated host is set up once, before any run sets a parameter or takes reports.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  hostsim::testing::init_process();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // FuzzedDataProvider takes integers from the end of the data, so the last byte picks the case
  // and the bytes before it form the value. Empty input gives case 0.
  const int which = input.ConsumeIntegralInRange(0, 3);
  const std::string raw = input.ConsumeRemainingBytesAsString();
  // Checked in every run, whichever case follows, and on the uncut bytes: a NUL is not a digit, so
  // the whole text is refused.
  expect(configuration::parse_usize(raw) == number(raw), "number text");
  // The host keeps C strings: a value ends at its first NUL.
  const std::string value = raw.substr(0, raw.find('\0'));
  switch (which) {
    case 0:
      check_csv_file(value);
      break;
    case 1:
      check_rotation(value);
      break;
    case 2:
      set("norv_audit.rest_url", value);
      // A true result from validate means invalid UTF-8. An empty value is valid, so an empty
      // string is expected and not nullopt.
      expect(configuration::web_url() ==
                 (utf8_model::validate(value) ? std::nullopt : std::optional<std::string>(value)),
             "the URL only when it is UTF-8");
      break;
    default:
      set("norv_audit.queue_capacity", value);
      expect(configuration::get_cfg_usize("norv_audit.queue_capacity") == number(value), "a number setting");
      break;
  }
  return 0;
}
