// Wide forms of the leaf-slot loops of btree_internal.h (bt_move_key_offsets,
// bt_slide_leaf_slots_down, bt_slide_leaf_slots_up): 32 bytes (four leaf
// slots) per step on an x86-64 CPU that has 256-bit integer lanes, chosen
// once at start-up. They add the same 16-bit lanes as the 16-byte loops, so
// they leave exactly the same bytes; only long runs come here, the short ones
// stay inline.
#include <cstdint>
#include <cstring>

#include "engine/btree/btree_internal.h"

#if BT_WIDE_LANES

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

#endif  // BT_WIDE_LANES
