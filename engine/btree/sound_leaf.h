// Node byte operations shared by the node operations (node.cpp) and the
// shifts (insert_shift.cpp): the copy of a key's bytes, the placement of an
// entry into a node's bytes, and the insertion of an entry into a leaf whose
// layout is sound, which the shifts run inline on the neighbour they
// fill. Nothing outside engine/btree includes
// this header.
#ifndef VORNA_ENGINE_BTREE_SOUND_LEAF_H_
#define VORNA_ENGINE_BTREE_SOUND_LEAF_H_

#include <cstdint>
#include <cstring>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"
#include "platform/le.h"

// Copies n bytes (sizeof(T) <= n <= 2 * sizeof(T)) as two words, the first
// and the last (which may overlap), both read before either is written.
template <typename T>
[[gnu::always_inline]] inline void bt_copy_two_words(uint8_t* to, const uint8_t* from,
                                                     size_t n) {
  T a;
  T b;
  std::memcpy(&a, from, sizeof a);
  std::memcpy(&b, from + n - sizeof b, sizeof b);
  std::memcpy(to, &a, sizeof a);
  std::memcpy(to + n - sizeof b, &b, sizeof b);
}

// memmove(to, from, len) for a key's bytes (len >= 0): keys of up to 16
// bytes are copied inline, every byte read before any is written, so the
// result is memmove's for any overlap; longer ones go to memmove.
[[gnu::always_inline]] inline void bt_copy_key_bytes(uint8_t* to, const uint8_t* from,
                                                     int16_t len) {
  const size_t n = static_cast<size_t>(len);
  if (n >= 8 && n <= 16) {
    bt_copy_two_words<uint64_t>(to, from, n);
  } else if (n >= 4 && n < 8) {
    bt_copy_two_words<uint32_t>(to, from, n);
  } else if (n > 0 && n < 4) {
    const uint8_t first = from[0];
    const uint8_t middle = from[n / 2];
    const uint8_t last = from[n - 1];
    to[0] = first;
    to[n / 2] = middle;
    to[n - 1] = last;
  } else if (n > 16) {
    std::memmove(to, from, n);
  }
}

// Puts e at pos of a node of `count` entries (a leaf, Slot BT_LEAF_SLOT, or
// an internal node, BT_INTERNAL_SLOT, e's child in the slot) whose checks
// have passed (0 <= pos <= count, e's length >= 0, room for e below the key
// area): sharing the key bytes at `off` (`shared`), else with bytes of its
// own ending at `off`, where slot pos's key starts (the page end for pos =
// count). The key bytes of slots 0..pos-1 then move down by e's length, and
// so does a key of e's that itself lies in that run. Runs of no bytes are
// not handed to memmove. At the front of a sound leaf (Front, pos 0, off the
// key-area start) no key bytes move and no offset changes.
template <int16_t Slot, bool Front = false>
[[gnu::always_inline]] inline void bt_put_entry(const KeyEntry* e, uint8_t* node, int16_t pos,
                                                int16_t count, int16_t key_start, bool shared,
                                                int16_t off) {
  const int16_t len = e->key_length;
  uint8_t* const at = node + BT_NODE_HEADER + pos * Slot;
  if (pos < count) std::memmove(at + Slot, at, static_cast<size_t>((count - pos) * Slot));
  if (!shared) {
    const int16_t end = off;
    off = static_cast<int16_t>(end - len);
    const uint8_t* src = e->key;
    if constexpr (!Front) {
      if (src >= node + key_start && src < node + end) src -= len;
      if (end > key_start) {
        std::memmove(node + key_start - len, node + key_start,
                     static_cast<size_t>(end - key_start));
      }
    }
    bt_copy_key_bytes(node + off, src, len);
    if constexpr (!Front) bt_move_key_offsets(node, pos, Slot, static_cast<int16_t>(-len));
    node_set_key_start(node, static_cast<int16_t>(key_start - len));
  }
  le_put_i16(at, off);
  le_put_i16(at + 2, len);
  le_put_i32(at + 4, e->address);
  if constexpr (Slot == BT_INTERNAL_SLOT) le_put_i32(at + 8, e->child);
  node_set_count(node, static_cast<int16_t>(count + 1));
}

