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

inline uint32_t bix_page_bucket(uint32_t serial, int32_t block, uint32_t mask) {
  return bix_spread(bix_page_key(serial, block), mask);
}

// bix_page_key of the page `b` names. On a little-endian host the two fields
// side by side are that number already, read in one load.
inline uint64_t bix_key_of(const PageBuffer* b) {
  static_assert(offsetof(PageBuffer, file_serial) == offsetof(PageBuffer, block) + 4 &&
                offsetof(PageBuffer, block) % 8 == 0);
  if constexpr (std::endian::native == std::endian::little) {
    uint64_t key;
    std::memcpy(&key, reinterpret_cast<const unsigned char*>(b) + offsetof(PageBuffer, block),
                sizeof key);
    return key;
  }
  return bix_page_key(b->file_serial, b->block);
}

inline uint32_t bix_data_bucket(const uint8_t* data, uint32_t mask) {
  return bix_spread(reinterpret_cast<uintptr_t>(data), mask);
}

// The buffer whose data area is at `data`, or null. Compares addresses only;
// `data` is never dereferenced.
inline PageBuffer* bix_buffer_at(const BufferIndex& ix, const uint8_t* data) {
  for (PageBuffer* b = ix.by_data[bix_data_bucket(data, ix.mask)]; b != nullptr;
       b = b->data_next) {
    if (b->data == data) return b;
  }
  return nullptr;
}

// The buffer holding block `block` of the file with serial `serial`, or null.
inline PageBuffer* bix_find_page(const BufferIndex& ix, uint32_t serial, int32_t block) {
  const uint64_t key = bix_page_key(serial, block);
  for (PageBuffer* b = ix.by_page[bix_spread(key, ix.mask)]; b != nullptr; b = b->page_next) {
    if (bix_key_of(b) == key) return b;
  }
  return nullptr;
}

#endif  // VORNA_ENGINE_PAGECACHE_BUFFER_LOOKUP_H_
