// The host side of memory contexts, beyond what modules see.
#pragma once

#include <cstddef>

#include "host/memory.h"

namespace hostsim {

// Creates TopMemoryContext and makes it current; once per process that serves.
void init_top_memory_context();

const char* memory_context_name(MemoryContext context);
MemoryContext memory_context_parent(MemoryContext context);
// The chunks allocated in the context itself and not freed yet, for tests that count frees.
std::size_t memory_context_chunk_count(MemoryContext context);

}  // namespace hostsim
