/*
 * Wraps the pthread read-write lock calls so that every nonzero return code is acted on. Setting
 * up and locking report through fail, while unlocking and destroying, which run in destructors,
 * log and abort.
 */
#include "norv/shmem_utils/rwlock.hpp"

#include <cstdlib>
#include <string_view>

#include "norv/core/failure.hpp"
#include "norv/core/log.hpp"
#include "norv/shmem_utils/libc_error.hpp"
#include "norv/shmem_utils/rwlock_attributes.hpp"

namespace norv::shmem::rwlock_ops {

namespace {
// Nobody can be handed this failure, and the lock can no longer be relied upon.
[[noreturn]] void record_and_abort(std::string_view what, int code) {
  // pthread calls return the error number instead of setting errno, so it is passed along as code.
  log::record(log::Level::Error, "shmem_utils::rwlock", "{}{}", what, LibcError(code).message());
  std::abort();
}
}  // namespace

void init(pthread_rwlock_t* lock) {
  RwLockAttributes attributes;
  // Without this flag, using the lock from another process is undefined. The attributes may go
  // once the lock is initialised.
  attributes.set_shared();
  if (int code = ::pthread_rwlock_init(lock, attributes.get()); code != 0) {
    fail("Unable to initialize rwlock: " + LibcError(code).message());
  }
}

// When this fails by throwing, the guard's constructor does not finish, so its destructor does not
// unlock a lock it never got.
void lock_shared(pthread_rwlock_t* lock) {
  if (int code = ::pthread_rwlock_rdlock(lock); code != 0) {
    fail("Unable to lock rwlock with shared read access: " + LibcError(code).message());
  }
}

void lock_exclusive(pthread_rwlock_t* lock) {
  if (int code = ::pthread_rwlock_wrlock(lock); code != 0) {
    fail("Unable to lock rwlock with exclusive write access: " + LibcError(code).message());
  }
}

void unlock_shared(pthread_rwlock_t* lock) noexcept {
  if (int code = ::pthread_rwlock_unlock(lock); code != 0) record_and_abort("Unable to unlock shared read rwlock: ", code);
}

void unlock_exclusive(pthread_rwlock_t* lock) noexcept {
  if (int code = ::pthread_rwlock_unlock(lock); code != 0) {
    record_and_abort("Unable to unlock exclusive write rwlock: ", code);
  }
}

// The lock must be free, with no guard alive in any process.
void destroy(pthread_rwlock_t* lock) noexcept {
  if (int code = ::pthread_rwlock_destroy(lock); code != 0) record_and_abort("Unable to destroy rwlock: ", code);
}

}  // namespace norv::shmem::rwlock_ops
