// The two hash indexes of a pool's buffers, so that no page operation walks
// the pool:
//   by page  (file serial, block) -> the buffer holding that page
//   by data  data-area address    -> the buffer owning that data area
//
// The page index is an open-addressed table (linear probing) of slots that
// hold the page's name beside its buffer, so that a lookup compares names in
// the table and touches no buffer header but the one it finds: at a pool of
// tens of thousands of buffers, walking chains through the headers cost a
// cache miss per header on every page lookup of a tree descent. The data
// index is a bucket array whose chains run through PageBuffer::data_next.
// Adding or dropping an entry allocates nothing in either.
//
// Invariants kept here:
// - Every buffer of the pool is on exactly one by-data chain, the one of its
//   data address.
// - A buffer is in the page table exactly while it holds a page
//   (file_serial != 0), in one slot keyed by its (file_serial, block); it is
//   entered after those fields are set and dropped before they change.
// - The page table's slot count and the data index's bucket count are powers
//   of two, and the table holds at most half as many pages as it has slots
//   (bix_room), so that every probe ends at an empty slot. A pool never has
//   more buffers than bix_room allows; small pools use the arrays inside the
//   index, and a pool that grows past them gets arrays of its own, allocated
//   when buffers are added, never on the page path. When that allocation
//   fails the old arrays stay in use and the pool grows no further than
//   their room.
#ifndef VORNA_ENGINE_PAGECACHE_BUFFER_INDEX_H_
#define VORNA_ENGINE_PAGECACHE_BUFFER_INDEX_H_

#include <cstdint>

struct PageBuffer;

// One slot of the page table: the page's name (bix_page_key; 0 when the slot
// is empty, as no page holder has file serial 0) and its buffer.
struct PageSlot {
  uint64_t key;
  PageBuffer* buffer;
};

// Slots and buckets inside the index itself: enough for every pool of up to
// PC_INLINE_SLOTS / 2 buffers without an allocation of its own.
constexpr uint32_t PC_INLINE_SLOTS = 64;
constexpr uint32_t PC_INLINE_BUCKETS = 64;

struct BufferIndex {
  PageSlot* pages;
  uint32_t page_mask;  // slot count - 1
  PageBuffer** by_data;
  uint32_t data_mask;  // bucket count - 1
  PageSlot inline_pages[PC_INLINE_SLOTS];
  PageBuffer* inline_by_data[PC_INLINE_BUCKETS];
};

// Guarantees: an empty index on its inline arrays.
void bix_init(BufferIndex& ix);

// Releases arrays of its own; the index is empty on its inline arrays again.
void bix_release(BufferIndex& ix);

// The most buffers a pool may have with the index as it is.
inline int32_t bix_room(const BufferIndex& ix) {
  return static_cast<int32_t>((ix.page_mask + 1u) / 2u);
}

// Makes room for `buffers` buffers, re-entering every buffer of the list that
// starts at `lru` and runs through more_recent (which must be every buffer of
// the pool). Best effort: when the new arrays cannot be had nothing changes,
// and bix_room tells how many buffers the index can serve.
void bix_reserve(BufferIndex& ix, int32_t buffers, PageBuffer* lru);

// Requires: `b` is not on a by-data chain.
void bix_add_buffer(BufferIndex& ix, PageBuffer* b);

// Requires: `b` is on its by-data chain and not in the page table.
void bix_drop_buffer(BufferIndex& ix, PageBuffer* b);

// bix_buffer_at and bix_find_page, the lookups of the page path, are inline
// in buffer_lookup.h.

// Requires: `b` holds a page (file_serial != 0) that is not in the table, and
// the table holds fewer than bix_room pages.
void bix_add_page(BufferIndex& ix, PageBuffer* b);

// Requires: `b` is in the table under its current (file_serial, block).
void bix_drop_page(BufferIndex& ix, PageBuffer* b);

#endif  // VORNA_ENGINE_PAGECACHE_BUFFER_INDEX_H_
