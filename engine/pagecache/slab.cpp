// Slabs of page buffers (see slab.h).
#include "engine/pagecache/slab.h"

#include <cstddef>
#include <cstdint>
#include <new>

#include "engine/pagecache/pagecache.h"
#include "platform/dosfs.h"

namespace {

// The start of each slab: the link to the slab before and the number of
// buffers the slab holds; the buffers follow at kSlabHead, which keeps them
// aligned as a buffer's own allocation was.
struct SlabHead {
  void* before;
  int32_t buffers;
};
constexpr size_t kSlabHead = 16;
static_assert(sizeof(SlabHead) <= kSlabHead && kSlabHead % alignof(PageBuffer) == 0);

// Bytes from one buffer to the next in a slab: the header, the data area,
// rounded up so that the next header stays aligned.
size_t stride_of(const PagePool* pool) {
  const size_t raw = sizeof(PageBuffer) + static_cast<size_t>(pool->page_size);
  constexpr size_t align = alignof(PageBuffer);
  return (raw + align - 1) / align * align;
}

// Buffers in the next slab: about as many as the pool holds (so the number
// of slabs grows with the logarithm of the pool), at least a few, no more
// than the budget leaves unless the caller wants more now, and never more
// than PC_SLAB_BYTES' worth (one buffer when a buffer is larger).
int32_t next_slab_buffers(const PagePool* pool, int32_t want, size_t stride) {
  constexpr int32_t kLeast = 8;
  int32_t n = pool->buffer_count < kLeast ? kLeast : pool->buffer_count;
  const int32_t room = pool->budget_buffers - pool->buffer_count;
  if (n > room) n = room;
  if (n < want) n = want;
  // A whole slab, head included, stays within PC_SLAB_BYTES: a slab of large
  // pages (plat_alloc_large) then fills its last one.
  const int32_t most =
      static_cast<int32_t>((static_cast<size_t>(PC_SLAB_BYTES) - kSlabHead) / stride);
  if (n > most) n = most;
  // A slab of large pages gets as many more buffers as fill its last large
  // page, within the budget and PC_SLAB_BYTES.
  const size_t bytes = kSlabHead + static_cast<size_t>(n) * stride;
  if (n > 0 && bytes >= PLAT_LARGE_BLOCK) {
    const size_t whole = (bytes + PLAT_LARGE_BLOCK - 1) / PLAT_LARGE_BLOCK * PLAT_LARGE_BLOCK;
    int32_t filled = static_cast<int32_t>((whole - kSlabHead) / stride);
    if (filled > most) filled = most;
    if (filled > room) filled = room;
    if (filled > n) n = filled;
  }
  return n < 1 ? 1 : n;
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
    uint8_t* mem =
        static_cast<uint8_t*>(plat_alloc_large(kSlabHead + static_cast<size_t>(n) * stride));
    if (mem == nullptr) return nullptr;
    SlabHead* head = new (mem) SlabHead{};
    head->before = s.newest;
    head->buffers = n;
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
  // A spare buffer holds no page, so that a scan of the slabs passes it.
  b->file_serial = 0;
  b->dirty = 0;
  b->more_recent = pool->slabs.spare;
  pool->slabs.spare = b;
}

int32_t pc_slab_dirty_pages(const PagePool* pool, uint32_t serial, PcDirtyPage* out,
                            int32_t room) {
  const PcSlabs& s = pool->slabs;
  const size_t stride = stride_of(pool);
  int32_t found = 0;
  for (void* slab = s.newest; slab != nullptr; slab = static_cast<SlabHead*>(slab)->before) {
    const SlabHead* head = static_cast<const SlabHead*>(slab);
    // Only the newest slab has buffers not carved yet.
    const int32_t carved = slab == s.newest ? head->buffers - s.left : head->buffers;
    const uint8_t* at = static_cast<const uint8_t*>(slab) + kSlabHead;
    for (int32_t i = 0; i < carved; ++i, at += stride) {
      PageBuffer* b = reinterpret_cast<PageBuffer*>(const_cast<uint8_t*>(at));
      if (b->file_serial != serial || b->dirty == 0) continue;
      if (found < room) out[found] = PcDirtyPage{b->block, b};
      ++found;
    }
  }
  return found;
}

void pc_slab_free_all(PagePool* pool) {
  PcSlabs& s = pool->slabs;
  while (s.newest != nullptr) {
    void* before = static_cast<SlabHead*>(s.newest)->before;
    plat_free(s.newest);
    s.newest = before;
  }
  s = PcSlabs{};
}
