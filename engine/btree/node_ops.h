// The operations on one node: on the bytes of a fixed node (node.cpp), and
// by page number, each fixing and releasing its page. Nothing outside
// engine/btree (and its tests) includes this header.
#ifndef VORNA_ENGINE_BTREE_NODE_OPS_H_
#define VORNA_ENGINE_BTREE_NODE_OPS_H_

#include <cstdint>

#include "engine/btree/key_order.h"

// ---- Node operations on a fixed node ---------------------------------------------
// True when slot i is one of the node's entries (0 <= i < count, the slots
// inside a page of `page_size` bytes) and its key bytes lie inside the page.
// Used wherever a key is read from a page other than the one being changed
// (low entries, cursor reads).
inline bool bt_slot_readable(const uint8_t* node, int16_t i, int16_t page_size) {
  if (i < 0 || i >= node_count(node)) return false;
  if (BT_NODE_HEADER + (i + 1) * node_slot_size(node) > page_size) return false;
  const int32_t off = slot_key_offset(node, i);
  const int32_t l = slot_key_length(node, i);
  return off >= BT_NODE_HEADER && l >= 0 && off + l <= page_size;
}
// Result -1, 0 or 1 and the position through `pos`.
int16_t bt_search_node(BTreeHandle* h, const KeyEntry* e, const uint8_t* node, int16_t* pos);
int16_t bt_node_insert(BTreeHandle* h, const KeyEntry* e, uint8_t* node, int16_t pos);
// bt_node_insert of e at pos of leaf `node` (the same checks, bytes, result
// and error) with the equal-key tests of the neighbours already answered:
// `equal_at` is whether pos < count and bt_equal_key(h, e, node, pos) is 1,
// `equal_before` whether pos > 0 and bt_equal_key(h, e, node, pos - 1) is 1,
// as the node search tells them (bt_search_prepared).
int16_t bt_leaf_insert_known(BTreeHandle* h, const KeyEntry* e, uint8_t* node, int16_t pos,
                             bool equal_at, bool equal_before);
// For a leaf: 0 when e does not fit at pos (an empty leaf takes anything,
// else bt_entry_fits(h, e, node, pos, 0, count - 1) decides), the node
// unchanged; otherwise bt_node_insert of e at pos and its result (1, or -1
// with its error). A neighbour's key that the fit test compares is not
// compared again for the insertion.
int16_t bt_leaf_insert_if_fits(BTreeHandle* h, const KeyEntry* e, uint8_t* node, int16_t pos);
void bt_node_remove(uint8_t* node, int16_t pos);
// Puts e (key, address, child) into slot k of `node` in place of its entry:
// the bytes bt_node_remove(node, k) and then bt_node_insert of e at k leave,
// for a node whose layout is sound with room for e's key in place of slot
// k's, where slot k's key is not empty and shares no bytes with a neighbour,
// e's key lies outside the node and equals neither neighbour's key (the
// caller checks all of that): the keys of slots 0..k-1 move by the
// difference of the two lengths, bytes a shorter key leaves free are zeroed.
void bt_node_replace_slot(uint8_t* node, int16_t k, const KeyEntry* e);
// In a leaf whose layout is sound: when removing its entry r and then
// inserting e at position q of what is left would leave e with bytes of its
// own (e's key lies outside the node, equals neither neighbour's, and fits
// once entry r is gone), makes exactly the bytes bt_node_remove(node, r) and
// bt_node_insert of e at q leave, in one pass, and returns true; otherwise
// changes nothing and returns false. With `known`, e's equal_after and
// equal_before (both 0 or 1) answer the equal-key tests of the neighbours e
// gets there, the entries at q and q - 1 once r is gone, in place of
// bt_equal_key.
bool bt_node_drop_then_insert(BTreeHandle* h, const KeyEntry* e, uint8_t* node, int16_t r,
                              int16_t q, bool known = false);
// bt_node_drop_then_insert (the same decision and bytes) for a leaf whose
// layout is sound (bt_node_layout_sound for h's page size): the bounds and
// the room that layout answers are not tested again.
bool bt_sound_leaf_drop_then_insert(BTreeHandle* h, const KeyEntry* e, uint8_t* node, int16_t r,
                                    int16_t q, bool known);
