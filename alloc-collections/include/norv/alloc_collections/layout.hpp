#pragma once

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "norv/core/error.hpp"
#include "norv/core/result.hpp"

namespace norv::alloc {

// A size and alignment that do not form a valid layout.
class LayoutErr final : public Error {
 public:
  std::string message() const override { return "invalid parameters to Layout::from_size_align"; }
};

// A size and a power-of-two alignment; valid when size <= 2^63 - align.
struct Layout {
  std::uint64_t size = 0;
  std::uint64_t align = 1;

  static Result<Layout, LayoutErr> from_size_align(std::uint64_t size, std::uint64_t align) {
    Layout layout{size, align};
    if (!layout.is_valid()) return err(LayoutErr{});
    return layout;
  }

  bool is_valid() const noexcept {
    return align != 0 && (align & (align - 1)) == 0 && size <= (std::uint64_t{1} << 63) - align;
  }
  friend bool operator==(const Layout&, const Layout&) = default;
};

}  // namespace norv::alloc

// Diagnostic records show layouts as "Layout { size: 16, align: 8 }".
template <>
struct fmt::formatter<norv::alloc::Layout> : fmt::formatter<std::string_view> {
  auto format(const norv::alloc::Layout& layout, fmt::format_context& ctx) const {
    return fmt::format_to(ctx.out(), "Layout {{ size: {}, align: {} }}", layout.size, layout.align);
  }
};
