// The node page layout of an index file and the loops that move its slots,
// inline for every step of the index layer. Nothing outside engine/btree
// (and its tests) includes this header.
//
// Node page layout (all integers little-endian):
//   0  32  leftmost-child field: LEAF_MARK in a leaf, the leftmost child page
//          in an internal node, 0 in a free page
//   4  32  previous link (in a free page: the next free page)
//   8  32  next link
//   12 16  entry count (signed; -1 in an internal node with no child at all)
//   14 16  key-area start (page size when the node holds no key bytes)
//   16 ..  slots: leaf 8 bytes (key offset 16, key length 16, address 32);
//          internal 12 bytes (the same, then child page 32)
// Key bytes are packed against the page end in slot order; adjacent slots with
// equal keys may share one copy (the same key offset).
//
// Header page (page 0): page size 16, root 32, page count 32, first leaf 32,
// last leaf 32, free-list head 32, height 16, check word 16 (exclusive-or of
// the twelve 16-bit words at offsets 0..22), the rest unused.
#ifndef VORNA_ENGINE_BTREE_NODE_LAYOUT_H_
#define VORNA_ENGINE_BTREE_NODE_LAYOUT_H_

#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/btree/btree.h"
#include "engine/btree/require.h"
#include "platform/le.h"

// ---- Page layout accessors -----------------------------------------------------
// Longest path from a root to a leaf that a walk follows before it calls the
// tree damaged. A sound tree is far shallower (every internal node but a
// transient new root has at least two children); the bound only keeps a
// damaged file whose child links form a cycle from looping for ever.
constexpr int32_t BT_MAX_DEPTH = 256;
constexpr int16_t BT_NODE_HEADER = 16;
constexpr int16_t BT_LEAF_SLOT = 8;
constexpr int16_t BT_INTERNAL_SLOT = 12;
constexpr int16_t BT_HEADER_FIELDS = 26;

// The fewest buffers the pool may have: the most pages one operation keeps
// fixed at the same time. Between calls no page is fixed, so a pool of this
// size lets every operation get every buffer it asks for, and only a failing
// read or write can stop a change half-way.
//   - insert (insert*.cpp): registering a child in its parent holds the target
//     node, the leaf holding the separator's key, and either the neighbour a
//     shift fills or the new node of a split, and with it one low-entry leaf
//     (the separator a unit entering at an internal node's front needs, or
//     the fit test at position -1): 4;
//   - delete (delete.cpp): a merge holds the parent, both nodes and the
//     low-entry leaf of the right node's leftmost child: 4;
//   - replace keeps the leaf of the new entry fixed through the nested delete
//     and insert: 1 + 4 = 5.
// The randomized model test measures the most pages held at once and holds it
// to this bound.
constexpr int16_t BT_MIN_BUFFERS = 5;

inline int32_t node_leftmost(const uint8_t* n) { return le_get_i32(n + 0); }
inline int32_t node_prev(const uint8_t* n) { return le_get_i32(n + 4); }
inline int32_t node_next(const uint8_t* n) { return le_get_i32(n + 8); }
inline int16_t node_count(const uint8_t* n) { return le_get_i16(n + 12); }
inline int16_t node_key_start(const uint8_t* n) { return le_get_i16(n + 14); }
inline void node_set_leftmost(uint8_t* n, int32_t v) { le_put_i32(n + 0, v); }
inline void node_set_prev(uint8_t* n, int32_t v) { le_put_i32(n + 4, v); }
inline void node_set_next(uint8_t* n, int32_t v) { le_put_i32(n + 8, v); }
inline void node_set_count(uint8_t* n, int16_t v) { le_put_i16(n + 12, v); }
inline void node_set_key_start(uint8_t* n, int16_t v) { le_put_i16(n + 14, v); }
inline bool node_is_leaf(const uint8_t* n) { return node_leftmost(n) == LEAF_MARK; }
inline int16_t node_slot_size(const uint8_t* n) {
  return node_is_leaf(n) ? BT_LEAF_SLOT : BT_INTERNAL_SLOT;
}
inline uint8_t* node_slot(uint8_t* n, int16_t i) {
  return n + BT_NODE_HEADER + i * node_slot_size(n);
}
inline const uint8_t* node_slot(const uint8_t* n, int16_t i) {
  return n + BT_NODE_HEADER + i * node_slot_size(n);
}
inline int16_t slot_key_offset(const uint8_t* n, int16_t i) { return le_get_i16(node_slot(n, i)); }
inline int16_t slot_key_length(const uint8_t* n, int16_t i) { return le_get_i16(node_slot(n, i) + 2); }
inline int32_t slot_address(const uint8_t* n, int16_t i) { return le_get_i32(node_slot(n, i) + 4); }
inline int32_t slot_child(const uint8_t* n, int16_t i) { return le_get_i32(node_slot(n, i) + 8); }
inline const uint8_t* slot_key(const uint8_t* n, int16_t i) { return n + slot_key_offset(n, i); }
// Slots a and b share one copy of their key bytes: the same offset and the
// same length. An empty key has the offset of the key after it without
// sharing anything, so the offset alone does not tell.
inline bool slots_share_bytes(const uint8_t* n, int a, int b) {
  const int16_t ia = static_cast<int16_t>(a);
  const int16_t ib = static_cast<int16_t>(b);
  return slot_key_offset(n, ia) == slot_key_offset(n, ib) &&
         slot_key_length(n, ia) == slot_key_length(n, ib);
}

