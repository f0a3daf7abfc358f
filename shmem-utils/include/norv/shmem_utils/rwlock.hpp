#pragma once

#include <pthread.h>
#include <unistd.h>

#include <new>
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
// These run while dropping: a failure is recorded and the process aborts.
void unlock_shared(pthread_rwlock_t* lock) noexcept;
void unlock_exclusive(pthread_rwlock_t* lock) noexcept;
void destroy(pthread_rwlock_t* lock) noexcept;
}  // namespace rwlock_ops

template <class T, alloc::Allocator A>
class BoxedRwLock;

// A held shared lock: read access to the value until dropped.
template <class T>
class RwLockReadGuard {
 public:
  ~RwLockReadGuard() { rwlock_ops::unlock_shared(lock_); }
  RwLockReadGuard(const RwLockReadGuard&) = delete;
  RwLockReadGuard& operator=(const RwLockReadGuard&) = delete;

  const T& operator*() const noexcept { return *value_; }
  const T* operator->() const noexcept { return value_; }

 private:
  template <class U, alloc::Allocator A>
  friend class BoxedRwLock;
  RwLockReadGuard(pthread_rwlock_t* lock, const T* value) : lock_(lock), value_(value) {
    rwlock_ops::lock_shared(lock_);
  }

  pthread_rwlock_t* lock_;
  const T* value_;
};

// A held exclusive lock: read and write access to the value until dropped.
template <class T>
class RwLockWriteGuard {
 public:
  ~RwLockWriteGuard() { rwlock_ops::unlock_exclusive(lock_); }
  RwLockWriteGuard(const RwLockWriteGuard&) = delete;
  RwLockWriteGuard& operator=(const RwLockWriteGuard&) = delete;

  T& operator*() const noexcept { return *value_; }
  T* operator->() const noexcept { return value_; }

 private:
  template <class U, alloc::Allocator A>
  friend class BoxedRwLock;
  RwLockWriteGuard(pthread_rwlock_t* lock, T* value) : lock_(lock), value_(value) {
    rwlock_ops::lock_exclusive(lock_);
  }

  pthread_rwlock_t* lock_;
  T* value_;
};

// A value behind a process-shared read-write lock, both in one block of `A`. Processes forked
// after creation use the lock through their inherited copy of the handle; only the creating
// process destroys the lock and gives the block back, so a child dropping its copy is harmless.
// The lock is not recursive: never take the write lock while holding a guard of the same lock.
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

  // Waits while a writer holds the lock.
  RwLockReadGuard<T> read() const { return RwLockReadGuard<T>(&shared_->lock, &shared_->value); }
  // Waits until no reader or writer holds the lock.
  RwLockWriteGuard<T> write() const { return RwLockWriteGuard<T>(&shared_->lock, &shared_->value); }

  pid_t creator_pid() const noexcept { return creator_pid_; }

 private:
  BoxedRwLock(Shared* shared, A alloc, pid_t creator_pid) noexcept
      : shared_(shared), alloc_(std::move(alloc)), creator_pid_(creator_pid) {}

  Shared* shared_;
  A alloc_;
  pid_t creator_pid_;
};

}  // namespace norv::shmem
