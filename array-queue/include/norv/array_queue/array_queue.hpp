#pragma once

// A bounded multi-producer multi-consumer queue whose counters and slots live in memory that
// forked processes share at the same address.
//
// Invariant: head and tail are positions (laps * lap + index). A slot at index i is empty and
// ready for the producer holding tail t (index i) when its stamp is t; the producer stores t + 1,
// which makes it full for the consumer holding head t; that consumer stores t + lap, which makes
// it empty for the producer of the next lap. The stamp's release store after writing (or moving
// out) the element and the acquire load before touching it hand the element over.
//
// A process that dies between moving a counter and storing the slot's stamp leaves that slot
// half-finished for good. Waits on such a slot are bounded by norv::shared_wait_limit() (see
// Backoff): the push or pop then gives up with `stalled` set, so that no process (the worker
// waiting for SIGTERM, a backend in its hook) hangs on a dead one; the host's crash restart
// that follows re-creates the queue.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "norv/alloc_collections/allocator.hpp"
#include "norv/alloc_collections/raw_vec.hpp"
#include "norv/array_queue/backoff.hpp"
#include "norv/array_queue/header.hpp"
#include "norv/core/result.hpp"

namespace norv::queue {

// The queue was full, or (stalled) the slot to fill stayed half-finished by another process
// for the whole wait limit; either way the element comes back to the caller.
template <class T>
struct PushError {
  T element;
  bool stalled = false;
};

// The queue was empty, or (stalled) the next slot stayed half-finished by another process for
// the whole wait limit; no element can be taken until the queue is re-created.
struct PopError {
  bool stalled = false;
};

// Tests read counters and stamps through this; it is defined only by them.
struct ArrayQueueTestView;

template <class T, alloc::Allocator CountersAlloc, alloc::Allocator SlotsAlloc>
class ArrayQueue {
  // A push must finish writing the slot it claimed, or the slot would stay claimed forever.
  static_assert(std::is_nothrow_move_constructible_v<T>);

  // Other processes see these atomics through the shared mapping: they must not hide a lock.
  static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

  // Producers move tail and consumers head by compare-and-swap: on one line, every claim of
  // one side would take the line away from the other. Each counter gets two lines, as the
  // processor fetches lines in adjacent pairs.
  static constexpr std::size_t kCounterSpacing = 128;
  struct Counters {
    alignas(kCounterSpacing) std::atomic<std::uint64_t> head;
    alignas(kCounterSpacing) std::atomic<std::uint64_t> tail;
  };
  static constexpr alloc::Layout kCountersLayout{sizeof(Counters), alignof(Counters)};
  // Every process finds head and tail at these offsets of the counters block; the block still
  // fits in one minimal block of the queue arena.
  static_assert(sizeof(Counters) == 2 * kCounterSpacing && alignof(Counters) == kCounterSpacing);
  static_assert(offsetof(Counters, head) == 0 && offsetof(Counters, tail) == kCounterSpacing);

  // Neighbouring producers fill neighbouring slots: whole lines per slot keep them apart.
  static constexpr std::size_t kCacheLine = 64;
  struct alignas(kCacheLine) Slot {
    std::atomic<std::uint64_t> stamp;
    alignas(T) std::byte element[sizeof(T)];

    T* get() noexcept { return std::launder(reinterpret_cast<T*>(element)); }
  };
  static_assert(alignof(Slot) >= kCacheLine && sizeof(Slot) % kCacheLine == 0);
  static_assert(offsetof(Slot, stamp) == 0);

 public:
  // Both blocks come from their allocators; on failure nothing stays allocated.
  static Result<ArrayQueue, alloc::raw_vec::Error> create(std::uint64_t capacity, CountersAlloc counters_alloc,
                                                          SlotsAlloc slots_alloc) {
    check(capacity != 0, "capacity must be non-zero");
    Header header(capacity);
    alloc::Layout slots_layout = slots_layout_for(capacity);

    alloc::Block counters = counters_alloc.allocate(kCountersLayout);
    if (!counters) return err(alloc::raw_vec::Error::allocator_error());
    alloc::Block slots = slots_alloc.allocate(slots_layout);
    if (!slots) {
      counters_alloc.deallocate(counters.ptr, kCountersLayout);
      return err(alloc::raw_vec::Error::allocator_error());
    }
    return ArrayQueue(header, static_cast<Counters*>(counters.ptr), std::move(counters_alloc),
                      static_cast<Slot*>(slots.ptr), std::move(slots_alloc));
  }

  ArrayQueue(ArrayQueue&& other) noexcept
      : header_(other.header_),
        counters_(std::exchange(other.counters_, nullptr)),
        counters_alloc_(other.counters_alloc_),
        slots_(std::exchange(other.slots_, nullptr)),
        slots_alloc_(other.slots_alloc_) {}
  ArrayQueue& operator=(ArrayQueue&&) = delete;
  ArrayQueue(const ArrayQueue&) = delete;
  ArrayQueue& operator=(const ArrayQueue&) = delete;

  ~ArrayQueue() {
    if (counters_ == nullptr) return;
    drop_elements();
    slots_alloc_.deallocate(slots_, slots_layout_for(header_.capacity));
    counters_alloc_.deallocate(counters_, kCountersLayout);
  }

  const Header& header() const noexcept { return header_; }

  // The elements between head and tail, read as a consistent pair; slots claimed but not yet
  // finished count too.
  std::uint64_t size() const noexcept {
    auto [head, tail] = counters_pair();
    return count_between(head, tail);
  }

