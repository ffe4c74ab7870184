// The steps of insertion shared by its source files: the node steps and the
// descent (insert.cpp), the shifts to a neighbour (insert_shift.cpp), the
// split (insert_split.cpp) and the registration of children that lost their
// parent slot (insert_register.cpp). The invariants they keep are written
// down at the top of insert.cpp. Nothing outside engine/btree includes this
// header.
#ifndef VORNA_ENGINE_BTREE_INSERT_INTERNAL_H_
#define VORNA_ENGINE_BTREE_INSERT_INTERNAL_H_

#include <cstdint>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"

struct BtSearchKey;  // node_search.h

// An outcome that leaves some children of the parent without a slot.
inline bool bt_structural(int16_t o) {
  return o == INSERT_SPLIT || o == INSERT_SHIFTED || o == INSERT_PLACED;
}

// The child of slot s of internal node n; s = -1 is the leftmost child.
inline int32_t bt_child_at(const uint8_t* n, int16_t s) {
  return s < 0 ? node_leftmost(n) : slot_child(n, s);
}

// Page numbers read from the file name a node only inside the pages in use.
inline bool bt_page_in_file(const TreeDescriptor* t, int32_t p) {
  return p >= 1 && p <= t->page_count;
}

// ---- Node steps (insert.cpp) ---------------------------------------------------
// Adds e to node xp, whose parent is pp (0 for the root) with xp at index i
// in it (-1 for the leftmost child). An outcome (see insert.cpp) or -1.
int16_t bt_insert_into_node(BTreeHandle* h, const KeyEntry* e, int32_t xp, int32_t pp,
                            int16_t i);
// bt_insert_into_node on node xp that the caller holds fixed at x and keeps
// fixed: nothing here releases x. *changed is set when x was changed (the
// caller then releases x as changed; the change is counted here already);
// `x_sound` when the caller has found x sound while holding it; `k`,
// when not null, e prepared for h's tree (bt_prepare_search). An outcome or
// -1, as bt_insert_into_node.
int16_t bt_insert_into_held_node(BTreeHandle* h, const KeyEntry* e, int32_t xp, uint8_t* x,
                                 bool x_sound, int32_t pp, int16_t i, bool* changed,
                                 const BtSearchKey* k = nullptr);
// Fixes page p, reads its next link (or, with `leftmost`, its leftmost-child
// field), releases it; failures carry `error_class`. Inline: every
// registration reads links, and a cached page is a few loads.
[[gnu::always_inline]] inline int16_t bt_read_link(BTreeHandle* h, int32_t p, bool leftmost,
                                                   int32_t* value, int16_t error_class) {
  if (!bt_page_in_file(h->tree, p)) {
    bt_fail(BT_E_DAMAGED, error_class);
    return -1;
  }
  const uint8_t* d = bt_peek(h, p);
  if (d == nullptr) {
    bt_fail(BT_E_FIX, error_class);
    return -1;
  }
  *value = leftmost ? node_leftmost(d) : node_next(d);
  return 1;
}
// Reads the low entry of the subtree at `page` (the first entry of its
// leftmost leaf) into `low`, with `page` as its child. Returns the leaf,
// still fixed, or null; its page number through `leaf_page` when not null.
// `walk_class`, when not 0, replaces the class of a failure on the way down
// to the leaf.
uint8_t* bt_fix_low_entry(BTreeHandle* h, int32_t page, KeyEntry* low, int16_t error_class,
                          int16_t walk_class, int32_t* leaf_page = nullptr);
// The fit test of e at position pos of node x: 1 fits, 0 does not, -1 failure.
int16_t bt_fit_test(BTreeHandle* h, const KeyEntry* e, const uint8_t* x, int16_t pos,
                    int16_t error_class);
// bt_fit_test of e at pos of node n, then bt_node_insert there when it fits:
// 1, 0 when it does not fit (n unchanged), or -1 on failure of either.
int16_t bt_insert_if_fits(BTreeHandle* h, const KeyEntry* e, uint8_t* n, int16_t pos,
                          int16_t error_class);
// Puts e into fixed node x (page xp) at pos, with the insert fix-up in a leaf.
int16_t bt_place(BTreeHandle* h, const KeyEntry* e, int32_t xp, uint8_t* x, int16_t pos);
// Places e at pos of node np when it fits there: INSERT_PLACED, 0 when it
// does not fit, -1 on failure.
int16_t bt_place_if_fits(BTreeHandle* h, const KeyEntry* e, int32_t np, uint8_t* n, int16_t pos,
                         int16_t error_class);
// The position of e in x as the insertion uses it (-1 below the low entry of
// an internal node's leftmost child). 1, or -1 on failure.
int16_t bt_insert_position(BTreeHandle* h, const KeyEntry* e, const uint8_t* x, int16_t* pos);

