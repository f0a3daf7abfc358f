/*
 * Holds the reason as one of two alternatives, each wrapping the underlying error by value. Errors
 * above it reach that inner error through source(), which points into this object's own variant,
 * so the pointer lasts no longer than the error does.
 */
#pragma once

#include <string>
#include <variant>

#include "norv/alloc_collections/allocator.hpp"
#include "norv/alloc_collections/layout.hpp"
#include "norv/core/error.hpp"

namespace norv::alloc {

// Why storage could not be obtained: no valid layout, or the allocator refused.
class AllocLayoutError final : public Error {
 public:
  struct LayoutError {
    LayoutErr source;
  };
  struct AllocatorError {
    AllocError source;
  };
  using Variant = std::variant<LayoutError, AllocatorError>;

  explicit AllocLayoutError(Variant variant) : variant_(variant) {}

  const Variant& variant() const noexcept { return variant_; }
  bool is_allocator_error() const noexcept { return std::holds_alternative<AllocatorError>(variant_); }

  std::string message() const override;
  const Error* source() const noexcept override;

 private:
  Variant variant_;
};

}  // namespace norv::alloc
