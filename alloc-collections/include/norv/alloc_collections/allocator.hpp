#pragma once

#include <concepts>
#include <cstdint>

#include "norv/alloc_collections/layout.hpp"
#include "norv/core/error.hpp"

namespace norv::alloc {

// The failure of an allocation.
class AllocError final : public Error {
 public:
  std::string message() const override { return "memory allocation failed"; }
};

// A block handed out by an allocator: at least the size asked for, aligned as asked.
// A null pointer is an allocation failure.
struct Block {
  void* ptr = nullptr;
  std::uint64_t len = 0;

  explicit operator bool() const noexcept { return ptr != nullptr; }
};

// The allocation interface: small copyable handles; copies denote the same memory source.
// allocate never aborts and never raises an internal failure. deallocate accepts the layout
// given to allocate or the usable length that allocate reported as the size.
template <class A>
concept Allocator = std::copyable<A> && requires(A a, Layout layout, void* ptr) {
  { a.allocate(layout) } noexcept -> std::same_as<Block>;
  { a.deallocate(ptr, layout) } noexcept;
};

// The block interface through which vector storage and whole mappings are obtained.
template <class A>
concept AllocatorBridge = std::copyable<A> && requires(A a, Layout layout, void* ptr) {
  { a.allocate_block(layout) } noexcept -> std::same_as<Block>;
  { a.deallocate_block(ptr, layout) } noexcept;
};

}  // namespace norv::alloc
