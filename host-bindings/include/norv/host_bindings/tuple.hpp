#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "host/tuple.h"
#include "norv/core/error.hpp"
#include "norv/core/result.hpp"

namespace norv::bindings::tuple {

class Error final : public norv::Error {
 public:
  enum class Kind { ValuesNullsMismatch, ValuesAttributesMismatch, TooManyColumns };

  static Error values_nulls_mismatch(std::size_t values, std::size_t nulls);
  static Error values_attributes_mismatch(std::size_t values, int attributes);
  static Error too_many_columns(std::size_t columns);

  Kind kind() const noexcept { return kind_; }
  std::string message() const override;
  std::string debug() const;

 private:
  Error(Kind kind, std::size_t first, long long second) : kind_(kind), first_(first), second_(second) {}

  Kind kind_;
  std::size_t first_;
  long long second_;
};

// The host's limit on the columns of a row.
inline constexpr int kMaxTupleAttributeNumber = 1664;

// The row shape of a set-returning function's result.
class Tuple {
 public:
  explicit Tuple(TupleDesc descriptor) noexcept : descriptor_(descriptor), attributes_(descriptor->natts) {}

  // A datum of the row formed in the current memory context.
  Result<Datum, Error> make(std::span<const Datum> values, std::span<const bool> nulls) const;

 private:
  TupleDesc descriptor_;
  int attributes_;
};

}  // namespace norv::bindings::tuple
