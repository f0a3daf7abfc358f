#pragma once

#include <pthread.h>

namespace norv::shmem {

// Owned read-write lock attributes: initialised on creation, destroyed when dropped.
class RwLockAttributes {
 public:
  RwLockAttributes();
  ~RwLockAttributes();
  RwLockAttributes(const RwLockAttributes&) = delete;
  RwLockAttributes& operator=(const RwLockAttributes&) = delete;

  // Lets the lock be used by every process that maps it.
  RwLockAttributes& set_shared();

  const pthread_rwlockattr_t* get() const noexcept { return &attributes_; }

 private:
  pthread_rwlockattr_t attributes_;
};

}  // namespace norv::shmem
