#pragma once

// The textbook bounded MPMC queue (Dmitry Vyukov's algorithm, as published: power-of-two
// buffer, one sequence number per cell, enqueue and dequeue positions padded apart, no
// backoff), with its control block and cells taken from an allocator so that it can live in
// a shared arena. The reference the production queue is measured against.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#include "norv/alloc_collections/allocator.hpp"

namespace norv::bench {

template <class T, alloc::Allocator A>
class VyukovQueue {
  struct Cell {
    std::atomic<std::size_t> sequence;
    alignas(T) std::byte data[sizeof(T)];
  };

  static constexpr std::size_t kCacheLine = 64;
  using Pad = std::byte[kCacheLine];

  struct Control {
    Pad pad0;
    Cell* buffer;
    std::size_t mask;
    Pad pad1;
    std::atomic<std::size_t> enqueue_pos;
    Pad pad2;
    std::atomic<std::size_t> dequeue_pos;
    Pad pad3;
  };

 public:
  // `size` is a power of two.
  VyukovQueue(std::size_t size, A alloc) {
    auto* control = static_cast<Control*>(alloc.allocate({sizeof(Control), alignof(Control)}).ptr);
    auto* cells = static_cast<Cell*>(alloc.allocate({size * sizeof(Cell), alignof(Cell)}).ptr);
    if (control == nullptr || cells == nullptr || (size & (size - 1)) != 0) std::abort();
    control_ = ::new (control) Control{};
    control_->buffer = cells;
    control_->mask = size - 1;
    for (std::size_t i = 0; i < size; ++i) {
      ::new (static_cast<void*>(cells + i)) Cell;
      cells[i].sequence.store(i, std::memory_order_relaxed);
    }
    control_->enqueue_pos.store(0, std::memory_order_relaxed);
    control_->dequeue_pos.store(0, std::memory_order_relaxed);
  }

  // false when full; the value stays with the caller.
  bool push(T& value) {
    Cell* cell;
    std::size_t pos = control_->enqueue_pos.load(std::memory_order_relaxed);
    for (;;) {
      cell = &control_->buffer[pos & control_->mask];
      std::size_t seq = cell->sequence.load(std::memory_order_acquire);
      auto dif = static_cast<std::intptr_t>(seq) - static_cast<std::intptr_t>(pos);
      if (dif == 0) {
        if (control_->enqueue_pos.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
      } else if (dif < 0) {
        return false;
      } else {
        pos = control_->enqueue_pos.load(std::memory_order_relaxed);
      }
    }
    ::new (cell->data) T(std::move(value));
    cell->sequence.store(pos + 1, std::memory_order_release);
    return true;
  }

  // false when empty.
  bool pop(T& out) {
    Cell* cell;
    std::size_t pos = control_->dequeue_pos.load(std::memory_order_relaxed);
    for (;;) {
      cell = &control_->buffer[pos & control_->mask];
      std::size_t seq = cell->sequence.load(std::memory_order_acquire);
      auto dif = static_cast<std::intptr_t>(seq) - static_cast<std::intptr_t>(pos + 1);
      if (dif == 0) {
        if (control_->dequeue_pos.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
      } else if (dif < 0) {
        return false;
      } else {
        pos = control_->dequeue_pos.load(std::memory_order_relaxed);
      }
    }
    T* stored = std::launder(reinterpret_cast<T*>(cell->data));
    out = std::move(*stored);
    stored->~T();
    cell->sequence.store(pos + control_->mask + 1, std::memory_order_release);
    return true;
  }

 private:
  Control* control_;
};

}  // namespace norv::bench
