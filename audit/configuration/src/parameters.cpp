/*
 * Reads the extension's settings from the host and turns each raw text into a usable value. Every
 * reader starts from host_option, which returns its own copy, and then applies its own rule for
 * absent, empty or malformed text: a default, no value, a warning or a failure.
 */
#include "norv/audit/configuration/parameters.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "host_option.hpp"
#include "norv/core/failure.hpp"
#include "norv/core/utf8.hpp"
#include "norv/host_bindings/elog.hpp"

namespace norv::audit::configuration {
namespace {

using bindings::elog::Level;
using bindings::elog::Site;

bool is_directory(const std::string& path) {
  struct stat status {};
  // stat follows symbolic links; a failed query means it is no directory we know of.
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

std::optional<std::string> csv_file() {
  std::optional<std::string> raw = host_option("norv_audit.csv_file");
  if (!raw || raw->empty()) return std::nullopt;
  // Converted before the directory check, so the path tested is the very one returned.
  std::string path = utf8::to_lossy(*raw);
  if (is_directory(path)) {
    bindings::elog::report(Level::Warning, Site("norv_audit::configuration"), "norv_audit: CSV output path is a directory '{}', ignoring",
           path);
    return std::nullopt;
  }
  return path;
}

std::string csv_file_rotation_text() {
  std::optional<std::string> raw = host_option("norv_audit.csv_file_rotation");
  if (!raw || raw->empty()) return "off";
  return utf8::to_lossy(*raw);
}

rotation::RotationMode csv_file_rotation_mode() {
  std::string text = csv_file_rotation_text();
  // An unset parameter arrives here as "off", so only a text that was really set can fail.
  std::optional<rotation::RotationMode> mode = rotation::parse_rotation_mode(text);
  if (!mode) fail(fmt::format("norv_audit: incorrect value of parameter csv_file_rotation = '{}'", text));
  return *mode;
}

std::optional<std::string> web_url() {
  std::optional<std::string> raw = host_option("norv_audit.rest_url");
  // validate gives a true result for invalid text. An empty URL passes, unlike an empty CSV path.
  if (!raw || utf8::validate(*raw)) return std::nullopt;
  return raw;
}

std::optional<std::uint64_t> get_cfg_usize(const char* name) {
  std::optional<std::string> raw = host_option(name);
  // Invalid UTF-8 cannot be a number of ASCII digits, so the parser rejects it too.
  if (!raw) return std::nullopt;
  return parse_usize(*raw);
}

}  // namespace norv::audit::configuration
