/*
 * Finds the payload of a varlena value from its header and describes what can go wrong with such
 * values. data_of reads the tag in the first byte's low bits, takes the total size from the header
 * and returns a view of the bytes after it, or an Error. An Error shares two numbers and one text
 * among its kinds, so the factory that built it decides what message and debug print.
 */
#include "norv/host_bindings/varlenas.hpp"

#include <cstring>

#include <fmt/format.h>

namespace norv::bindings::varlenas {

Error Error::size_exceeds_acceptable(std::size_t specified_size, std::size_t max_size) {
  Error e(Kind::SizeExceedsAcceptable);
  e.first_ = specified_size;
  e.second_ = max_size;
  return e;
}

Error Error::null_pointer() { return Error(Kind::NullPointer); }

Error Error::memory_allocation_error() { return Error(Kind::MemoryAllocationError); }

Error Error::invalid_varlena_type() { return Error(Kind::InvalidVarlenaType); }

Error Error::allocation_failed(alloc::Layout layout) {
  Error e(Kind::AllocationFailed);
  e.first_ = layout.size;
  e.second_ = layout.align;
  // Setting source_ is what makes source() report a cause; kinds that leave it alone have none.
  e.source_ = alloc::AllocError{};
  return e;
}

Error Error::invalid_layout(std::size_t size, std::size_t align) {
  Error e(Kind::InvalidLayout);
  e.first_ = size;
  e.second_ = align;
  e.source_ = alloc::LayoutErr{};
  return e;
}

Error Error::invalid_encoding_name(std::string encoding_name) {
  Error e(Kind::InvalidEncodingName);
  e.text_ = std::move(encoding_name);
  return e;
}

std::string Error::message() const {
  switch (kind_) {
    case Kind::SizeExceedsAcceptable:
      return fmt::format("The specified size of varlena('{}') is greater than the allowed size('{}').", first_,
                         second_);
    case Kind::NullPointer:
      return "NULL pointer was passed to the function.";
    case Kind::MemoryAllocationError:
      return "Failed to allocate memory for varlena.";
    case Kind::InvalidVarlenaType:
      return "Invalid varlena type.";
    case Kind::AllocationFailed:
      return fmt::format("Allocation of Layout {{ size: {}, align: {} }} failed", first_, second_);
    case Kind::InvalidLayout:
      return fmt::format("Unable to create layout with size {}, align {}", first_, second_);
    case Kind::InvalidEncodingName:
      return "Invalid encoding name of " + text_;
  }
  return {};
}

// The pointer refers to a member of this Error, so it must not be used after the Error is
// destroyed or assigned to.
const norv::Error* Error::source() const noexcept {
  return std::visit(
      [](const auto& source) -> const norv::Error* {
        // The empty alternative is no error type, so it has to be split off at compile time for
        // the other branch to convert.
        if constexpr (std::is_same_v<std::decay_t<decltype(source)>, std::monostate>) {
          return nullptr;
        } else {
          return &source;
        }
      },
      source_);
}

std::string Error::debug() const {
  switch (kind_) {
    case Kind::SizeExceedsAcceptable:
      return fmt::format("SizeExceedsAcceptable {{ specified_size: {}, max_size: {} }}", first_, second_);
    case Kind::NullPointer:
      return "NullPointer";
    case Kind::MemoryAllocationError:
      return "MemoryAllocationError";
    case Kind::InvalidVarlenaType:
      return "InvalidVarlenaType";
    case Kind::AllocationFailed:
      return fmt::format("AllocationFailed {{ layout: Layout {{ size: {}, align: {} }}, source: AllocError }}", first_,
                         second_);
    case Kind::InvalidLayout:
      return fmt::format("InvalidLayout {{ size: {}, align: {}, source: LayoutErr }}", first_, second_);
    case Kind::InvalidEncodingName:
      return fmt::format("InvalidEncodingName {{ encoding_name: \"{}\" }}", text_);
  }
  return {};
}

// The value must be non-null and readable for the length its header gives. Nothing is copied: the
// view lasts only as long as the value's memory.
Result<std::string_view, Error> data_of(const void* value) {
  const auto* bytes = static_cast<const unsigned char*>(value);
  const unsigned char first = bytes[0];
  if ((first & 0x01) == 0x01) {
    // 1-byte header: the byte's upper seven bits are the total size.
    const std::size_t total = first >> 1;
    // Size 0 is the external (toast pointer) form, which carries no data of its own.
    if (total < 1) return err(Error::invalid_varlena_type());
    // The total counts the header byte. For "abc" the header is 9, the total 9 >> 1 = 4, and the
    // view holds the 3 bytes after it.
    return std::string_view(reinterpret_cast<const char*>(bytes) + 1, total - 1);
  }
  // Low bits 00 mark the plain form with a 4-byte header, as laid out on a little-endian host.
  if ((first & 0x03) == 0x00) {
    std::uint32_t header = 0;
    // Copying avoids reading through a pointer that may not be aligned for a 32-bit integer.
    std::memcpy(&header, bytes, sizeof header);
    const std::size_t total = header >> 2;
    // The total includes the 4 header bytes, so a smaller one would make the subtraction below
    // wrap around. A header of 56 gives a total of 14 and 10 bytes of data.
    if (total < 4) return err(Error::invalid_varlena_type());
    return std::string_view(reinterpret_cast<const char*>(bytes) + 4, total - 4);
  }
  // Low bits 10 mark a compressed value, whose bytes can't be handed out as they are.
  return err(Error::invalid_varlena_type());
}

}  // namespace norv::bindings::varlenas
