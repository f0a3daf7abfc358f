// Reports and raise_error through hostsim's report functions: whatever the text, the host
// records exactly the text (NUL shown as 0x14, backslashes doubled by the format), at the site.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "host/elog.h"
#include "norv/fuzz/c_text_model.hpp"
#include "norv/fuzz/expect.hpp"
#include "norv/host_bindings/elog.hpp"
#include "testing/in_process.hpp"
#include "testing/quiet_stderr.hpp"

using norv::fuzz::expect;
namespace elog = norv::bindings::elog;
namespace model = norv::fuzz::c_text_model;

namespace {

constexpr char kModule[] = "norv_audit::csv_writer";

void expect_report(const hostsim::testing::ReportRecord& record, int level, const std::string& message, int line) {
  expect(record.level == level, "level");
  expect(record.message == message, "message as printed by the host");
  expect(record.file == kModule, "module path in place of the file");
  expect(record.line == line, "the site's line");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  hostsim::testing::init_process();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const bool as_error = input.ConsumeBool();
  const bool runtime_format = input.ConsumeBool();
  const std::string pattern = runtime_format ? input.ConsumeRandomLengthString(32) : "{}";
  for (char c : pattern) {
    // Widths stay small: no number in the format.
    if (c >= '0' && c <= '9') return -1;
  }
  const std::string text = input.ConsumeRemainingBytesAsString();

  std::string expected = "Error formating message";
  try {
    expected = model::printed(fmt::format(fmt::runtime(pattern), text));
  } catch (const fmt::format_error&) {
  }

  // The site records this line; the host must get it.
  const elog::Site site(kModule);
  const auto line = static_cast<int>(site.line);
  if (!as_error) {
    {
      // The host also prints the report, which would bury libFuzzer's own output.
      hostsim::testing::QuietStderr quiet;
      elog::report(elog::Level::Warning, site, fmt::runtime(pattern), text);
    }
    auto reports = hostsim::testing::take_reports();
    expect(reports.size() == 1, "one report");
    expect_report(reports[0], WARNING, expected, line);
    return 0;
  }

  std::optional<elog::ErrorGuard> guard;
  try {
    elog::raise_error(site, fmt::runtime(pattern), text);
  } catch (elog::PreparedError& prepared) {
    guard = prepared.take_guard();
  }
  expect(guard.has_value(), "raise_error prepares the report");
  expect(hostsim::testing::take_reports().empty(), "nothing is sent before the entry point finishes it");
  // The finish jumps out of this lambda into the handler: it holds nothing with a destructor.
  elog::ErrorGuard* prepared = &*guard;
  auto error = hostsim::testing::catch_error([prepared] { std::move(*prepared).finish(); });
  expect(error.has_value(), "finishing raises the ERROR");
  expect_report(*error, ERROR, expected, line);
  return 0;
}
