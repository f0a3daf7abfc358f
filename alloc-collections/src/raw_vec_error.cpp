/*
 * Turns the storage errors into text and cause chains. Each message() visits its variant and
 * overload resolution picks the matching text(), which appends the wrapped error's message, so an
 * outer message already contains the inner ones.
 */
#include "norv/alloc_collections/alloc_layout_error.hpp"
#include "norv/alloc_collections/raw_vec.hpp"
#include "norv/core/failure.hpp"

namespace norv::alloc {

namespace {

std::string text(const AllocLayoutError::LayoutError& e) { return "LayoutError: " + e.source.message(); }
std::string text(const AllocLayoutError::AllocatorError& e) { return "AllocatorError: " + e.source.message(); }
std::string text(const raw_vec::Error::CapacityOverflow&) { return "Capacity overflow"; }
std::string text(const raw_vec::Error::Allocation& e) { return "Allocation failed for: " + e.source.message(); }

}  // namespace

std::string AllocLayoutError::message() const {
  return std::visit([](const auto& e) { return text(e); }, variant_);
}

const Error* AllocLayoutError::source() const noexcept {
  return std::visit([](const auto& e) -> const Error* { return &e.source; }, variant_);
}

namespace raw_vec {

std::string Error::message() const {
  return std::visit([](const auto& e) { return text(e); }, variant_);
}

const norv::Error* Error::source() const noexcept {
  // A capacity overflow wraps nothing, so the chain ends with null.
  const auto* allocation = std::get_if<Allocation>(&variant_);
  return allocation != nullptr ? &allocation->source : nullptr;
}

void capacity_overflow() { fail("capacity overflow"); }

// Borrows the wording of LayoutErr, so the internal failure reads like the error that callers can
// handle.
void invalid_layout() { fail(LayoutErr{}.message()); }

}  // namespace raw_vec
}  // namespace norv::alloc
