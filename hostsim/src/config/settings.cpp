#include "config/settings.hpp"

#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <optional>
#include <span>
#include <sstream>

#include "config/config_file.hpp"
#include "elog/levels.hpp"
#include "elog/raise.hpp"
#include "host/config.h"
#include "host/elog.h"
#include "process/process.hpp"

int log_min_messages = WARNING;
int client_min_messages = NOTICE;
bool enable_backtrace = false;
int norv_backtrace_max_age = 0;
int norv_backtrace_max_count = 0;
int pgstat_track_activity_query_size = 1024;
// Allocated by strdup and freed by the next set_data_dir(), so a saved copy of the pointer goes
// stale.
char* DataDir = nullptr;

namespace hostsim {

bool restart_after_crash = true;

namespace {

constexpr int undefined_object = MAKE_SQLSTATE('4', '2', '7', '0', '4');

enum class Kind { Level, Bool, Int, Text };

struct HostSetting {
  const char* name;
  Kind kind;
  // Must already be canonical: reset_settings() applies it unchecked, and a reload compares it as
  // text with the current value.
  const char* boot_value;
  // Points to an int for Level and Int and to a bool for Bool. apply_setting() casts by kind
  // alone, so a row whose kind and variable disagree would write through the wrong type. Text
  // settings live only in texts() and have null here.
  void* variable;
  bool needs_restart;
  // For level settings: the levels the setting accepts.
  std::span<const int> levels;
};

constexpr int server_log_levels[] = {DEBUG5, DEBUG4, DEBUG3, DEBUG2, DEBUG1, INFO,
                                     NOTICE, WARNING, ERROR,  LOG,    FATAL,  PANIC};
// INFO, FATAL and PANIC are left out, so canonical() refuses them for the client although the
// server log accepts them.
constexpr int client_levels[] = {DEBUG5, DEBUG4, DEBUG3, DEBUG2, DEBUG1, LOG, NOTICE, WARNING, ERROR};

const std::array<HostSetting, 8> host_settings{{
    {"log_min_messages", Kind::Level, "warning", &log_min_messages, false, server_log_levels},
    {"client_min_messages", Kind::Level, "notice", &client_min_messages, false, client_levels},
    {"enable_backtrace", Kind::Bool, "off", &enable_backtrace, false, {}},
    {"norv_backtrace_max_age", Kind::Int, "0", &norv_backtrace_max_age, false, {}},
    {"norv_backtrace_max_count", Kind::Int, "0", &norv_backtrace_max_count, false, {}},
    {"track_activity_query_size", Kind::Int, "1024", &pgstat_track_activity_query_size, true, {}},
    {"shared_preload_libraries", Kind::Text, "", nullptr, true, {}},
    {"restart_after_crash", Kind::Bool, "on", &restart_after_crash, false, {}},
}};

// The current text of every setting; a node's text stays where it is until it changes.
std::map<std::string, std::string>& texts() {
  static std::map<std::string, std::string> current;
  return current;
}

// Placeholders whose text comes from the configuration file; once its line is gone, a
// placeholder stays known with an empty text, as a removed setting returns to its default.
std::set<std::string>& placeholders_from_file() {
  static std::set<std::string> names;
  return names;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

const HostSetting* find_host_setting(std::string_view name) {
  for (const auto& setting : host_settings) {
    if (name == setting.name) return &setting;
  }
  return nullptr;
}

bool is_placeholder(std::string_view name) { return name.find('.') != std::string_view::npos; }

std::optional<int> parse_int(std::string_view value) {
  int result = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), result);
  // from_chars stops at the first character that is no digit, so "10MB" reads 10 but is refused
  // because the end was not reached. A number too large for int sets ec.
  if (ec != std::errc() || end != value.data() + value.size() || value.empty()) return std::nullopt;
  return result;
}

// Checks the value and gives its canonical text; the variable is set by apply_setting().
norv::Result<std::string, ConfigError> canonical(const HostSetting& setting, std::string_view value) {
  auto invalid = [&] {
    return norv::err(ConfigError("invalid value for parameter \"" + std::string(setting.name) + "\": \"" +
                                 std::string(value) + "\""));
  };
  switch (setting.kind) {
    case Kind::Level: {
      auto level = level_from_name(value);
      bool allowed = false;
      for (int l : setting.levels) allowed = allowed || (level && *level == l);
      if (!allowed) return invalid();
      return lower(value);
    }
    case Kind::Bool: {
      auto b = parse_bool(value);
      if (!b) return invalid();
      // One spelling for each state keeps a reload from seeing a change when "yes" in the file
      // becomes "true".
      return std::string(*b ? "on" : "off");
    }
    case Kind::Int: {
      auto i = parse_int(value);
      if (!i) return invalid();
      // Writing the number back makes "007" and "7" the same text.
      return std::to_string(*i);
    }
    case Kind::Text: return std::string(value);
  }
  return invalid();
}

// Takes text that canonical() has passed, or a boot value: the parse results are dereferenced
// without a check.
void apply_setting(const HostSetting& setting, const std::string& text) {
  texts()[setting.name] = text;
  switch (setting.kind) {
    case Kind::Level: *static_cast<int*>(setting.variable) = *level_from_name(text); break;
    case Kind::Bool: *static_cast<bool*>(setting.variable) = *parse_bool(text); break;
    case Kind::Int: *static_cast<int*>(setting.variable) = *parse_int(text); break;
    case Kind::Text: break;
  }
}

norv::Result<std::vector<ConfigEntry>, ConfigError> read_entries() {
  std::ifstream file(config_file_path(), std::ios::binary);
  if (!file) {
    return norv::err(ConfigError("could not open configuration file \"" + config_file_path() +
                                 "\": " + std::strerror(errno)));
  }
  std::stringstream content;
  content << file.rdbuf();
  auto entries = parse_config_text(content.str());
  if (!entries) {
    return norv::err(ConfigError(entries.error().message() + " of configuration file \"" + config_file_path() + "\""));
  }
  // Later lines win: keep the last entry of each name, in the order of their last line.
  std::map<std::string, ConfigEntry> last;
  for (auto& entry : entries.value()) last[entry.name] = entry;
  std::vector<ConfigEntry> result;
  // The map yields the entries sorted by name; each keeps the line number of its last occurrence
  // for error reports.
  for (auto& [name, entry] : last) result.push_back(std::move(entry));
  return result;
}

norv::Result<void, ConfigError> unknown(std::string_view name) {
  return norv::err(ConfigError("unrecognized configuration parameter \"" + std::string(name) + "\""));
}

}  // namespace