  // Forgets both blocks without touching them and without dropping the elements: for after the
  // arena under the queue was re-initialised, when the blocks and whatever the elements owned
  // are no longer this queue's. The destructor then does nothing; nothing else may be called.
  void abandon() noexcept {
    counters_ = nullptr;
    slots_ = nullptr;
  }

  // Never waits for a consumer: a full queue hands the element back at once.
  Result<void, PushError<T>> push(T value) {
    Backoff backoff;
    std::uint64_t tail = counters_->tail.load(std::memory_order_relaxed);
    for (;;) {
      Slot& slot = slots_[header_.index_of(tail)];
      std::uint64_t stamp = slot.stamp.load(std::memory_order_acquire);
      if (stamp == tail) {
        // Empty for this lap: claim it by moving the tail past it, then fill it.
        if (counters_->tail.compare_exchange_weak(tail, header_.next(tail), std::memory_order_seq_cst,
                                                  std::memory_order_relaxed)) {
          ::new (slot.element) T(std::move(value));
          slot.stamp.store(tail + 1, std::memory_order_release);
          return {};
        }
        // Another producer claimed it; tail now holds the position it moved to.
        backoff.spin();
      } else if (stamp + header_.lap == tail + 1) {
        // Still full from the previous lap: the queue is full unless head has moved meanwhile.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        std::uint64_t head = counters_->head.load(std::memory_order_relaxed);
        if (head + header_.lap == tail) return err(PushError<T>{std::move(value)});
        // A consumer has moved head past this slot and not yet emptied it.
        if (!backoff.spin_on(tail)) return err(PushError<T>{std::move(value), true});
        tail = counters_->tail.load(std::memory_order_relaxed);
      } else {
        // A producer or consumer is half-way through this slot.
        if (!backoff.snooze_on(tail)) return err(PushError<T>{std::move(value), true});
        tail = counters_->tail.load(std::memory_order_relaxed);
      }
    }
  }

  // Never waits for a producer: an empty queue is reported at once.
  Result<T, PopError> pop() {
    Backoff backoff;
    std::uint64_t head = counters_->head.load(std::memory_order_relaxed);
    for (;;) {
      Slot& slot = slots_[header_.index_of(head)];
      std::uint64_t stamp = slot.stamp.load(std::memory_order_acquire);
      if (stamp == head + 1) {
        // Full for this lap: claim it by moving the head past it, then empty it for the next lap.
        if (counters_->head.compare_exchange_weak(head, header_.next(head), std::memory_order_seq_cst,
                                                  std::memory_order_relaxed)) {
          T value(std::move(*slot.get()));
          slot.get()->~T();
          slot.stamp.store(head + header_.lap, std::memory_order_release);
          return value;
        }
        // Another consumer claimed it; head now holds the position it moved to.
        backoff.spin();
      } else if (stamp == head) {
        // Not yet filled in this lap: the queue is empty unless tail has moved meanwhile.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        std::uint64_t tail = counters_->tail.load(std::memory_order_relaxed);
        if (tail == head) return err(PopError{});
        // A producer has moved tail past this slot and not yet filled it.
        if (!backoff.spin_on(head)) return err(PopError{true});
        head = counters_->head.load(std::memory_order_relaxed);
      } else {
        // A producer or consumer is half-way through this slot.
        if (!backoff.snooze_on(head)) return err(PopError{true});
        head = counters_->head.load(std::memory_order_relaxed);
      }
    }
  }

 private:
  friend struct ArrayQueueTestView;

  ArrayQueue(Header header, Counters* counters, CountersAlloc counters_alloc, Slot* slots, SlotsAlloc slots_alloc)
      : header_(header),
        counters_(counters),
        counters_alloc_(std::move(counters_alloc)),
        slots_(slots),
        slots_alloc_(std::move(slots_alloc)) {
    ::new (counters_) Counters{{0}, {0}};
    for (std::uint64_t i = 0; i < header_.capacity; ++i) {
      ::new (static_cast<void*>(slots_ + i)) Slot;
      slots_[i].stamp.store(i, std::memory_order_relaxed);
    }
  }

  static alloc::Layout slots_layout_for(std::uint64_t capacity) {
    if (capacity > UINT64_MAX / sizeof(Slot)) alloc::raw_vec::capacity_overflow();
    alloc::Layout layout{capacity * sizeof(Slot), alignof(Slot)};
    if (!layout.is_valid()) alloc::raw_vec::invalid_layout();
    return layout;
  }

  // Head and tail as they were at one instant: tail read again until it did not move.
  std::pair<std::uint64_t, std::uint64_t> counters_pair() const noexcept {
    std::uint64_t head, tail;
    do {
      tail = counters_->tail.load();
      head = counters_->head.load();
    } while (counters_->tail.load() != tail);
    return {head, tail};
  }

  std::uint64_t count_between(std::uint64_t head, std::uint64_t tail) const noexcept {
    std::uint64_t hi = header_.index_of(head);
    std::uint64_t ti = header_.index_of(tail);
    return hi < ti ? ti - hi : hi > ti ? header_.capacity - hi + ti : tail == head ? 0 : header_.capacity;
  }

  // The elements between head and tail, read as a consistent pair, dropped in slot order.
  void drop_elements() noexcept {
    auto [head, tail] = counters_pair();
    std::uint64_t hi = header_.index_of(head);
    std::uint64_t count = count_between(head, tail);
    for (std::uint64_t k = 0; k < count; ++k) {
      std::uint64_t index = hi + k < header_.capacity ? hi + k : hi + k - header_.capacity;
      slots_[index].get()->~T();
    }
  }

  Header header_;
  Counters* counters_;
  CountersAlloc counters_alloc_;
  Slot* slots_;
  SlotsAlloc slots_alloc_;
};

}  // namespace norv::queue