int16_t bt_node_used(BTreeHandle* h, const uint8_t* node);
int16_t bt_node_free(BTreeHandle* h, const uint8_t* node);
int16_t bt_is_duplicate(BTreeHandle* h, const KeyEntry* e, const uint8_t* node, int16_t pos);
// Key bytes of slot i, or an empty key when the slot's offset and length do
// not describe bytes inside a page of `ps` bytes.
inline void bt_slot_key_view(const uint8_t* n, int16_t i, int16_t ps, const uint8_t** key,
                             int16_t* len) {
  const int32_t off = slot_key_offset(n, i);
  const int32_t l = slot_key_length(n, i);
  if (off < BT_NODE_HEADER || l < 0 || off + l > ps) {
    *key = n;
    *len = 0;
    return;
  }
  *key = n + off;
  *len = static_cast<int16_t>(l);
}
// 1 when e's key equals the key of slot i of `node` (read as bt_slot_key_view
// gives it), else 0.
[[gnu::always_inline]] inline int16_t bt_equal_key(const BTreeHandle* h, const KeyEntry* e,
                                                   const uint8_t* node, int16_t i) {
  const uint8_t* k;
  int16_t l;
  bt_slot_key_view(node, i, h->tree->page_size, &k, &l);
  return bt_keys_equal(h, e->key, e->key_length, k, l);
}
int16_t bt_equal_keys(BTreeHandle* h, const uint8_t* a, int16_t ia, const uint8_t* b, int16_t ib);
// Bytes that slots i..j (i below 0 taken as 0) and their keys take: the key
// bytes from slot i's key offset to the end of slot j's key, and the slots
// themselves; 0 when j < i.
inline int16_t bt_used_range(const uint8_t* node, int16_t i, int16_t j) {
  if (i < 0) i = 0;
  if (j < i) return 0;
  const int16_t slot = node_slot_size(node);
  const uint8_t* si = node + BT_NODE_HEADER + i * slot;
  const uint8_t* sj = node + BT_NODE_HEADER + j * slot;
  const int32_t keys = le_get_i16(sj) + le_get_i16(sj + 2) - le_get_i16(si);
  return static_cast<int16_t>(keys + (j - i + 1) * slot);
}
namespace bt_fit_detail {
// bt_entry_fits with i at least 0; `equal(k)` answers bt_equal_key(h, e,
// node, k) and is asked only when the room is tight, for slot pos - 1 first.
template <typename Equal>
[[gnu::always_inline]] inline int16_t entry_fits(BTreeHandle* h, const KeyEntry* e,
                                                 const uint8_t* node, int16_t pos, int16_t i,
                                                 int16_t j, Equal equal) {
  const int16_t available =
      static_cast<int16_t>(h->tree->page_size - BT_NODE_HEADER - bt_used_range(node, i, j));
  // The room needed with and without sharing a neighbour's key bytes: when
  // both answers agree, the neighbours' keys need not be compared.
  const int16_t with_share = node_slot_size(node);
  const int16_t alone = static_cast<int16_t>(with_share + e->key_length);
  if (available >= with_share && available >= alone) return 1;
  if (available < with_share && available < alone) return 0;
  bool shared = false;
  if (i <= pos && pos <= j + 1) {
    shared = (i < pos && equal(static_cast<int16_t>(pos - 1))) || (pos <= j && equal(pos));
  }
  const int16_t needed = shared ? with_share : alone;
  return available >= needed ? 1 : 0;
}
}  // namespace bt_fit_detail

// 1 when e fits at position pos of `node` holding only slots i..j (i below
// 0 taken as 0), else 0: the room left beside those slots takes one more
// slot, and e's key bytes unless they can share the bytes of an equal key
// beside pos within i..j. Inline, since every insertion step asks it.
[[gnu::always_inline]] inline int16_t bt_entry_fits(BTreeHandle* h, const KeyEntry* e,
                                                   const uint8_t* node, int16_t pos, int16_t i,
                                                   int16_t j) {
  if (i < 0) i = 0;
  return bt_fit_detail::entry_fits(h, e, node, pos, i, j,
                                   [h, e, node](int16_t k) __attribute__((always_inline)) {
                                     return bt_equal_key(h, e, node, k) == 1;
                                   });
}
// bt_entry_fits(h, e, node, pos, 0, count - 1) for a node of `count`
// entries, with the neighbours' equal-key tests answered as
// bt_leaf_insert_known takes them.
[[gnu::always_inline]] inline int16_t bt_entry_fits_known(BTreeHandle* h, const KeyEntry* e,
                                                         const uint8_t* node, int16_t pos,
                                                         int16_t count, bool equal_at,
                                                         bool equal_before) {
  return bt_fit_detail::entry_fits(h, e, node, pos, 0, static_cast<int16_t>(count - 1),
                                   [pos, equal_at, equal_before](int16_t k)
                                       __attribute__((always_inline)) {
                                         return k == pos ? equal_at : equal_before;
                                       });
}
int16_t bt_compare_low(BTreeHandle* h, const KeyEntry* e, const uint8_t* node, int16_t* result);
void bt_init_leaf(uint8_t* node, int32_t prev, int32_t next, int16_t page_size);
void bt_init_internal(uint8_t* node, int32_t leftmost, int32_t prev, int32_t next,
                      int16_t page_size);

// ---- Node operations by page number (fix, work, release) ---------------------------
int32_t bt_child_for_key(BTreeHandle* h, const KeyEntry* e, int32_t page, int16_t* child_index);
// The leftmost leaf below `page` through `leaf`: 1, or -1 (BT_E_FIX or
// BT_E_DAMAGED, class 31). `depth`: the levels already walked down to
// `page`, which count against BT_MAX_DEPTH.
int16_t bt_leftmost_leaf(BTreeHandle* h, int32_t page, int32_t* leaf, int32_t depth = 0);
int16_t bt_get_leftmost(BTreeHandle* h, int32_t page, int32_t* value);
int16_t bt_get_prev(BTreeHandle* h, int32_t page, int32_t* value);
int16_t bt_get_next(BTreeHandle* h, int32_t page, int32_t* value);
int16_t bt_get_count(BTreeHandle* h, int32_t page, int16_t* value);
int16_t bt_set_prev(BTreeHandle* h, int32_t page, int32_t value);
int16_t bt_set_next(BTreeHandle* h, int32_t page, int32_t value);

#endif  // VORNA_ENGINE_BTREE_NODE_OPS_H_
