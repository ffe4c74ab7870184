// The lookups of a BufferIndex (see buffer_index.h), inline for the page
// path of the page cache: they need the whole PageBuffer, which
// buffer_index.h leaves incomplete. pagecache.h includes this header right
// after its structures, for its inline hit path; other sources include
// pagecache.h.
//
// pagecache.h comes first, outside the guard: when a source includes this
// header directly, pagecache.h brings the lookups in where its hit path
// needs them, and the rest of this file is then skipped.
#include "engine/pagecache/pagecache.h"

#ifndef VORNA_ENGINE_PAGECACHE_BUFFER_LOOKUP_H_
#define VORNA_ENGINE_PAGECACHE_BUFFER_LOOKUP_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/pagecache/buffer_index.h"

// Fibonacci hashing: the product's high bits spread keys that differ in
// their low bits (neighbouring blocks, neighbouring addresses) over the
// buckets.
inline uint32_t bix_spread(uint64_t key, uint32_t mask) {
  constexpr uint64_t golden = 0x9E3779B97F4A7C15ull;
  return static_cast<uint32_t>((key * golden) >> 32) & mask;
}

// The name of a page as one number: the file serial above the block.
inline uint64_t bix_page_key(uint32_t serial, int32_t block) {
  return (static_cast<uint64_t>(serial) << 32) | static_cast<uint32_t>(block);
}

// The slot where the search for page `key` starts.
inline uint32_t bix_page_home(uint64_t key, uint32_t mask) { return bix_spread(key, mask); }

inline uint32_t bix_data_bucket(const uint8_t* data, uint32_t mask) {
  return bix_spread(reinterpret_cast<uintptr_t>(data), mask);
}

// The buffer whose data area is at `data`, or null. Compares addresses only;
// `data` is never dereferenced.
inline PageBuffer* bix_buffer_at(const BufferIndex& ix, const uint8_t* data) {
  for (PageBuffer* b = ix.by_data[bix_data_bucket(data, ix.data_mask)]; b != nullptr;
       b = b->data_next) {
    if (b->data == data) return b;
  }
  return nullptr;
}

// The buffer holding block `block` of the file with serial `serial`, or null.
// The table always has an empty slot (bix_room), which ends every probe.
inline PageBuffer* bix_find_page(const BufferIndex& ix, uint32_t serial, int32_t block) {
  const uint64_t key = bix_page_key(serial, block);
  for (uint32_t i = bix_page_home(key, ix.page_mask);; i = (i + 1) & ix.page_mask) {
    const PageSlot& s = ix.pages[i];
    if (s.key == key) return s.buffer;
    if (s.key == 0) return nullptr;
  }
}

#endif  // VORNA_ENGINE_PAGECACHE_BUFFER_LOOKUP_H_
