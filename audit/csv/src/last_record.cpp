// The last record of a CSV file, found from the end without reading what comes before it.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "first_field_limit.hpp"
#include "norv/audit/csv/csv_reader.hpp"

namespace norv::audit::csv_reader {
namespace {

// A record longer than this is not one of our rows; reading the file whole is as cheap then.
constexpr std::size_t kRecordLimit = std::size_t{16} << 20;
constexpr std::size_t kChunk = 64 * 1024;

// The bytes of a file or a text, taken one at a time from the end towards the start.
class Backwards {
 public:
  explicit Backwards(std::string_view text) : text_(text), position_(text.size()) {}
  Backwards(int fd, std::uint64_t size) : fd_(fd), position_(size) {}

  std::uint64_t position() const noexcept { return position_; }

  // The byte before the position, moving back over it; none at the start or on a read error.
  std::optional<char> previous() {
    if (position_ == 0) return std::nullopt;
    if (fd_ < 0) return text_[--position_];
    if (held_ == 0 && !fill()) return std::nullopt;
    --position_;
    return chunk_[--held_];
  }

 private:
  bool fill() {
    const std::uint64_t length = std::min<std::uint64_t>(kChunk, position_);
    chunk_.resize(length);
    std::size_t got = 0;
    while (got < length) {
      const ssize_t n = ::pread(fd_, chunk_.data() + got, length - got, static_cast<off_t>(position_ - length + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    held_ = length;
    return true;
  }

  std::string_view text_;
  int fd_ = -1;
  std::uint64_t position_;
  std::vector<char> chunk_;
  std::size_t held_ = 0;
};

// The second field of a record written as our writers write them (a quote only opens a field
// and closes it, doubled inside), empty when the record has one field; the other fields are
// only checked, not kept. None for anything else, which the parity of quotes cannot place.
std::optional<std::string> second_field_if_well_formed(std::string_view record) {
  std::string second;
  std::size_t i = 0;
  for (std::size_t index = 0;; ++index) {
    std::string* const kept = index == 1 ? &second : nullptr;
    if (i < record.size() && record[i] == '"') {
      for (++i;; ++i) {
        if (i >= record.size()) return std::nullopt;
        if (record[i] != '"') {
          if (kept) kept->push_back(record[i]);
        } else if (i + 1 < record.size() && record[i + 1] == '"') {
          if (kept) kept->push_back('"');
          ++i;
        } else {
          break;
        }
      }
      ++i;  // past the closing quote, which must end the field
      if (i < record.size() && record[i] != ',') return std::nullopt;
    } else {
      const std::size_t end = std::min(record.find(',', i), record.size());
      const std::string_view plain = record.substr(i, end - i);
      if (plain.find('"') != std::string_view::npos) return std::nullopt;
      if (kept) kept->assign(plain);
      i = end;
    }
    if (i >= record.size()) return second;
    ++i;  // the comma
  }
}

std::optional<LastRecord> last_record(Backwards bytes) {
  if (bytes.position() == 0) return LastRecord{};
  if (bytes.previous() != '\n') return std::nullopt;  // a cut row, or a last row without its line feed
  std::string reversed;
  for (;;) {
    // Back to the line feed that an even number of quotes follows: the start of this record.
    reversed.clear();
    std::size_t quotes = 0;
    bool at_boundary = false;
    while (const std::optional<char> c = bytes.previous()) {
      if (*c == '\n' && quotes % 2 == 0) {
        at_boundary = true;
        break;
      }
      if (*c == '"') ++quotes;
      reversed.push_back(*c);
      if (reversed.size() > kRecordLimit) return std::nullopt;
    }
    if (!at_boundary && (bytes.position() != 0 || quotes % 2 != 0)) return std::nullopt;
    const std::string record(reversed.rbegin(), reversed.rend());
    std::optional<std::string> timestamp = second_field_if_well_formed(record);
    if (!timestamp) return std::nullopt;
    const std::string_view first = std::string_view(record).substr(0, record.find(','));
    if (first.size() <= kFirstFieldLimit) {
      if (const auto id = parse_first_field_as_number(first)) {
        return LastRecord{id.value(), std::move(*timestamp)};
      }
    }
    // A header or a blank line holds no id; the record before it may.
    if (!at_boundary) return LastRecord{};
  }
}

}  // namespace

std::optional<LastRecord> last_record_of_text(std::string_view text) { return last_record(Backwards(text)); }

std::optional<LastRecord> last_record_from_end(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return last_record(Backwards(fd, static_cast<std::uint64_t>(status.st_size)));
}

}  // namespace norv::audit::csv_reader
