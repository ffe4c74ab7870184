// The wide form of the search of an internal node's slots for the first one
// naming a child page (bt_first_child_slot, insert_internal.h): eight slots
// (96 bytes, 24 four-byte fields) per step on an x86-64 CPU that has 256-bit
// integer lanes, chosen once at start-up (bt_wide_lanes). A step compares
// every field of its slots with the page number at once (on this
// little-endian host a field's lane holds its value): when none is equal,
// no child field of the eight is; when some is, their child fields are read
// one by one, since a key offset and length or an address may hold the same
// bits. Only slots below the count are read.
#include <cstddef>
#include <cstdint>

#include "engine/btree/btree_internal.h"
#include "engine/btree/insert_internal.h"

#if BT_WIDE_LANES
#include <immintrin.h>

__attribute__((target("avx2"))) int32_t bt_first_child_slot_wide(const uint8_t* n, int32_t count,
                                                                 int32_t child) {
  const uint8_t* g = n + BT_NODE_HEADER;  // slot s
  const __m256i page = _mm256_set1_epi32(child);
  int32_t s = 0;
  while (s + 8 <= count) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g + 32));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g + 64));
    const __m256i any = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi32(a, page), _mm256_cmpeq_epi32(b, page)),
        _mm256_cmpeq_epi32(c, page));
    if (_mm256_testz_si256(any, any) == 0) {
      const uint8_t* f = g + 8;
      for (int32_t t = 0; t < 8; ++t, f += BT_INTERNAL_SLOT) {
        if (le_get_i32(f) == child) return s + t;
      }
    }
    s += 8;
    g += 8 * BT_INTERNAL_SLOT;
  }
  for (const uint8_t* f = g + 8; s < count; ++s, f += BT_INTERNAL_SLOT) {
    if (le_get_i32(f) == child) return s;
  }
  return count;
}

#endif  // BT_WIDE_LANES