// Wide lanes (slot_lanes.cpp): on an x86-64 host built by GCC or Clang, runs
// of at least BT_WIDE_PAIRS pairs of leaf slots go to the 32-byte forms of
// the loops below when the CPU has them (bt_wide_lanes, set at start-up).
// Each takes `pairs` 16-byte pairs of slots and adds d to lanes 0 and 4 of
// each pair: in place (bt_move_key_offsets_wide), moved one slot to the front
// (from `to` + 8 to `to`), or one slot to the end (the run ending at `end`).
#if defined(__x86_64__) && defined(__GNUC__) && \
    (defined(__clang__) || __GNUC__ >= 6)
#define BT_WIDE_LANES 1
#else
#define BT_WIDE_LANES 0
#endif
constexpr int32_t BT_WIDE_PAIRS = 16;
#if BT_WIDE_LANES
extern const bool bt_wide_lanes;
void bt_move_key_offsets_wide(uint8_t* s, int32_t pairs, uint16_t d);
void bt_slide_leaf_pairs_down_wide(uint8_t* to, int32_t pairs, uint16_t d);
void bt_slide_leaf_pairs_up_wide(uint8_t* end, int32_t pairs, uint16_t d);
#endif

// Adds `delta` to the key offsets of slots first..first+n-1 of `node`, whose
// slots are `slot` bytes long (key bytes moved by `delta` within the page).
// Each offset takes the sum modulo 2^16, as a 16-bit field stores it. On a
// little-endian host whole runs of slots go at once, 16 bytes at a time: an
// offset is the first 16-bit lane of its slot, and lanes add without carries
// between them. Long runs of leaf slots go 64 bytes (eight slots) per step.
inline void bt_move_key_offsets(uint8_t* node, int16_t n, int16_t slot, int16_t delta,
                                int16_t first = 0) {
  uint8_t* s = node + BT_NODE_HEADER + first * slot;
  int32_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    typedef uint16_t Lanes __attribute__((vector_size(16)));
    const uint16_t d = static_cast<uint16_t>(delta);
    const auto add = [](uint8_t* at, Lanes a) __attribute__((always_inline)) {
      Lanes v;
      std::memcpy(&v, at, sizeof v);
      v += a;
      std::memcpy(at, &v, sizeof v);
    };
    if (slot == BT_LEAF_SLOT) {
      // Two slots in 16 bytes: offsets in lanes 0 and 4.
      const Lanes a = {d, 0, 0, 0, d, 0, 0, 0};
      const int32_t pairs = n > 0 ? n / 2 : 0;
      uint8_t* const stop = s + pairs * 16;
#if BT_WIDE_LANES
      if (pairs >= BT_WIDE_PAIRS && bt_wide_lanes) {
        bt_move_key_offsets_wide(s, pairs, d);
        s = stop;
      }
#endif
      for (; stop - s >= 64; s += 64) {
        add(s, a);
        add(s + 16, a);
        add(s + 32, a);
        add(s + 48, a);
      }
      for (; s != stop; s += 16) add(s, a);
      i = pairs * 2;
    } else if (slot == BT_INTERNAL_SLOT) {
      // Four slots in 48 bytes: offsets at bytes 0, 12, 24 and 36.
      const Lanes a0 = {d, 0, 0, 0, 0, 0, d, 0};
      const Lanes a1 = {0, 0, 0, 0, d, 0, 0, 0};
      const Lanes a2 = {0, 0, d, 0, 0, 0, 0, 0};
      for (; i + 4 <= n; i += 4, s += 48) {
        add(s, a0);
        add(s + 16, a1);
        add(s + 32, a2);
      }
    }
  }
  for (; i < n; ++i, s += slot) {
    le_put_i16(s, static_cast<int16_t>(le_get_i16(s) + delta));
  }
}

