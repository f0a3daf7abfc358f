#pragma once

#include <cstdint>
#include <optional>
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
// skipped. A record that is cut or not UTF-8 is passed over, not an end: the ids after it are
// in use all the same.
class LargestIdScanner {
 public:
  void feed(std::string_view bytes);
  // The input is complete: its last record may lack the line feed.
  void finish();
  // The largest id of the records read so far, 0 when none has one.
  std::uint64_t largest() const noexcept { return largest_; }
  // The bytes fed up to the end of the last record that a line feed outside quotes ended.
  std::uint64_t whole_records_end() const noexcept { return whole_records_end_; }

 private:
  enum class State : std::uint8_t { FieldStart, Unquoted, Quoted, QuoteInQuoted };

  void take(std::string_view record_bytes);
  void end_record();

  State state_ = State::FieldStart;
  // Whether the current record has had a byte, and whether a comma ended its first field.
  bool record_started_ = false;
  bool first_field_done_ = false;
  // The bytes before the first comma, enough for any number with some white space round it.
  std::string first_field_;
  bool first_field_too_long_ = false;
  std::uint64_t largest_ = 0;
  std::uint64_t fed_ = 0;
  std::uint64_t whole_records_end_ = 0;
};

// The largest id in the whole text.
std::uint64_t largest_event_id(std::string_view text);

// The largest id of what an open descriptor holds from its current position on. A read error
// ends the reading; the records before it count.
std::uint64_t largest_event_id_in_descriptor(int fd);

// The last record of a file whose end is a whole record, found from the end: `id` is the
// number of the last record that has one (0 when none has), `timestamp` that record's second
// field. Our writers keep ids rising within a file, so that id is the file's largest.
struct LastRecord {
  std::uint64_t id = 0;
  std::string timestamp;
  bool operator==(const LastRecord&) const = default;
};

// Reads the file backwards from its end, so that its size does not matter: a line feed is a
// record boundary when an even number of quotes follows it, since the file ends outside
// quotes. Every record it passes must be well-formed CSV (quotes only round a whole field,
// doubled inside). None when the end is not such a record (a cut row, a line feed inside an
// open quote, a file that is not well-formed at its end): only reading the whole file from
// the start knows then.
std::optional<LastRecord> last_record_from_end(int fd);
// The same over a text in memory.
std::optional<LastRecord> last_record_of_text(std::string_view text);

// The largest id in the regular file at `path`, from its end when the end is a whole record,
// else by reading it whole; 0 when it cannot be opened or is not a regular file.
std::uint64_t largest_event_id_in_file(const std::string& path);

// The same for an open descriptor of a regular file, whatever its current position.
std::uint64_t largest_event_id_of_file(int fd);

}  // namespace norv::audit::csv_reader
