#include "norv/host_bindings/detoasted.hpp"

#include "host/memory.h"

namespace norv::bindings {

// pfree never raises, so a destructor may call it.
void PFreeOnDrop::Release::operator()(void* block) const noexcept { pfree(block); }

}  // namespace norv::bindings