// Moves the `n` leaf slots first+1..first+n of `node` one slot towards the
// front (to first..first+n-1), adding `delta` to each moved key offset: the
// bytes memmove of those slots and then bt_move_key_offsets over them leave,
// in one pass. The slot at first+n keeps its old bytes. On a little-endian
// host 16 bytes (two slots) go at a time, each loaded before the store that
// overlaps it.
[[gnu::always_inline]] inline void bt_slide_leaf_slots_down(uint8_t* node, int16_t first, int16_t n,
                                                            int16_t delta) {
  uint8_t* to = node + BT_NODE_HEADER + first * BT_LEAF_SLOT;
  int32_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    typedef uint16_t Lanes __attribute__((vector_size(16)));
    const uint16_t d = static_cast<uint16_t>(delta);
    const Lanes a = {d, 0, 0, 0, d, 0, 0, 0};
    const auto step = [a](uint8_t* at) __attribute__((always_inline)) {
      Lanes v;
      std::memcpy(&v, at + BT_LEAF_SLOT, sizeof v);
      v += a;
      std::memcpy(at, &v, sizeof v);
    };
#if BT_WIDE_LANES
    if (n >= 2 * BT_WIDE_PAIRS && bt_wide_lanes) {
      bt_slide_leaf_pairs_down_wide(to, n / 2, d);
      i = n / 2 * 2;
      to += n / 2 * 16;
    }
#endif
    for (; i + 8 <= n; i += 8, to += 64) {
      step(to);
      step(to + 16);
      step(to + 32);
      step(to + 48);
    }
    for (; i + 2 <= n; i += 2, to += 16) step(to);
  }
  for (; i < n; ++i, to += BT_LEAF_SLOT) {
    std::memmove(to, to + BT_LEAF_SLOT, BT_LEAF_SLOT);
    le_put_i16(to, static_cast<int16_t>(le_get_i16(to) + delta));
  }
}

// Moves the `n` leaf slots first..first+n-1 of `node` one slot towards the
// end (to first+1..first+n), adding `delta` to each moved key offset: the
// bytes memmove of those slots and then bt_move_key_offsets over their new
// places leave, in one pass. The slot at first keeps its old bytes. Walks
// from the end, 16 bytes at a time on a little-endian host.
[[gnu::always_inline]] inline void bt_slide_leaf_slots_up(uint8_t* node, int16_t first, int16_t n,
                                                          int16_t delta) {
  uint8_t* from = node + BT_NODE_HEADER + (first + n) * BT_LEAF_SLOT;  // end of the run
  int32_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    typedef uint16_t Lanes __attribute__((vector_size(16)));
    const uint16_t d = static_cast<uint16_t>(delta);
    const Lanes a = {d, 0, 0, 0, d, 0, 0, 0};
    const auto step = [a](uint8_t* end) __attribute__((always_inline)) {
      Lanes v;
      std::memcpy(&v, end - 16, sizeof v);
      v += a;
      std::memcpy(end - 16 + BT_LEAF_SLOT, &v, sizeof v);
    };
#if BT_WIDE_LANES
    if (n >= 2 * BT_WIDE_PAIRS && bt_wide_lanes) {
      bt_slide_leaf_pairs_up_wide(from, n / 2, d);
      i = n / 2 * 2;
      from -= n / 2 * 16;
    }
#endif
    for (; i + 8 <= n; i += 8, from -= 64) {
      step(from);
      step(from - 16);
      step(from - 32);
      step(from - 48);
    }
    for (; i + 2 <= n; i += 2, from -= 16) step(from);
  }
  for (; i < n; ++i, from -= BT_LEAF_SLOT) {
    uint8_t* to = from;  // the slot before `from` moves up to `from`
    std::memmove(to, from - BT_LEAF_SLOT, BT_LEAF_SLOT);
    le_put_i16(to, static_cast<int16_t>(le_get_i16(to) + delta));
  }
}

#endif  // VORNA_ENGINE_BTREE_NODE_LAYOUT_H_
