/*
 * Builds a composite Datum from parallel spans of values and null flags. The checks in make run
 * before any host call and come back as Error values, so the host sees matching lengths and an
 * allowed column count. An Error keeps two numbers whose meaning depends on its kind, and message
 * and debug pick their wording by that kind.
 */
#include "norv/host_bindings/tuple.hpp"

#include <fmt/format.h>

#include "norv/host_bindings/host_call.hpp"

namespace norv::bindings::tuple {

Error Error::values_nulls_mismatch(std::size_t values, std::size_t nulls) {
  return Error(Kind::ValuesNullsMismatch, values, static_cast<long long>(nulls));
}

Error Error::values_attributes_mismatch(std::size_t values, int attributes) {
  return Error(Kind::ValuesAttributesMismatch, values, attributes);
}

// The second number is unused for this kind, since message prints the limit constant itself.
Error Error::too_many_columns(std::size_t columns) { return Error(Kind::TooManyColumns, columns, 0); }

std::string Error::message() const {
  switch (kind_) {
    case Kind::ValuesNullsMismatch:
      return fmt::format("Number of values {} doesn't match the number of nulls {}", first_, second_);
    case Kind::ValuesAttributesMismatch:
      return fmt::format("Number of values {} doesn't match the number of attributes {}", first_, second_);
    case Kind::TooManyColumns:
      return fmt::format("Number of columns ({}) exceeds limit ({})", first_, kMaxTupleAttributeNumber);
  }
  return {};
}

std::string Error::debug() const {
  switch (kind_) {
    case Kind::ValuesNullsMismatch:
      return fmt::format("ValuesNullsMismatch {{ values: {}, nulls: {} }}", first_, second_);
    case Kind::ValuesAttributesMismatch:
      return fmt::format("ValuesAttributesMismatch {{ values: {}, attributes: {} }}", first_, second_);
    case Kind::TooManyColumns:
      return fmt::format("TooManyColumns {{ columns: {} }}", first_);
  }
  return {};
}

Result<Datum, Error> Tuple::make(std::span<const Datum> values, std::span<const bool> nulls) const {
  if (values.size() != nulls.size()) return err(Error::values_nulls_mismatch(values.size(), nulls.size()));
  // heap_form_tuple gets bare pointers and takes its count from the descriptor, so a shorter span
  // would be read past its end.
  if (values.size() != static_cast<std::size_t>(attributes_)) {
    return err(Error::values_attributes_mismatch(values.size(), attributes_));
  }
  // Both counts are equal by now, so either one can be reported.
  if (attributes_ > kMaxTupleAttributeNumber) return err(Error::too_many_columns(values.size()));
  HeapTuple row = host_call(heap_form_tuple, descriptor_, values.data(), nulls.data());
  return host_call(HeapTupleHeaderGetDatum, row->t_data);
}

}  // namespace norv::bindings::tuple
