// Insertion, the registration: every child that lost its parent slot in a
// shift or split gets one again, with a separator read afresh from its
// leftmost leaf, and a top level of more than one node gets a new root (see
// insert.cpp for the invariants).
#include <cstdint>
#include <cstring>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"
#include "engine/btree/insert_internal.h"

namespace {

// Derives the separator of child kp (the first entry of its leftmost leaf)
// and inserts it into target node tp (fixed by the caller at td). Reports
// through `found`, after a structural outcome, where the separator stands in
// td afterwards: a position not below td's count means it did not stay in
// the target.
int16_t register_child(BTreeHandle* h, int32_t tp, const uint8_t* td, int32_t kp, int32_t pp,
                       int16_t i, int16_t* found) {
  KeyEntry sep;
  uint8_t* leaf = bt_fix_low_entry(h, kp, &sep, 42, 0);
  if (leaf == nullptr) return -1;
  int16_t o = bt_insert_into_node(h, &sep, tp, pp, i);
  // Searched while the leaf holding the separator's key is still fixed. Only
  // a structural outcome can have taken the separator out of the target, and
  // `found` is read only after one.
  if (bt_structural(o)) bt_search_node(h, &sep, td, found);
  if (bt_unfix(h, leaf) != 1) {
    if (o != -1) bt_fail(BT_E_UNFIX, 42);
    return -1;
  }
  return o;
}

// Moves a registration target to its right neighbour when the separator just
// registered did not stay in it: releases the target and fixes the next node
// of its level. Failures carry `error_class`.
int16_t advance_target(BTreeHandle* h, int32_t* tp, uint8_t** td, int16_t error_class) {
  TreeDescriptor* t = h->tree;
  const int32_t next = node_next(*td);
  if (bt_unfix(h, *td) != 1) {
    bt_fail(BT_E_UNFIX, error_class);
    return -1;
  }
  *td = bt_page_in_file(t, next) ? bt_fix(h, next) : nullptr;
  if (*td == nullptr) {
    bt_fail(bt_page_in_file(t, next) ? BT_E_FIX : BT_E_DAMAGED, error_class);
    return -1;
  }
  *tp = next;
  return 1;
}

}  // namespace

// Gives a slot to every child of np that lacks one, after its child at index
// c reported a structural change: every child from the left neighbour of the
// changed child up to the first child that still has a slot (fixed before
// the pass starts) is registered, left to right. A separator that does not
// stay in the target (the target shifted or split) moves the target on to its
// next node.
int16_t bt_register_children(BTreeHandle* h, int32_t np, int16_t c, int32_t pp, int16_t i) {
  TreeDescriptor* t = h->tree;
  uint8_t* n = bt_fix(h, np);
  if (n == nullptr) {
    bt_fail(BT_E_FIX, 42);
    return -1;
  }
  if (node_is_leaf(n) || !bt_node_sound(h, n)) {
    bt_unfix(h, n);
    bt_fail(BT_E_DAMAGED, 42);
    return -1;
  }
  const int16_t count = node_count(n);
  int16_t s = c - 1 < -1 ? -1 : static_cast<int16_t>(c - 1);
  if (s >= count) {
    bt_unfix(h, n);
    bt_fail(BT_E_DAMAGED, 42);
    return -1;
  }
  int32_t cur = 0;
  if (bt_read_link(h, bt_child_at(n, s), false, &cur, 42) != 1) {
    bt_unfix(h, n);
    return -1;
  }
  ++s;
  if (s < count && cur == slot_child(n, s)) {
    if (bt_read_link(h, cur, false, &cur, 42) != 1) {
      bt_unfix(h, n);
      return -1;
    }
    ++s;
  }
  int32_t end = 0;
  if (s < count) {
    end = slot_child(n, s);
  } else if (node_next(n) != 0 && bt_read_link(h, node_next(n), true, &end, 42) != 1) {
    bt_unfix(h, n);
    return -1;
  }

  int16_t result = INSERT_DONE;
  int32_t tp = np;
  uint8_t* td = n;
  for (int32_t steps = 0; cur != end; ++steps) {
    if (cur == 0 || steps > t->page_count) {
      bt_unfix(h, td);
      bt_fail(BT_E_DAMAGED, 42);
      return -1;
    }
    int16_t found = 0;
    const int16_t o = register_child(h, tp, td, cur, pp, i, &found);
    if (o == -1) {
      bt_unfix(h, td);
      return -1;
    }
    if (bt_structural(o)) {
      result = o;
      if (found >= node_count(td)) {
        if (advance_target(h, &tp, &td, 42) != 1) return -1;
      }
    }
    if (bt_read_link(h, cur, false, &cur, 39) != 1) {
      bt_unfix(h, td);
      return -1;
    }
  }
  if (bt_unfix(h, td) != 1) {
    bt_fail(BT_E_UNFIX, 42);
    return -1;
  }
  return result;
}

// Puts a new root above the top level when it holds more than one node: the
// old root becomes the leftmost child and its right neighbours are
// registered. A new root that splits while it is filled gets another root in
// turn, so the height can grow by several levels in one insert.
int16_t bt_grow_root(BTreeHandle* h) {
  TreeDescriptor* t = h->tree;
  for (int32_t rounds = 0;; ++rounds) {
    if (rounds > BT_MAX_DEPTH) {
      bt_fail(BT_E_DAMAGED, 38);
      return -1;
    }
    const int32_t old = t->root;
    int32_t rp = 0;
    uint8_t* r = bt_alloc_page(h, &rp);
    if (r == nullptr) {
      bt_error_class = 38;
      return -1;
    }
    bt_init_internal(r, old, 0, 0, t->page_size);
    node_set_count(r, 0);
    if (bt_unfix_changed(h, r) != 1) {
      bt_fail(BT_E_WRITE, 38);
      return -1;
    }
    t->root = rp;
    t->height = static_cast<int16_t>(t->height + 1);

    int32_t cur = 0;
    if (bt_read_link(h, old, false, &cur, 38) != 1) return -1;
    int32_t tp = rp;
    uint8_t* td = bt_fix(h, rp);
    if (td == nullptr) {
      bt_fail(BT_E_FIX, 38);
      return -1;
    }
    for (int32_t steps = 0; cur != 0; ++steps) {
      if (steps > t->page_count) {
        bt_unfix(h, td);
        bt_fail(BT_E_DAMAGED, 38);
        return -1;
      }
      int16_t found = 0;
      const int16_t o = register_child(h, tp, td, cur, 0, 0, &found);
      if (o == -1) {
        bt_unfix(h, td);
        bt_error_class = 38;
        return -1;
      }
      if (o == INSERT_SPLIT) {
        if (advance_target(h, &tp, &td, 38) != 1) return -1;
      }
      if (bt_read_link(h, cur, false, &cur, 38) != 1) {
        bt_unfix(h, td);
        return -1;
      }
    }
    if (bt_unfix(h, td) != 1) {
      bt_fail(BT_E_UNFIX, 38);
      return -1;
    }
    if (t->root == tp) return 1;
  }
}
