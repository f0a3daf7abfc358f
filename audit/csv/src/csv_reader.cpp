#include "norv/audit/csv/csv_reader.hpp"

#include <fcntl.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "first_field_limit.hpp"
#include "norv/flock_wrapper/regular_file.hpp"

namespace norv::audit::csv_reader {
namespace {

constexpr std::size_t kReadBuffer = 8192;

std::string_view trim_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, begin, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace

std::string NumberError::message() const {
  switch (kind_) {
    case Kind::Empty:
      return "cannot parse integer from empty string";
    case Kind::InvalidDigit:
      return "invalid digit found in string";
    case Kind::TooLarge:
      return "number too large to fit in target type";
  }
  return {};
}

Result<std::uint64_t, NumberError> parse_first_field_as_number(std::string_view line) {
  std::string_view field = trim_white_space(line.substr(0, line.find(',')));
  if (field.empty()) return err(NumberError(NumberError::Kind::Empty));
  if (field.front() == '+') field.remove_prefix(1);
  if (field.empty()) return err(NumberError(NumberError::Kind::InvalidDigit));
  if (!std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return err(NumberError(NumberError::Kind::InvalidDigit));
  }
  std::uint64_t value = 0;
  const auto parsed = std::from_chars(field.data(), field.data() + field.size(), value);
  if (parsed.ec == std::errc::result_out_of_range) return err(NumberError(NumberError::Kind::TooLarge));
  return value;
}

void LargestIdScanner::feed(std::string_view bytes) {
  // Each pass takes one run of bytes that cannot change the state, then the byte that may.
  while (!bytes.empty()) {
    std::size_t special = 0;
    switch (state_) {
      case State::Quoted:
        special = bytes.find('"');
        break;
      case State::FieldStart:
      case State::QuoteInQuoted:
        break;
      case State::Unquoted:
        special = bytes.find_first_of(",\n");
        break;
    }
    if (special == std::string_view::npos) {
      take(bytes);
      fed_ += bytes.size();
      return;
    }
    take(bytes.substr(0, special));
    const char c = bytes[special];
    bytes.remove_prefix(special + 1);
    fed_ += special + 1;
    if (c == '\n' && state_ != State::Quoted) {
      end_record();
      whole_records_end_ = fed_;
      continue;
    }
    take(std::string_view(&c, 1));
    switch (state_) {
      case State::FieldStart:
        state_ = c == '"' ? State::Quoted : c == ',' ? State::FieldStart : State::Unquoted;
        break;
      case State::Unquoted:
        state_ = State::FieldStart;  // only a comma stops an unquoted run
        break;
      case State::Quoted:
        state_ = State::QuoteInQuoted;
        break;
      case State::QuoteInQuoted:
        // A doubled quote stays inside; anything else closes the quoted part, as CSV readers allow.
        state_ = c == '"' ? State::Quoted : c == ',' ? State::FieldStart : State::Unquoted;
        break;
    }
  }
}

void LargestIdScanner::take(std::string_view bytes) {
  if (bytes.empty()) return;
  record_started_ = true;
  if (first_field_done_) return;
  const std::size_t comma = bytes.find(',');
  const std::string_view head = bytes.substr(0, comma);
  if (first_field_.size() + head.size() > kFirstFieldLimit) {
    first_field_too_long_ = true;
  } else {
    first_field_.append(head);
  }
  first_field_done_ = comma != std::string_view::npos;
}

void LargestIdScanner::end_record() {
  // A record of white space alone, like any record without a number, counts as 0. The first
  // field of a record that is not UTF-8 further on is still its id: a row cut inside a
  // character keeps the number it was given.
  if (record_started_ && !first_field_too_long_) {
    if (const auto id = parse_first_field_as_number(first_field_)) largest_ = std::max(largest_, id.value());
  }
  state_ = State::FieldStart;
  record_started_ = false;
  first_field_done_ = false;
  first_field_.clear();
  first_field_too_long_ = false;
}

void LargestIdScanner::finish() {
  if (record_started_) end_record();
}

std::uint64_t largest_event_id(std::string_view text) {
  LargestIdScanner scanner;
  scanner.feed(text);
  scanner.finish();
  return scanner.largest();
}

std::uint64_t largest_event_id_in_descriptor(int fd) {
  LargestIdScanner scanner;
  char buffer[kReadBuffer];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // A read error ends the file like its end, except that a record it cut does not count.
    if (n < 0) return scanner.largest();
    if (n == 0) break;
    scanner.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  scanner.finish();
  return scanner.largest();
}

std::uint64_t largest_event_id_of_file(int fd) {
  if (const std::optional<LastRecord> last = last_record_from_end(fd)) return last->id;
  if (::lseek(fd, 0, SEEK_SET) != 0) return 0;
  return largest_event_id_in_descriptor(fd);
}

std::uint64_t largest_event_id_in_file(const std::string& path) {
  auto file = flock_wrapper::open_regular_file(path, O_RDONLY);
  if (!file) return 0;
  return largest_event_id_of_file(file->get());
}

}  // namespace norv::audit::csv_reader
