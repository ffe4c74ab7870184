// The memory of a pool's buffers: slabs of many buffers each, carved one
// buffer at a time, so that making a buffer costs no allocation of its own and
// a pool's buffers lie side by side rather than spread over the heap. A slab
// of PLAT_LARGE_BLOCK bytes or more comes from plat_alloc_large (large pages
// where the host has them) and holds as many buffers as fill its last one.
//
// Invariants kept here:
// - Every buffer a pool has ever had lies in one of its slabs; the slabs are
//   freed only all together (pc_slab_free_all), when the pool goes.
// - A buffer given back (pc_slab_give_back) waits on the spare list and is
//   handed out again before any new one is carved.
// - A slab holds `left` uncarved buffers from `next`; none after them.
#ifndef VORNA_ENGINE_PAGECACHE_SLAB_H_
#define VORNA_ENGINE_PAGECACHE_SLAB_H_

#include <cstdint>

struct PageBuffer;
struct PagePool;

struct PcSlabs {
  void* newest;         // the newest slab; each slab begins with a link to the one before
  uint8_t* next;        // the next uncarved buffer of the newest slab
  int32_t left;         // uncarved buffers from `next`
  PageBuffer* spare;    // buffers given back, linked through more_recent
};

// The most bytes of one slab. A pool grows by slabs of about its own size
// (at least a few buffers) up to this, never past its budget; a call that
// asks for more buffers at once takes several slabs.
constexpr int32_t PC_SLAB_BYTES = 4 * 1024 * 1024;

// Requires: `pool` is live; `want` > 0 is the number of buffers the caller
// still means to make at once (a new slab holds that many when they fit in
// PC_SLAB_BYTES). Guarantees: the memory of one buffer (header and data area of
// the pool's page size), or null when a new slab could not be allocated. The
// bytes are not initialised.
PageBuffer* pc_slab_take(PagePool* pool, int32_t want);

// Requires: `b` came from pc_slab_take of `pool` and is on none of its lists
// or chains any more.
void pc_slab_give_back(PagePool* pool, PageBuffer* b);

// A dirty page found by pc_slab_dirty_pages: its block beside its buffer, so
// that sorting by block reads no buffer.
struct PcDirtyPage {
  int32_t block;
  PageBuffer* buffer;
};

// Requires: `pool` is live. Scans every buffer carved from the pool's slabs
// in address order (one pass through memory, not a walk of the LRU list)
// and stores up to `room` of the dirty pages of the file with `serial` in
// `out` (which may be null when `room` is 0). Guarantees: the number of such
// pages in all.
int32_t pc_slab_dirty_pages(const PagePool* pool, uint32_t serial, PcDirtyPage* out,
                            int32_t room);

// Frees every slab of `pool`; its buffers are gone. Requires: no buffer of
// the pool is used after this.
void pc_slab_free_all(PagePool* pool);

#endif  // VORNA_ENGINE_PAGECACHE_SLAB_H_
