#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "norv/core/error.hpp"
#include "norv/core/result.hpp"

// Reading back the event ids of a CSV audit file, to resume the numbering after them.
namespace norv::audit::csv_reader {

class NumberError final : public norv::Error {
 public:
  enum class Kind { Empty, InvalidDigit, TooLarge };

  explicit NumberError(Kind kind) noexcept : kind_(kind) {}
  Kind kind() const noexcept { return kind_; }
  std::string message() const override;

 private:
  Kind kind_;
};

// The text before the first comma (the whole line without one), trimmed of Unicode white
// space, as an unsigned 64-bit decimal: an optional "+", then ASCII digits only.
Result<std::uint64_t, NumberError> parse_first_field_as_number(std::string_view line);

// The largest event id of a CSV text fed in pieces of any size. Records are read whole, as
// a CSV reader does: a line break inside a quoted field does not start a record. A record
// counts with the number of its first field, 0 when that is not a number; blank records are
// skipped, and the first record that is not UTF-8 ends the reading.
class LargestIdScanner {
 public:
  // Takes the next bytes; false once the reading has ended.
  bool feed(std::string_view bytes);
  // The input is complete: its last record may lack the line feed.
  void finish();
  // The largest id of the records read so far, 0 when none has one.
  std::uint64_t largest() const noexcept { return largest_; }

 private:
  enum class State : std::uint8_t { FieldStart, Unquoted, Quoted, QuoteInQuoted };

  void take(std::string_view record_bytes);
  void end_record();

  State state_ = State::FieldStart;
  bool stopped_ = false;
  // Whether the current record has had a byte, and whether a comma ended its first field.
  bool record_started_ = false;
  bool first_field_done_ = false;
  // The bytes before the first comma, enough for any number with some white space round it.
  std::string first_field_;
  bool first_field_too_long_ = false;
  // The end of a UTF-8 sequence that continues in the next piece, and whether a bad one was seen.
  std::string utf8_carry_;
  bool utf8_bad_ = false;
  std::uint64_t largest_ = 0;
};

// The largest id in the whole text.
std::uint64_t largest_event_id(std::string_view text);

// The largest id in the regular file at `path`; 0 when it cannot be opened or is not a
// regular file. A read error ends the reading; the records before it count.
std::uint64_t largest_event_id_in_file(const std::string& path);

// The same for an open descriptor, read from its current position.
std::uint64_t largest_event_id_in_descriptor(int fd);

}  // namespace norv::audit::csv_reader
