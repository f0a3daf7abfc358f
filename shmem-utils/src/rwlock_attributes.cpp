/*
 * Ties pthread lock attributes to an object's lifetime, so they are destroyed even when setting up
 * a lock fails halfway.
 */
#include "norv/shmem_utils/rwlock_attributes.hpp"

#include <cstdlib>

#include "norv/core/failure.hpp"
#include "norv/core/log.hpp"
#include "norv/shmem_utils/libc_error.hpp"

namespace norv::shmem {

RwLockAttributes::RwLockAttributes() {
  if (int code = ::pthread_rwlockattr_init(&attributes_); code != 0) {
    // An exception from here skips the destructor, so attributes that were never initialised are
    // not destroyed.
    fail("Unable to initialize rwlock attributes: " + LibcError(code).message());
  }
}

RwLockAttributes::~RwLockAttributes() {
  if (int code = ::pthread_rwlockattr_destroy(&attributes_); code != 0) {
    // Raised while dropping, with nobody to hand it to.
    log::record(log::Level::Error, "shmem_utils::rwlock::attributes", "Unable to destroy rwlock attribute: {}",
                LibcError(code).message());
    // A destructor cannot throw, so the process ends once the reason is logged.
    std::abort();
  }
}

RwLockAttributes& RwLockAttributes::set_shared() {
  // On failure the owner's unwinding destroys the attributes.
  if (int code = ::pthread_rwlockattr_setpshared(&attributes_, PTHREAD_PROCESS_SHARED); code != 0) {
    fail("Unable to set PTHREAD_PROCESS_SHARED flag on rwlock: " + LibcError(code).message());
  }
  // Returning the object allows calls to be chained.
  return *this;
}

}  // namespace norv::shmem