// ---- Shifts (insert_shift.cpp) -------------------------------------------------
#if BT_WIDE_LANES
// bt_first_child_slot in eight-slot steps (wide_lanes.cpp); only where
// bt_wide_lanes is set.
int32_t bt_first_child_slot_wide(const uint8_t* n, int32_t count, int32_t child);
#endif
// The first of slots 0..count-1 of internal node n whose child is `child`,
// or count when none is; reads only those slots (count must not pass the
// slots of the page). Four slots a step, each step answering with the slot
// that matched (no second look at its slots), then the slots one by one; a
// long run goes to the wide form when the CPU has it.
inline int32_t bt_first_child_slot(const uint8_t* n, int32_t count, int32_t child) {
#if BT_WIDE_LANES
  if (count >= 32 && bt_wide_lanes) return bt_first_child_slot_wide(n, count, child);
#endif
  const uint8_t* f = n + BT_NODE_HEADER + 8;  // the child field of slot k
  int32_t k = 0;
  for (; k + 4 <= count; k += 4, f += 4 * BT_INTERNAL_SLOT) {
    if (le_get_i32(f) == child) return k;
    if (le_get_i32(f + BT_INTERNAL_SLOT) == child) return k + 1;
    if (le_get_i32(f + 2 * BT_INTERNAL_SLOT) == child) return k + 2;
    if (le_get_i32(f + 3 * BT_INTERNAL_SLOT) == child) return k + 3;
  }
  for (; k < count; ++k, f += BT_INTERNAL_SLOT) {
    if (le_get_i32(f) == child) return k;
  }
  return count;
}

// Units of fixed node x (page xp, position pos of e, parent pp, index i) to
// its right or left neighbour under the same parent: 1 when nothing moved,
// INSERT_SHIFTED, INSERT_PLACED, or -1.
int16_t bt_shift_right(BTreeHandle* h, const KeyEntry* e, int32_t xp, uint8_t* x, int16_t pos,
                       int32_t pp, int16_t i);
int16_t bt_shift_left(BTreeHandle* h, const KeyEntry* e, int32_t xp, uint8_t* x, int16_t pos,
                      int32_t pp, int16_t i);

// ---- Split (insert_split.cpp) --------------------------------------------------
// Splits fixed node x and puts e into one half: INSERT_SPLIT or -1. With
// `known`, x is a leaf as the insertion step searched it, e at position pos:
// e's equal_after and equal_before (0 or 1) tell whether the keys of slots
// pos and pos - 1 equal e's, in place of bt_equal_key.
int16_t bt_split_node(BTreeHandle* h, const KeyEntry* e, int32_t xp, uint8_t* x, int16_t pos,
                      int32_t pp, int16_t i, bool known = false);

// ---- Registration (insert_register.cpp) ----------------------------------------
// Gives a slot to every child of np that lacks one after its child at index
// c reported a structural change: INSERT_DONE, a structural outcome, or -1.
int16_t bt_register_children(BTreeHandle* h, int32_t np, int16_t c, int32_t pp, int16_t i);
// bt_search_node's answer for e in node n as it is once its slot k
// (0 <= k < count) is removed by bt_node_remove, which moves key bytes but
// not their contents, for a node whose layout is sound with room for all its
// slots in a page of the file's size. n's bytes are not changed (the search
// reads the slot array as the removal would leave it). `key_equal`, when not
// null, tells whether the slot at *pos of that array is an entry whose key
// equals e's (bt_equal_key's answer for it); `before_equal` the same for the
// slot at *pos - 1 (false when *pos is 0).
int16_t bt_search_without_slot(BTreeHandle* h, const KeyEntry* e, uint8_t* n, int16_t k,
                               int16_t* pos, bool* key_equal = nullptr,
                               bool* before_equal = nullptr);
// The end of a shift between two leaves which placed e: slot k of their
// parent, node np (fixed at n and found sound while held), goes (bt_node_
// remove; k = -1: the parent has no slot for leaf zp, fixed at z), and when
// the pass bt_register_children would run at np after its child at index c
// changed would register zp alone, with no structural change, zp's
// separator goes into n now, with the same bytes the pass would give it
// (often in place of the removed slot, as one change). The other leaf of the
// shift is hp, fixed at `held`: the pages the shift holds are read from
// their bytes. Both leaves have layouts sound in a page of the file's size
// (the shift found them so and its changes keep them so). 1 when zp was
// registered, 0 when the pass is left to do it (no error set), -1 on a
// failed read or insertion (the pass's error); the slot is gone in every
// case but 1.
int16_t bt_register_at_once(BTreeHandle* h, int32_t np, uint8_t* n, int16_t c, int16_t k,
                            int32_t zp, const uint8_t* z, int32_t hp, const uint8_t* held);
// Puts new roots above the top level while it holds more than one node: 1 or -1.
int16_t bt_grow_root(BTreeHandle* h);

#endif  // VORNA_ENGINE_BTREE_INSERT_INTERNAL_H_
