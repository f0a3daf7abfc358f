/*
 * Supplies the texts of the CSV errors and the link from an Error to its cause.
 */
#include "norv/audit/csv/error.hpp"

#include <fmt/format.h>

namespace norv::audit::csv_writer {

std::string RowError::message() const {
  switch (kind_) {
    case Kind::TimestampOutOfRange:
      return fmt::format(
          "the timestamp {} s {} ns is outside the range of the timestamp column, "
          "1970-01-01T00:00:00Z to 9999-12-31T23:59:59.999999999Z",
          seconds_, nanoseconds_);
    case Kind::IdsUsedUp:
      return "every event id has been used: the last one is 18446744073709551615";
  }
  // Reached only by a value outside the enumeration; each named kind returns above.
  return {};
}

std::string Error::message() const {
  switch (kind_) {
    case Kind::Open:
      // The system's reason is not part of this text; a caller that renders the causes gets it
      // through source().
      return "Unable to open file " + path_;
    case Kind::Flush:
      return "Unable to flush file " + path_;
    case Kind::FileStatus:
      return "Unable to get metadata of file " + path_;
    case Kind::Store:
      return "Unable to store an event to the CSV file " + path_;
  }
  return {};
}

const norv::Error* Error::source() const noexcept {
  // Both alternatives convert to the common base, so the result is never null.
  return std::visit([](const auto& cause) -> const norv::Error* { return &cause; }, cause_);
}

}  // namespace norv::audit::csv_writer
