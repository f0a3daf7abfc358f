#include "config/config_file.hpp"

#include <cctype>
#include <optional>

namespace hostsim {
namespace {

// Counting the carriage return as space lets files with CRLF line ends parse.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool is_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '.' || c == '-';
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// One line without its newline; nothing for a blank or comment line.
norv::Result<std::optional<ConfigEntry>, ConfigSyntaxError> parse_line(std::string_view line, int number) {
  std::size_t pos = 0;
  auto skip_spaces = [&] {
    while (pos < line.size() && is_space(line[pos])) ++pos;
  };
  auto rest = [&] { return std::string(line.substr(pos)); };
  skip_spaces();
  if (pos == line.size() || line[pos] == '#') return std::optional<ConfigEntry>{};
  std::size_t name_start = pos;
  while (pos < line.size() && is_name_char(line[pos])) ++pos;
  if (pos == name_start) return norv::err(ConfigSyntaxError(number, rest()));
  ConfigEntry entry{lower(line.substr(name_start, pos - name_start)), "", number};
  skip_spaces();
  if (pos < line.size() && line[pos] == '=') {
    ++pos;
    skip_spaces();
  }
  if (pos < line.size() && line[pos] == '\'') {
    ++pos;
    bool closed = false;
    while (pos < line.size()) {
      char c = line[pos++];
      // Tested before the closing quote, since both start with the same character: 'it''s' gives
      // it's.
      if (c == '\'' && pos < line.size() && line[pos] == '\'') {
        entry.value.push_back('\'');
        ++pos;
      } else if (c == '\'') {
        closed = true;
        break;
      } else if (c == '\\' && pos < line.size()) {
        char e = line[pos++];
        entry.value.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
      } else {
        entry.value.push_back(c);
      }
    }
    if (!closed) return norv::err(ConfigSyntaxError(number, "end of line"));
  } else {
    std::size_t value_start = pos;
    while (pos < line.size() && !is_space(line[pos]) && line[pos] != '#') ++pos;
    // A bare value needs at least one character: "a =" fails here, while "a = ''" is a valid empty
    // text.
    if (pos == value_start) return norv::err(ConfigSyntaxError(number, "end of line"));
    entry.value = std::string(line.substr(value_start, pos - value_start));
  }
  skip_spaces();
  // After the value only a comment may follow, so "a = b c" fails near "c".
  if (pos < line.size() && line[pos] != '#') return norv::err(ConfigSyntaxError(number, rest()));
  return std::optional<ConfigEntry>{std::move(entry)};
}

}  // namespace

std::string ConfigSyntaxError::message() const {
  return "syntax error in line " + std::to_string(line_) + ", near token \"" + near_ + "\"";
}

norv::Result<std::vector<ConfigEntry>, ConfigSyntaxError> parse_config_text(std::string_view text) {
  std::vector<ConfigEntry> entries;
  int number = 0;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    auto parsed = parse_line(line, ++number);
    if (!parsed) return norv::err(std::move(parsed).error());
    if (parsed.value()) entries.push_back(std::move(*parsed.value()));
  }
  return entries;
}

std::optional<bool> parse_bool(std::string_view value) {
  std::string v = lower(value);
  if (v == "on" || v == "true" || v == "yes" || v == "1") return true;
  if (v == "off" || v == "false" || v == "no" || v == "0") return false;
  return std::nullopt;
}

std::string quote_config_value(std::string_view value) {
  std::string quoted = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') quoted.push_back('\\');
    // The parser splits at raw newlines before it looks at quotes, so a newline inside a value
    // must be written as an escape.
    if (c == '\n') {
      quoted += "\\n";
      continue;
    }
    quoted.push_back(c);
  }
  return quoted + "'";
}

}  // namespace hostsim
