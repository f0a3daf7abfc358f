#pragma once

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

#include "norv/alloc_collections/allocator.hpp"
#include "norv/core/result.hpp"

namespace norv::shmem {

namespace rwlock_ops {
// Initialises a process-shared lock; an internal failure when the platform refuses.
void init(pthread_rwlock_t* lock);
void lock_shared(pthread_rwlock_t* lock);
void lock_exclusive(pthread_rwlock_t* lock);
// False when the lock could not be taken within `limit`; other refusals are internal failures.
bool lock_shared_for(pthread_rwlock_t* lock, std::chrono::nanoseconds limit);
bool lock_exclusive_for(pthread_rwlock_t* lock, std::chrono::nanoseconds limit);
// These run while dropping: a failure is recorded and the process aborts.
void unlock_shared(pthread_rwlock_t* lock) noexcept;
void unlock_exclusive(pthread_rwlock_t* lock) noexcept;
void destroy(pthread_rwlock_t* lock) noexcept;
}  // namespace rwlock_ops

template <class T, alloc::Allocator A>
class BoxedRwLock;

// A held shared lock: read access to the value until dropped. Moving it moves the hold.
template <class T>
class RwLockReadGuard {
 public:
  ~RwLockReadGuard() {
    if (lock_ != nullptr) rwlock_ops::unlock_shared(lock_);
  }
  RwLockReadGuard(RwLockReadGuard&& other) noexcept
      : lock_(std::exchange(other.lock_, nullptr)), value_(other.value_) {}
  RwLockReadGuard& operator=(RwLockReadGuard&&) = delete;
  RwLockReadGuard(const RwLockReadGuard&) = delete;
  RwLockReadGuard& operator=(const RwLockReadGuard&) = delete;

  const T& operator*() const noexcept { return *value_; }
  const T* operator->() const noexcept { return value_; }

 private:
  template <class U, alloc::Allocator A>
  friend class BoxedRwLock;
  // Takes over a lock already held in shared mode.
  RwLockReadGuard(pthread_rwlock_t* lock, const T* value) noexcept : lock_(lock), value_(value) {}

  pthread_rwlock_t* lock_;
  const T* value_;
};

// A held exclusive lock: read and write access to the value until dropped. Moving it moves
// the hold.
template <class T>
class RwLockWriteGuard {
 public:
  ~RwLockWriteGuard() {
    if (lock_ != nullptr) rwlock_ops::unlock_exclusive(lock_);
  }
  RwLockWriteGuard(RwLockWriteGuard&& other) noexcept
      : lock_(std::exchange(other.lock_, nullptr)), value_(other.value_) {}
  RwLockWriteGuard& operator=(RwLockWriteGuard&&) = delete;
  RwLockWriteGuard(const RwLockWriteGuard&) = delete;
  RwLockWriteGuard& operator=(const RwLockWriteGuard&) = delete;

  T& operator*() const noexcept { return *value_; }
  T* operator->() const noexcept { return value_; }

 private:
  template <class U, alloc::Allocator A>
  friend class BoxedRwLock;
  // Takes over a lock already held in exclusive mode.
  RwLockWriteGuard(pthread_rwlock_t* lock, T* value) noexcept : lock_(lock), value_(value) {}

  pthread_rwlock_t* lock_;
  T* value_;
};

// A value behind a process-shared read-write lock, both in one block of `A`. Processes forked
// after creation use the lock through their inherited copy of the handle; only the creating
// process destroys the lock and gives the block back, so a child dropping its copy is harmless.
// The lock is not recursive: never take the write lock while holding a guard of the same lock.
//
// The platform lock has no recovery for a holder that died: a process killed while holding it
// would block every other one for good. Processes that must stay responsive take it with
// try_read_for / try_write_for (norv::shared_wait_limit() is the usual bound) and give up that
// one action when the wait runs out; the host's crash restart then calls reinitialize().
template <class T, alloc::Allocator A>
class BoxedRwLock {
  // The value is read by other processes: it must not own anything outside the block.
  static_assert(std::is_trivially_copyable_v<T>);

  struct Shared {
    pthread_rwlock_t lock;
    T value;
  };
  static constexpr alloc::Layout kLayout{sizeof(Shared), alignof(Shared)};

 public:
  static Result<BoxedRwLock, alloc::AllocError> create(T value, A alloc) {
    alloc::Block block = alloc.allocate(kLayout);
    if (!block) return err(alloc::AllocError{});
    auto* shared = static_cast<Shared*>(block.ptr);
    try {
      rwlock_ops::init(&shared->lock);
    } catch (...) {
      alloc.deallocate(block.ptr, kLayout);
      throw;
    }
    ::new (&shared->value) T(std::move(value));
    return BoxedRwLock(shared, std::move(alloc), ::getpid());
  }

  BoxedRwLock(BoxedRwLock&& other) noexcept
      : shared_(std::exchange(other.shared_, nullptr)), alloc_(other.alloc_), creator_pid_(other.creator_pid_) {}
  BoxedRwLock& operator=(BoxedRwLock&&) = delete;
  BoxedRwLock(const BoxedRwLock&) = delete;
  BoxedRwLock& operator=(const BoxedRwLock&) = delete;

  ~BoxedRwLock() {
    if (shared_ == nullptr || ::getpid() != creator_pid_) return;
    rwlock_ops::destroy(&shared_->lock);
    alloc_.deallocate(shared_, kLayout);
  }

  // Waits while a writer holds the lock, without bound.
  RwLockReadGuard<T> read() const {
    rwlock_ops::lock_shared(&shared_->lock);
    return RwLockReadGuard<T>(&shared_->lock, &shared_->value);
  }
  // Waits until no reader or writer holds the lock, without bound.
  RwLockWriteGuard<T> write() const {
    rwlock_ops::lock_exclusive(&shared_->lock);
    return RwLockWriteGuard<T>(&shared_->lock, &shared_->value);
  }

  // As read() and write(), but nothing when the lock was not free within `limit`
  // (CLOCK_MONOTONIC). A lock that is free at once is taken without a system call.
  std::optional<RwLockReadGuard<T>> try_read_for(std::chrono::nanoseconds limit) const {
    if (!rwlock_ops::lock_shared_for(&shared_->lock, limit)) return std::nullopt;
    return RwLockReadGuard<T>(&shared_->lock, &shared_->value);
  }
  std::optional<RwLockWriteGuard<T>> try_write_for(std::chrono::nanoseconds limit) const {
    if (!rwlock_ops::lock_exclusive_for(&shared_->lock, limit)) return std::nullopt;
    return RwLockWriteGuard<T>(&shared_->lock, &shared_->value);
  }

  // A fresh lock object initialised in place over the old one, which is abandoned as it is
  // (a dead holder's lock cannot be destroyed), and `value` written. Only while no other
  // process can hold the lock: after a crash, in the parent, before it forks again.
  void reinitialize(T value) const {
    rwlock_ops::init(&shared_->lock);
    ::new (&shared_->value) T(std::move(value));
  }

  pid_t creator_pid() const noexcept { return creator_pid_; }

 private:
  BoxedRwLock(Shared* shared, A alloc, pid_t creator_pid) noexcept
      : shared_(shared), alloc_(std::move(alloc)), creator_pid_(creator_pid) {}

  Shared* shared_;
  A alloc_;
  pid_t creator_pid_;
};

}  // namespace norv::shmem