namespace bt_sound_leaf_detail {

// bt_equal_key(h, e, node, i) == 1 for slot i of a node whose layout is
// sound: its key bytes lie inside the page, so they are read as they are.
[[gnu::always_inline]] inline bool sound_equal_key(const BTreeHandle* h, const KeyEntry* e,
                                                   const uint8_t* node, int16_t i) {
  const uint8_t* s = node + BT_NODE_HEADER + i * BT_LEAF_SLOT;
  return bt_keys_equal(h, e->key, e->key_length, node + le_get_i16(s), le_get_i16(s + 2)) == 1;
}

// bt_leaf_insert_if_fits of e at pos of a sound leaf of count >= 1 entries,
// 0 <= pos <= count, e's length >= 0. The layout answers what the general
// form computes or checks: the room left is the gap between the slots and
// the key area (slot 0's key starts at the key-area start, the last slot's
// key ends at the page end), and slot pos's key starts inside the key area.
// With that room the insertion's own checks always pass. The neighbours'
// keys are compared as the general form compares them, slot pos first, slot
// pos - 1 only when that one differs, whether the room is tight or not. At
// the front (Front, pos 0) e's key goes right before the key area: no key
// bytes move and no offset changes.
template <bool Front>
[[gnu::always_inline]] inline int16_t sound_leaf_insert_if_fits(BTreeHandle* h,
                                                                const KeyEntry* e,
                                                                uint8_t* node, int16_t pos,
                                                                int16_t count) {
  const int16_t key_start = node_key_start(node);
  const int16_t len = e->key_length;
  const int32_t available = key_start - BT_NODE_HEADER - count * BT_LEAF_SLOT;
  if (available < BT_LEAF_SLOT) return 0;
  uint8_t* const at = node + BT_NODE_HEADER + pos * BT_LEAF_SLOT;
  int16_t off;
  bool shared = false;
  if constexpr (Front) {
    shared = sound_equal_key(h, e, node, 0);
    off = key_start;
  } else {
    off = pos < count ? le_get_i16(at) : h->tree->page_size;  // where slot pos's key starts
    if (pos < count && sound_equal_key(h, e, node, pos)) {
      shared = true;
    } else if (pos > 0 && sound_equal_key(h, e, node, static_cast<int16_t>(pos - 1))) {
      shared = true;
      off = le_get_i16(at - BT_LEAF_SLOT);
    }
  }
  if (!shared && available < BT_LEAF_SLOT + len) return 0;
  bt_put_entry<BT_LEAF_SLOT, Front>(e, node, pos, count, key_start, shared, off);
  return 1;
}

}  // namespace bt_sound_leaf_detail

// bt_leaf_insert_if_fits (the same result, bytes and error) for a leaf
// whose layout is sound (bt_node_layout_sound for h's page size, as a node
// fixed and found sound keeps it), with the fit taken from the layout and no
// bounds tests on the slots it reads. Inline, so that a shift's loop runs it
// in its own frame.
[[gnu::always_inline]] inline int16_t bt_sound_leaf_insert_if_fits(BTreeHandle* h,
                                                                   const KeyEntry* e,
                                                                   uint8_t* node, int16_t pos) {
  using namespace bt_sound_leaf_detail;
  BT_REQUIRE(node_is_leaf(node) && bt_node_layout_sound(node, h->tree->page_size));
  const int16_t count = node_count(node);
  // An empty leaf, a position outside the node and a length below 0 or so
  // large that a slot and the key overflow 16 bits take the general form.
  if (count <= 0 || pos < 0 || pos > count ||
      static_cast<uint16_t>(e->key_length) > INT16_MAX - BT_LEAF_SLOT) {
    return bt_leaf_insert_if_fits(h, e, node, pos);
  }
  if (pos == 0) return sound_leaf_insert_if_fits<true>(h, e, node, 0, count);
  return sound_leaf_insert_if_fits<false>(h, e, node, pos, count);
}

// bt_leaf_insert_known (the same result, bytes and error) for a leaf whose
// layout is sound (as the insertion step's leaf is): of its checks only
// those on pos, e's length and the room for e remain, the layout answers
// the others. Inline, for the insertion step's frame.
[[gnu::always_inline]] inline int16_t bt_sound_leaf_insert_known(BTreeHandle* h,
                                                                 const KeyEntry* e,
                                                                 uint8_t* node, int16_t pos,
                                                                 bool equal_at,
                                                                 bool equal_before) {
  BT_REQUIRE(node_is_leaf(node) && bt_node_layout_sound(node, h->tree->page_size));
  const int16_t count = node_count(node);
  const int16_t len = e->key_length;
  if (pos < 0 || pos > count || len < 0) {
    return bt_leaf_insert_known(h, e, node, pos, equal_at, equal_before);
  }
  const int16_t key_start = node_key_start(node);
  const uint8_t* const at = node + BT_NODE_HEADER + pos * BT_LEAF_SLOT;
  int16_t off = pos < count ? le_get_i16(at) : h->tree->page_size;
  bool shared = false;
  if (pos < count && equal_at) {
    shared = true;
  } else if (pos > 0 && equal_before) {
    shared = true;
    off = le_get_i16(at - BT_LEAF_SLOT);
  }
  if (BT_NODE_HEADER + (count + 1) * BT_LEAF_SLOT > (shared ? key_start : key_start - len)) {
    bt_fail(BT_E_DAMAGED, 21);
    return -1;
  }
  if (pos == 0) {
    bt_put_entry<BT_LEAF_SLOT, true>(e, node, 0, count, key_start, shared, off);
  } else {
    bt_put_entry<BT_LEAF_SLOT>(e, node, pos, count, key_start, shared, off);
  }
  return 1;
}

#endif  // VORNA_ENGINE_BTREE_SOUND_LEAF_H_
