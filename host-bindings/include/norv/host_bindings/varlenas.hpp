#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "norv/alloc_collections/allocator.hpp"
#include "norv/alloc_collections/layout.hpp"
#include "norv/core/error.hpp"
#include "norv/core/result.hpp"

// The host's variable-length values ("varlena") on this little-endian platform.
namespace norv::bindings::varlenas {

class Error final : public norv::Error {
 public:
  enum class Kind {
    SizeExceedsAcceptable,
    NullPointer,
    MemoryAllocationError,
    InvalidVarlenaType,
    AllocationFailed,
    InvalidLayout,
    InvalidEncodingName,
  };

  static Error size_exceeds_acceptable(std::size_t specified_size, std::size_t max_size);
  static Error null_pointer();
  static Error memory_allocation_error();
  static Error invalid_varlena_type();
  static Error allocation_failed(alloc::Layout layout);
  static Error invalid_layout(std::size_t size, std::size_t align);
  static Error invalid_encoding_name(std::string encoding_name);

  Kind kind() const noexcept { return kind_; }
  std::string message() const override;
  const norv::Error* source() const noexcept override;
  // Variant and fields by name, for diagnostics; messages never use it.
  std::string debug() const;

 private:
  explicit Error(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::size_t first_ = 0;
  std::size_t second_ = 0;
  std::string text_;
  std::variant<std::monostate, alloc::AllocError, alloc::LayoutErr> source_;
};

// The data of a value in any of the plain header forms; a compressed value is refused.
Result<std::string_view, Error> data_of(const void* value);

}  // namespace norv::bindings::varlenas
