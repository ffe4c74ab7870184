// The two hash indexes of a pool's buffers, so that no page operation walks
// the pool:
//   by page  (file serial, block) -> the buffer holding that page
//   by data  data-area address    -> the buffer owning that data area
// Both are bucket arrays of the same power-of-two size whose chains run
// through links in the buffers themselves (PageBuffer::page_next and
// PageBuffer::data_next), so adding or dropping an entry allocates nothing.
//
// Invariants kept here:
// - Every buffer of the pool is on exactly one by-data chain, the one of its
//   data address.
// - A buffer is on a by-page chain exactly while it holds a page
//   (file_serial != 0), the chain of its (file_serial, block); it is entered
//   after those fields are set and dropped before they change.
// - The bucket count is a power of two. Small pools use the arrays inside the
//   index; a pool that grows past them gets arrays of its own, allocated when
//   buffers are added, never on the page path. When that allocation fails the
//   old arrays stay in use: the chains get longer, the answers stay the same.
#ifndef VORNA_ENGINE_PAGECACHE_BUFFER_INDEX_H_
#define VORNA_ENGINE_PAGECACHE_BUFFER_INDEX_H_

#include <cstdint>

struct PageBuffer;

// Buckets inside the index itself: enough for every pool of up to this many
// buffers without an allocation of its own.
constexpr uint32_t PC_INLINE_BUCKETS = 64;

struct BufferIndex {
  PageBuffer** by_page;
  PageBuffer** by_data;
  uint32_t mask;  // bucket count - 1
  PageBuffer* inline_by_page[PC_INLINE_BUCKETS];
  PageBuffer* inline_by_data[PC_INLINE_BUCKETS];
};

// Guarantees: an empty index on its inline buckets.
void bix_init(BufferIndex& ix);
// Releases buckets of its own; the index is empty on its inline buckets again.
void bix_release(BufferIndex& ix);

// Makes room for `buffers` buffers (about one per bucket), re-chaining every
// buffer of the list that starts at `lru` and runs through more_recent. Best
// effort: when the new arrays cannot be had nothing changes.
void bix_reserve(BufferIndex& ix, int32_t buffers, PageBuffer* lru);

// Requires: `b` is not on a by-data chain.
void bix_add_buffer(BufferIndex& ix, PageBuffer* b);
// Requires: `b` is on its by-data chain and not on a by-page chain.
void bix_drop_buffer(BufferIndex& ix, PageBuffer* b);
// bix_buffer_at and bix_find_page, the lookups of the page path, are inline
// in buffer_lookup.h.

// Requires: `b` holds a page (file_serial != 0) and is on no by-page chain.
void bix_add_page(BufferIndex& ix, PageBuffer* b);
// Requires: `b` is on the by-page chain of its current (file_serial, block).
void bix_drop_page(BufferIndex& ix, PageBuffer* b);

#endif  // VORNA_ENGINE_PAGECACHE_BUFFER_INDEX_H_