void set_data_dir(std::string_view path) {
  // An absolute path keeps its meaning if the process later changes directory. For example,
  // "/srv/data/../pg/" normalises to "/srv/pg/" and then loses its last slash; the root "/" keeps
  // its only one.
  std::string absolute = std::filesystem::absolute(std::filesystem::path(path)).lexically_normal().string();
  while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  // Freed only after the new path is built, so the argument may itself view the old DataDir.
  std::free(DataDir);
  DataDir = strdup(absolute.c_str());
}

std::string config_file_path() { return std::string(DataDir != nullptr ? DataDir : ".") + "/postgresql.conf"; }

// Forgets placeholders altogether, unlike a reload, which keeps them with an empty text. Pointers
// obtained from GetConfigOption() are invalid afterwards.
void reset_settings() {
  texts().clear();
  placeholders_from_file().clear();
  for (const auto& setting : host_settings) apply_setting(setting, setting.boot_value);
}

// Does not look at needs_restart, which lets the start path set such values; the reload is where
// that flag holds a change back.
norv::Result<void, ConfigError> set_setting(std::string_view raw_name, std::string_view value) {
  std::string name = lower(raw_name);
  if (const HostSetting* setting = find_host_setting(name)) {
    auto text = canonical(*setting, value);
    if (!text) return norv::err(std::move(text).error());
    apply_setting(*setting, text.value());
    return {};
  }
  if (!is_placeholder(name)) return unknown(name);
  texts()[name] = std::string(value);
  // Counts the name as coming from the file, so a reload that does not find it there empties its
  // text.
  placeholders_from_file().insert(name);
  return {};
}

