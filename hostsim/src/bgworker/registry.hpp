// Background workers registered while the parent loads its preload libraries.
#pragma once

#include <span>

#include "host/bgworker.h"

namespace hostsim {

std::span<const BackgroundWorker> registered_workers();

// The signal mask a worker starts with, until BackgroundWorkerUnblockSignals.
void block_worker_signals();

}  // namespace hostsim
