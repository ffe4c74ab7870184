// Slabs of page buffers (see slab.h).
#include "engine/pagecache/slab.h"

#include <cstddef>
#include <cstdint>

#include "engine/pagecache/pagecache.h"
#include "platform/dosfs.h"

namespace {

// The link to the slab before, at the start of each slab; the buffers follow
// at this offset, which keeps them aligned as a buffer's own allocation was.
constexpr size_t kSlabHead = 16;

// Bytes from one buffer to the next in a slab: the header, the data area,
// rounded up so that the next header stays aligned.
size_t stride_of(const PagePool* pool) {
  const size_t raw = sizeof(PageBuffer) + static_cast<size_t>(pool->page_size);
  constexpr size_t align = alignof(PageBuffer);
  return (raw + align - 1) / align * align;
}

// Buffers in the next slab: about as many as the pool holds (so the number
// of slabs grows with the logarithm of the pool), at least a few, at most
// PC_SLAB_BYTES' worth, no more than the budget leaves, and never fewer than
// the caller wants now.
int32_t next_slab_buffers(const PagePool* pool, int32_t want, size_t stride) {
  constexpr int32_t kLeast = 8;
  int32_t n = pool->buffer_count < kLeast ? kLeast : pool->buffer_count;
  const int32_t most = static_cast<int32_t>(static_cast<size_t>(PC_SLAB_BYTES) / stride);
  if (n > most) n = most;
  const int32_t room = pool->budget_buffers - pool->buffer_count;
  if (n > room) n = room;
  if (n < want) n = want;
  return n;
}

}  // namespace

PageBuffer* pc_slab_take(PagePool* pool, int32_t want) {
  PcSlabs& s = pool->slabs;
  if (s.spare != nullptr) {
    PageBuffer* b = s.spare;
    s.spare = b->more_recent;
    return b;
  }
  const size_t stride = stride_of(pool);
  if (s.left == 0) {
    const int32_t n = next_slab_buffers(pool, want, stride);
    uint8_t* mem = static_cast<uint8_t*>(plat_alloc(kSlabHead + static_cast<size_t>(n) * stride));
    if (mem == nullptr) return nullptr;
    *reinterpret_cast<void**>(mem) = s.newest;
    s.newest = mem;
    s.next = mem + kSlabHead;
    s.left = n;
  }
  PageBuffer* b = reinterpret_cast<PageBuffer*>(s.next);
  s.next += stride;
  --s.left;
  return b;
}

void pc_slab_give_back(PagePool* pool, PageBuffer* b) {
  b->more_recent = pool->slabs.spare;
  pool->slabs.spare = b;
}

void pc_slab_free_all(PagePool* pool) {
  PcSlabs& s = pool->slabs;
  while (s.newest != nullptr) {
    void* before = *static_cast<void**>(s.newest);
    plat_free(s.newest);
    s.newest = before;
  }
  s = PcSlabs{};
}
