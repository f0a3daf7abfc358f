/*
 * Gets whole regions from the operating system and gives them back, with a log record for each
 * outcome. Neither method can throw, so a failed mapping is a null block and a failed unmapping is
 * only logged.
 */
#include "norv/shmem_utils/memmap.hpp"

#include <sys/mman.h>

#include <cerrno>
#include <cstdint>

#include "norv/core/error.hpp"
#include "norv/core/log.hpp"

namespace norv::shmem {

namespace {
constexpr std::string_view kTarget = "shmem_utils::memmap";
}  // namespace

alloc::Block MemmapAlloc::allocate_block(alloc::Layout layout) noexcept {
  // MAP_SHARED makes writes visible across forked processes; an anonymous mapping has no file,
  // hence the descriptor -1.
  void* ptr = ::mmap(nullptr, layout.size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (ptr == MAP_FAILED) {
    log::record(log::Level::Error, kTarget, "mmap error: {}", SystemError(errno).message());
    return {};
  }
  // A null block means failure to callers, so address zero cannot be handed out as a success.
  if (ptr == nullptr) {
    log::record(log::Level::Error, kTarget, "mmap returned null pointer");
    return {};
  }
  // Mappings are page-aligned; only alignments above the page size can be missed.
  if (reinterpret_cast<std::uintptr_t>(ptr) % layout.align != 0) {
    log::record(log::Level::Error, kTarget, "Mmap returned unsuitably aligned memory at {}, requested layout {}",
                ptr, layout);
    ::munmap(ptr, layout.size);
    return {};
  }
  log::record(log::Level::Trace, kTarget, "Mapped memory region at {} with layout {}", ptr, layout);
  return {ptr, layout.size};
}

void MemmapAlloc::deallocate_block(void* ptr, alloc::Layout layout) noexcept {
  // The layout must carry the size that was mapped; a smaller one could leave the tail mapped.
  if (::munmap(ptr, layout.size) == 0) {
    log::record(log::Level::Trace, kTarget, "Unmapped memory region at {} with layout {}", ptr, layout);
  } else {
    log::record(log::Level::Error, kTarget, "munmap at {}, layout {} failed: {}", ptr, layout,
                SystemError(errno).message());
  }
}

}  // namespace norv::shmem
