/*
 * Holds page-aligned memory whose first size() bytes start as the marker, so a later scan shows
 * whether any of them now differs.
 */
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace norv::buddy::testing {

// A page-aligned heap region, filled with a marker so that untouched bytes can be recognised.
class Region {
 public:
  static constexpr std::uint8_t kMarker = 0xAB;

  explicit Region(std::uint64_t size) : size_(size), bytes_(static_cast<std::uint8_t*>(std::aligned_alloc(4096, round(size)))) {
    std::memset(bytes_, kMarker, size);
  }
  ~Region() { std::free(bytes_); }
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;

  std::uint8_t* begin() const { return bytes_; }
  std::uint64_t size() const { return size_; }

  bool untouched() const {
    for (std::uint64_t i = 0; i < size_; ++i) {
      if (bytes_[i] != kMarker) return false;
    }
    return true;
  }

 private:
  // aligned_alloc expects a multiple of the alignment: 4096 stays 4096, 4097 becomes 8192. The
  // bytes added here are neither marked nor scanned.
  static std::uint64_t round(std::uint64_t size) { return (size + 4095) / 4096 * 4096; }

  std::uint64_t size_;
  std::uint8_t* bytes_;
};

}  // namespace norv::buddy::testing
