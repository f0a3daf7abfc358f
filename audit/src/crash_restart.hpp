#pragma once

// The host's initialisation of shared memory: once at start, and again after every crash of a
// child, in the parent, once every other server process is gone and before any is forked anew.
namespace norv::audit {

// Installed in shmem_startup_hook. At start it only calls the saved hook: start-up has just
// created the shared state. After a crash it first makes the queue, its arena and the filter
// usable again, since a process killed inside them may have left a lock held or a slot
// half-finished, and every other process waits on those only for a bound.
void shared_memory_startup_hook();

}  // namespace norv::audit
