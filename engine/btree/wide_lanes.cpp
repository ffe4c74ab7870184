// The wide forms of the index layer's slot loops: 32 bytes per step on an
// x86-64 CPU that has 256-bit integer lanes, chosen once at start-up
// (bt_wide_lanes). Each leaves exactly what its plain loop leaves; only long
// runs come here, the short ones stay inline.
//
// The leaf-slot loops of node_layout.h (bt_move_key_offsets,
// bt_slide_leaf_slots_down, bt_slide_leaf_slots_up), four leaf slots per
// step: they add the same 16-bit lanes as the 16-byte loops, so they leave
// exactly the same bytes.
//
// The search of an internal node's slots for the first one naming a child
// page (bt_first_child_slot, insert_internal.h), eight slots (96 bytes, 24
// four-byte fields) per step. A step compares every field of its slots with
// the page number at once (on this little-endian host a field's lane holds
// its value): when none is equal, no child field of the eight is; when some
// is, their child fields are read one by one, since a key offset and length
// or an address may hold the same bits. Only slots below the count are read.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/btree/btree_internal.h"
#include "engine/btree/insert_internal.h"

#if BT_WIDE_LANES
#include <immintrin.h>

namespace {

bool cpu_has_wide_lanes() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}

}  // namespace

const bool bt_wide_lanes = cpu_has_wide_lanes();

// Every step reads its 32 bytes before it writes any, and a step's write
// never reaches bytes a later step reads (see the 16-byte loops).
#define BT_WIDE_TYPES(d)                                                          \
  typedef uint16_t Wide __attribute__((vector_size(32)));                        \
  typedef uint16_t Lanes __attribute__((vector_size(16)));                       \
  const Wide wide_add = {d, 0, 0, 0, d, 0, 0, 0, d, 0, 0, 0, d, 0, 0, 0};        \
  const Lanes lanes_add = {d, 0, 0, 0, d, 0, 0, 0}

__attribute__((target("avx2"))) void bt_move_key_offsets_wide(uint8_t* s, int32_t pairs,
                                                              uint16_t d) {
  BT_WIDE_TYPES(d);
  int32_t k = 0;
  for (; k + 4 <= pairs; k += 4, s += 64) {
    Wide v;
    Wide w;
    std::memcpy(&v, s, 32);
    std::memcpy(&w, s + 32, 32);
    v += wide_add;
    w += wide_add;
    std::memcpy(s, &v, 32);
    std::memcpy(s + 32, &w, 32);
  }
  for (; k + 2 <= pairs; k += 2, s += 32) {
    Wide v;
    std::memcpy(&v, s, 32);
    v += wide_add;
    std::memcpy(s, &v, 32);
  }
  if (k < pairs) {
    Lanes v;
    std::memcpy(&v, s, 16);
    v += lanes_add;
    std::memcpy(s, &v, 16);
  }
}

__attribute__((target("avx2"))) void bt_slide_leaf_pairs_down_wide(uint8_t* to, int32_t pairs,
                                                                   uint16_t d) {
  BT_WIDE_TYPES(d);
  int32_t k = 0;
  for (; k + 2 <= pairs; k += 2, to += 32) {
    Wide v;
    std::memcpy(&v, to + BT_LEAF_SLOT, 32);
    v += wide_add;
    std::memcpy(to, &v, 32);
  }
  if (k < pairs) {
    Lanes v;
    std::memcpy(&v, to + BT_LEAF_SLOT, 16);
    v += lanes_add;
    std::memcpy(to, &v, 16);
  }
}

__attribute__((target("avx2"))) void bt_slide_leaf_pairs_up_wide(uint8_t* end, int32_t pairs,
                                                                 uint16_t d) {
  BT_WIDE_TYPES(d);
  int32_t k = 0;
  for (; k + 2 <= pairs; k += 2, end -= 32) {
    Wide v;
    std::memcpy(&v, end - 32, 32);
    v += wide_add;
    std::memcpy(end - 32 + BT_LEAF_SLOT, &v, 32);
  }
  if (k < pairs) {
    Lanes v;
    std::memcpy(&v, end - 16, 16);
    v += lanes_add;
    std::memcpy(end - 16 + BT_LEAF_SLOT, &v, 16);
  }
}

#undef BT_WIDE_TYPES

// ---- The search for a child's slot ----------------------------------------------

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
