/*
 * Splits a line into values and turns single values into numbers on request. parse_args walks the
 * line with one position, which read_quoted moves past the closing quote, and the first mistake
 * gives up the whole line. Whether a value was quoted is kept with it, so 'NULL' in quotes stays a
 * text. Mistakes come back as results and are not raised, so the caller decides how to report
 * them.
 */
#include "scenario/args.hpp"

#include <charconv>
#include <limits>

namespace hostsim {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted text starting after its opening quote; pos ends after the closing quote.
norv::Result<std::string, ArgsError> read_quoted(std::string_view line, std::size_t& pos) {
  std::string text;
  while (pos < line.size()) {
    char c = line[pos++];
    if (c == '\'') return text;
    if (c != '\\') {
      text.push_back(c);
      continue;
    }
    // A backslash at the very end has nothing to escape, so it ends as unterminated text.
    if (pos >= line.size()) break;
    char e = line[pos++];
    switch (e) {
      case '\\': text.push_back('\\'); break;
      case '\'': text.push_back('\''); break;
      case 'n': text.push_back('\n'); break;
      case 't': text.push_back('\t'); break;
      case 'x': {
        // Each digit is checked against the end of the line on its own. For \x41 the digits are 4
        // and 1, and 4 * 16 + 1 = 65 is the byte for A.
        int high = pos < line.size() ? hex_digit(line[pos]) : -1;
        int low = pos + 1 < line.size() ? hex_digit(line[pos + 1]) : -1;
        if (high < 0 || low < 0) return norv::err(ArgsError("\\x needs two hexadecimal digits"));
        text.push_back(static_cast<char>(high * 16 + low));
        pos += 2;
        break;
      }
      default: return norv::err(ArgsError(std::string("unknown escape \\") + e));
    }
  }
  return norv::err(ArgsError("unterminated quoted text"));
}

}  // namespace

// The whole text must be the number: "12x", " 12" and "+5" give nothing, as does a value beyond 64
// bits. A quoted '42' converts like a bare one.
std::optional<std::int64_t> Value::as_int() const {
  if (is_null || text.empty()) return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> Value::as_oid() const {
  auto value = as_int();
  // Compared in 64 bits, so 4294967296 is refused instead of wrapping to 0.
  if (!value || *value < 0 || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

norv::Result<Args, ArgsError> parse_args(std::string_view line) {
  Args args;
  std::size_t pos = 0;
  while (true) {
    while (pos < line.size() && is_blank(line[pos])) ++pos;
    // The normal end of the line; an empty or blank line gives an empty list, not an error.
    if (pos >= line.size()) return args;
    Value value;
    if (line[pos] == '\'') {
      ++pos;
      auto text = read_quoted(line, pos);
      if (!text) return norv::err(std::move(text).error());
      // Without this check 'a'b would quietly become two arguments.
      if (pos < line.size() && !is_blank(line[pos])) return norv::err(ArgsError("text right after a closing quote"));
      value.quoted = true;
      value.text = std::move(text).value();
    } else {
      std::size_t start = pos;
      while (pos < line.size() && !is_blank(line[pos])) ++pos;
      // Quotes and backslashes inside a bare word are ordinary characters: a'b is one word of
      // three characters.
      value.text = std::string(line.substr(start, pos - start));
      // Only this exact spelling counts; null in small letters is a text.
      value.is_null = value.text == "NULL";
      if (value.is_null) value.text.clear();
    }
    args.push_back(std::move(value));
  }
}

}  // namespace hostsim
