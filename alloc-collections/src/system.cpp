/*
 * Serves layouts from the C heap. Blocks from malloc and posix_memalign both go back through free,
 * so deallocate ignores the layout.
 */
#include "norv/alloc_collections/system.hpp"

#include <algorithm>
#include <cstdlib>

namespace norv::alloc {

HeapCall System::heap_call_for(Layout layout) noexcept {
  if (layout.align <= 16 && layout.align <= layout.size) return {};
  // posix_memalign rejects alignments below the pointer size: with 8-byte pointers, align 4
  // becomes 8.
  return {true, std::max<std::uint64_t>(layout.align, sizeof(void*))};
}

Block System::allocate(Layout layout) noexcept {
  HeapCall call = heap_call_for(layout);
  void* ptr = nullptr;
  if (!call.aligned) {
    ptr = std::malloc(layout.size);
  } else if (::posix_memalign(&ptr, call.alignment, layout.size) != 0) {
    ptr = nullptr;
  }
  if (ptr == nullptr) return {};
  return {ptr, layout.size};
}

void System::deallocate(void* ptr, Layout) noexcept { std::free(ptr); }

}  // namespace norv::alloc
