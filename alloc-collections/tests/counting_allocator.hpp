/*
 * Passes requests on to the C heap and logs their layouts. Copies share one log through a shared
 * pointer, so a test steers and inspects the copy inside a vector through its own.
 */
#pragma once

#include <memory>
#include <vector>

#include "norv/alloc_collections/system.hpp"

namespace norv::alloc::testing {

// The C heap, recording every call, refusing allocations while `refuse` is set.
class CountingAllocator {
 public:
  struct Log {
    bool refuse = false;
    std::vector<Layout> allocated;
    std::vector<Layout> deallocated;
  };

  CountingAllocator() : log_(std::make_shared<Log>()) {}

  Log& log() const { return *log_; }

  Block allocate_block(Layout layout) noexcept {
    // A refused request is not logged, so `allocated` lists only what was passed to the heap.
    if (log_->refuse) return {};
    log_->allocated.push_back(layout);
    return System{}.allocate_block(layout);
  }
  void deallocate_block(void* ptr, Layout layout) noexcept {
    log_->deallocated.push_back(layout);
    System{}.deallocate_block(ptr, layout);
  }

 private:
  std::shared_ptr<Log> log_;
};

static_assert(AllocatorBridge<CountingAllocator>);

}  // namespace norv::alloc::testing