norv::Result<void, ConfigError> load_config_file() {
  // Reading comes before the reset, so a missing file or a syntax error leaves the settings as
  // they were. A bad value found later leaves the defaults plus the entries already applied.
  auto entries = read_entries();
  if (!entries) return norv::err(std::move(entries).error());
  reset_settings();
  for (const auto& entry : entries.value()) {
    auto applied = set_setting(entry.name, entry.value);
    if (!applied) {
      return norv::err(ConfigError(applied.error().message() + " in file \"" + config_file_path() + "\" line " +
                                   std::to_string(entry.line)));
    }
  }
  return {};
}

// Works in three passes: collect the wanted texts, empty the placeholders whose lines are gone,
// then apply the differences. Nothing is changed until the whole file has been read and parsed, so
// an unreadable file leaves the running values alone.
void reload_config_file() {
  // The parent reports what a reload changes; every child reloads too and stays quiet.
  int level = process_kind() == ProcessKind::Postmaster ? LOG : DEBUG2;
  auto entries = read_entries();
  if (!entries) {
    report(level, "%s", entries.error().message().c_str());
    return;
  }
  std::map<std::string, std::string> wanted;
  // Starting from the boot values sends a host setting back to its default once its line is
  // removed.
  for (const auto& setting : host_settings) wanted[setting.name] = setting.boot_value;
  for (const auto& entry : entries.value()) {
    const HostSetting* setting = find_host_setting(entry.name);
    if (setting == nullptr && !is_placeholder(entry.name)) {
      report(level, "unrecognized configuration parameter \"%s\" in file \"%s\" line %d", entry.name.c_str(),
             config_file_path().c_str(), entry.line);
      continue;
    }
    if (setting != nullptr) {
      auto text = canonical(*setting, entry.value);
      if (!text) {
        report(level, "%s", text.error().message().c_str());
        continue;
      }
      wanted[entry.name] = text.value();
    } else {
      wanted[entry.name] = entry.value;
    }
  }
  for (auto& [name, text] : texts()) {
    // The order matters: erase runs only for names missing from wanted, and both tests and clears
    // the mark. A removed placeholder is thus reported once, and the next reload passes over it.
    if (wanted.contains(name) || !placeholders_from_file().erase(name)) continue;
    report(level, "parameter \"%s\" removed from configuration file, reset to default", name.c_str());
    text.clear();
  }
  for (const auto& [name, text] : wanted) {
    // Marked before the comparison below, because a placeholder that returns to the file with an
    // empty text equals the stored one and would otherwise stay unmarked.
    if (find_host_setting(name) == nullptr) placeholders_from_file().insert(name);
    auto old = texts().find(name);
    if (old != texts().end() && old->second == text) continue;
    const HostSetting* setting = find_host_setting(name);
    // The old text stays in place, so later reloads report the same difference again. With 1024
    // running and 2048 in the file, the variable remains 1024.
    if (setting != nullptr && setting->needs_restart) {
      report(level, "parameter \"%s\" cannot be changed without restarting the server", name.c_str());
      continue;
    }
    report(level, "parameter \"%s\" changed to \"%s\"", name.c_str(), text.c_str());
    if (setting != nullptr) {
      apply_setting(*setting, text);
    } else {
      texts()[name] = text;
    }
  }
}

std::vector<std::string> preload_library_names() {
  std::vector<std::string> names;
  std::string list = texts()["shared_preload_libraries"];
  std::size_t start = 0;
  // Allowing start to equal the size handles an empty piece at the end and still terminates. For
  // "a, b" the pieces are "a" and " b", then start becomes 5, past the size of 4. Blank pieces, as
  // in "a,,b", are dropped.
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    std::string name = list.substr(start, end - start);
    auto first = name.find_first_not_of(" \t");
    auto last = name.find_last_not_of(" \t");
    if (first != std::string::npos) names.push_back(name.substr(first, last - first + 1));
    start = end + 1;
  }
  return names;
}

}  // namespace hostsim

// The result points into the stored text and is no copy, so it must not be freed, and it goes
// stale when that setting changes.
const char* GetConfigOption(const char* name, bool missing_ok, bool) {
  auto found = hostsim::texts().find(hostsim::lower(name != nullptr ? name : ""));
  if (found != hostsim::texts().end()) return found->second.c_str();
  if (missing_ok) return nullptr;
  hostsim::raise_error(hostsim::undefined_object, "unrecognized configuration parameter \"%s\"", name);
}

void ProcessConfigFile(GucContext) { hostsim::reload_config_file(); }
