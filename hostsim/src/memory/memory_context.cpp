// Memory contexts. Every chunk is its own malloc block, so that a use after a reset or a
// delete is a use after free that the sanitizer build catches.
#include "memory/memory.hpp"

#include <cstdlib>
#include <cstring>

#include "elog/raise.hpp"
#include "host/elog.h"

namespace {

constexpr Size max_alloc_size = 0x3fffffff;  // the host's limit for one request
// Both marks are set when a block is made and zeroed just before it is freed; check_context and
// pfree compare them before they trust a pointer.
constexpr unsigned context_magic = 0x4d43544b;
constexpr unsigned chunk_magic = 0x43484e4b;

// The header in front of each payload. The double links let pfree take a chunk out without walking
// the list, and the context pointer leads it to the list head.
struct Chunk {
  Chunk* prev;
  Chunk* next;
  MemoryContextData* context;
  unsigned magic;
  unsigned padding;
};
// On a 64-bit platform three 8-byte pointers and two 4-byte numbers give 32 bytes, so a payload
// starts at a multiple of 16 whenever the malloc block does.
static_assert(sizeof(Chunk) % 16 == 0, "chunk payloads keep malloc's alignment");

}  // namespace

// A node of the context tree: the parent points to its newest child, and the children are linked
// to each other. The name is kept as a pointer, not copied, so its text must outlive the context.
struct MemoryContextData {
  unsigned magic;
  const char* name;
  MemoryContextData* parent;
  MemoryContextData* first_child;
  MemoryContextData* next_sibling;
  MemoryContextData* prev_sibling;
  Chunk* chunks;
};

MemoryContext TopMemoryContext = nullptr;
MemoryContext ErrorContext = nullptr;
MemoryContext CurrentMemoryContext = nullptr;

namespace {

void check_context(MemoryContext context) {
  if (context == nullptr || context->magic != context_magic) {
    hostsim::raise_panic("invalid memory context %p", static_cast<void*>(context));
  }
}

void free_chunks(MemoryContext context) {
  Chunk* chunk = context->chunks;
  while (chunk != nullptr) {
    // Read before the free, since the link lies inside the block that goes away.
    Chunk* next = chunk->next;
    chunk->magic = 0;
    std::free(chunk);
    chunk = next;
  }
  context->chunks = nullptr;
}

void unlink_from_parent(MemoryContext context) {
  // A context without a previous sibling is its parent's first child, so the parent's pointer
  // moves on instead. A root has neither and changes nothing here.
  if (context->prev_sibling != nullptr) {
    context->prev_sibling->next_sibling = context->next_sibling;
  } else if (context->parent != nullptr) {
    context->parent->first_child = context->next_sibling;
  }
  if (context->next_sibling != nullptr) context->next_sibling->prev_sibling = context->prev_sibling;
}

// The loop ends because MemoryContextDelete unlinks the child, which moves first_child on to the
// next one.
void delete_children(MemoryContext context) {
  while (context->first_child != nullptr) MemoryContextDelete(context->first_child);
}

void* allocate(MemoryContext context, Size size, bool zero) {
  check_context(context);
  // Checked before the header size is added, so the sum below cannot wrap around. A size of 0
  // passes and gives a chunk of its own that pfree accepts.
  if (size > max_alloc_size) {
    hostsim::raise_error(ERRCODE_INTERNAL_ERROR, "invalid memory alloc request size %zu", size);
  }
  auto* chunk = static_cast<Chunk*>(std::malloc(sizeof(Chunk) + size));
  if (chunk == nullptr) {
    hostsim::raise_out_of_memory(size, context->name);
  }
  chunk->prev = nullptr;
  chunk->next = context->chunks;
  chunk->context = context;
  chunk->magic = chunk_magic;
  if (context->chunks != nullptr) context->chunks->prev = chunk;
  context->chunks = chunk;
  // One header further on is the caller's memory; pfree steps back by the same amount.
  void* payload = chunk + 1;
  if (zero) std::memset(payload, 0, size);
  return payload;
}

}  // namespace

namespace hostsim {

// Must run before the first palloc: until then CurrentMemoryContext is null and check_context
// panics.
void init_top_memory_context() {
  TopMemoryContext = AllocSetContextCreateInternal(nullptr, "TopMemoryContext", ALLOCSET_DEFAULT_SIZES);
  ErrorContext = AllocSetContextCreateInternal(TopMemoryContext, "ErrorContext", ALLOCSET_DEFAULT_SIZES);
  CurrentMemoryContext = TopMemoryContext;
}

const char* memory_context_name(MemoryContext context) {
  check_context(context);
  return context->name;
}

MemoryContext memory_context_parent(MemoryContext context) {
  check_context(context);
  return context->parent;
}

std::size_t memory_context_chunk_count(MemoryContext context) {
  check_context(context);
  std::size_t count = 0;
  for (const Chunk* chunk = context->chunks; chunk != nullptr; chunk = chunk->next) ++count;
  return count;
}

}  // namespace hostsim

// The three block sizes are ignored, as each chunk is a malloc block of its own. calloc leaves the
// links null, so only those that differ are set.
MemoryContext AllocSetContextCreateInternal(MemoryContext parent, const char* name, Size, Size, Size) {
  if (parent != nullptr) check_context(parent);
  auto* context = static_cast<MemoryContextData*>(std::calloc(1, sizeof(MemoryContextData)));
  if (context == nullptr) hostsim::raise_out_of_memory(sizeof(MemoryContextData), name);
  context->magic = context_magic;
  context->name = name;
  context->parent = parent;
  if (parent != nullptr) {
    context->next_sibling = parent->first_child;
    if (parent->first_child != nullptr) parent->first_child->prev_sibling = context;
    parent->first_child = context;
  }
  return context;
}

void* MemoryContextAlloc(MemoryContext context, Size size) { return allocate(context, size, false); }

void* MemoryContextAllocZero(MemoryContext context, Size size) { return allocate(context, size, true); }

void* palloc(Size size) { return allocate(CurrentMemoryContext, size, false); }

void* palloc0(Size size) { return allocate(CurrentMemoryContext, size, true); }

// Works whatever context is current, because the chunk itself names its owner.
void pfree(void* pointer) {
  if (pointer == nullptr) hostsim::raise_panic("pfree of a null pointer");
  Chunk* chunk = static_cast<Chunk*>(pointer) - 1;
  if (chunk->magic != chunk_magic) hostsim::raise_panic("pfree of a pointer that palloc did not give: %p", pointer);
  MemoryContext context = chunk->context;
  if (chunk->prev != nullptr) {
    chunk->prev->next = chunk->next;
  } else {
    context->chunks = chunk->next;
  }
  if (chunk->next != nullptr) chunk->next->prev = chunk->prev;
  chunk->magic = 0;
  std::free(chunk);
}

// The context itself stays usable and keeps its place in the tree, but its child contexts are
// gone, not just emptied.
void MemoryContextReset(MemoryContext context) {
  check_context(context);
  delete_children(context);
  free_chunks(context);
}

void MemoryContextDelete(MemoryContext context) {
  check_context(context);
  if (context == TopMemoryContext) hostsim::raise_panic("TopMemoryContext cannot be deleted");
  // Children go first, while their parent pointer is still valid. CurrentMemoryContext is not
  // adjusted, so a caller must switch away from a context before deleting it.
  delete_children(context);
  free_chunks(context);
  unlink_from_parent(context);
  context->magic = 0;
  std::free(context);
}
