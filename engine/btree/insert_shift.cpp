// Insertion, the shifts: a node that cannot take an entry passes units to
// its right neighbour, then to its left neighbour, both under the same
// parent, before it splits (see insert.cpp for the invariants).
#include <cstdint>
#include <cstring>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"
#include "engine/btree/insert_internal.h"
#include "engine/btree/sound_leaf.h"

namespace {

// The count of parent page pp (fixed and released at once), for the right
// shift.
int16_t parent_count(BTreeHandle* h, int32_t pp, int16_t* count) {
  const uint8_t* p = bt_peek(h, pp);
  if (p == nullptr) {
    bt_fail(BT_E_FIX, 28);
    return -1;
  }
  *count = node_count(p);
  return 1;
}

// A shift between two leaves that may register the leaf whose slot it
// removes at once (bt_register_at_once): that leaf's bytes, the index of x in
// the parent, and the other leaf of the shift.
struct Settle {
  const uint8_t* changed;
  int16_t c;
  int32_t other;
  const uint8_t* other_data;
};

// Removes the slot of parent pp whose child is `child`, if it has one. The
// slot is found by its child page, not by a remembered index: one
// registration pass may shift the same node more than once, and every shift
// may have taken a slot out of the parent in between. With `settle`, the
// child is then registered at once where the pass to come would register it
// alone (*settled tells); else the pass does it. 1 or -1.
int16_t remove_parent_slot(BTreeHandle* h, int32_t pp, int32_t child, int16_t error_class,
                           const Settle* settle, bool* settled) {
  uint8_t* p = bt_fix(h, pp);
  if (p == nullptr) {
    bt_fail(BT_E_FIX, error_class);
    return -1;
  }
  // Its slots are searched up to its count: a parent whose count runs past
  // its page is damage, not a node to search.
  if (node_is_leaf(p) || !bt_node_sound(h, p)) {
    bt_unfix(h, p);
    bt_fail(BT_E_DAMAGED, error_class);
    return -1;
  }
  // The first slot naming `child`.
  const int16_t count = node_count(p);
  int32_t k = bt_first_child_slot(p, count, child);
  if (k == count) k = -1;
  int16_t r = 1;
  if (settle != nullptr) {
    r = bt_register_at_once(h, pp, p, settle->c, static_cast<int16_t>(k), child,
                            settle->changed, settle->other, settle->other_data);
    if (r == 1) *settled = true;
  } else if (k >= 0) {
    bt_node_remove(p, static_cast<int16_t>(k));
  }
  if (bt_unfix_changed(h, p) != 1) {
    bt_fail(BT_E_WRITE, error_class);
    return -1;
  }
  return r == -1 ? -1 : 1;
}

// Fixes the neighbour np of x for a shift, refusing a page that is not a
// node of x's kind (a damaged level chain).
uint8_t* fix_neighbour(BTreeHandle* h, int32_t np, const uint8_t* x, int16_t error_class) {
  if (!bt_page_in_file(h->tree, np)) {
    bt_fail(BT_E_DAMAGED, error_class);
    return nullptr;
  }
  uint8_t* n = bt_fix(h, np);
  if (n == nullptr) {
    bt_fail(BT_E_FIX, error_class);
    return nullptr;
  }
  if (node_leftmost(n) == 0 || node_is_leaf(n) != node_is_leaf(x) ||
      !bt_node_sound(h, n)) {
    bt_unfix(h, n);
    bt_fail(BT_E_DAMAGED, error_class);
    return nullptr;
  }
  return n;
}

// Places e at `at` of neighbour np (fixed at n) when it fits there: the
// outcome becomes INSERT_PLACED (or -1 on failure), and `touched` notes that
// something entered the neighbour.
void place_in_neighbour(BTreeHandle* h, const KeyEntry* e, int32_t np, uint8_t* n, int16_t at,
                        int16_t error_class, int16_t* outcome, bool* touched) {
  const int16_t f = bt_place_if_fits(h, e, np, n, at, error_class);
  if (f != 0) *outcome = f;
  if (f == INSERT_PLACED) *touched = true;
}

// The end of a shift: when units moved, the parent slot of `changed` (the
// node whose low entry changed) goes, to be made afresh (at once, outcome
// INSERT_SETTLED, when `settle` allows it and e was placed); then the
// neighbour n is released, unchanged when nothing entered it, so that a
// later failure of the same insert is not taken for a torn change. The
// outcome, or -1.
int16_t finish_shift(BTreeHandle* h, int16_t outcome, int32_t pp, int32_t changed, uint8_t* n,
                     bool touched, int16_t error_class, const Settle* settle) {
  if (outcome == INSERT_SHIFTED || outcome == INSERT_PLACED) {
    // Only a shift that placed e ends the node step; after any other the
    // node goes on shifting or splitting, and the pass registers all.
    bool settled = false;
    if (remove_parent_slot(h, pp, changed, error_class,
                           outcome == INSERT_PLACED ? settle : nullptr, &settled) != 1) {
      outcome = -1;
    } else if (settled) {
      outcome = INSERT_SETTLED;
    }
  }
  const int16_t released = touched ? bt_unfix_changed(h, n) : bt_unfix(h, n);
  if (released != 1 && outcome != -1) {
    bt_fail(touched ? BT_E_WRITE : BT_E_UNFIX, error_class);
    return -1;
  }
  return outcome;
}

// After a unit left the front of x in a left shift: e's position moves down
// by one, and e goes into x when it fits there now. True when that ends the
// shift (e placed, outcome INSERT_PLACED, or a failure, -1); otherwise the
// outcome is INSERT_SHIFTED.
bool place_after_front_unit(BTreeHandle* h, const KeyEntry* e, int32_t xp, uint8_t* x,
                            int16_t* pos, int16_t* outcome) {
  *outcome = INSERT_SHIFTED;
  --*pos;
  const int16_t f = bt_place_if_fits(h, e, xp, x, *pos, 29);
  if (f == 0) return false;
  *outcome = f;
  return true;
}

}  // namespace

// Moves units from the end of x into the front of its right neighbour S while
// they fit there, until e fits into x (outcome 5), or places e at the front of
// S when every unit at or after e's position went there. A leaf's cursors
// follow their entries into S: the entry is put at S's front first, and its
// removal as x's last entry moves a cursor to index 0 of x's next leaf.
// Flattened: the parent's count, the neighbour's fix and the end of the
// shift run inline, as one piece of code with the loop (the right shift is
// the usual answer to a full leaf).
[[gnu::flatten]]
int16_t bt_shift_right(BTreeHandle* h, const KeyEntry* e, int32_t xp, uint8_t* x, int16_t pos,
                    int32_t pp, int16_t i) {
  if (pp == 0) return 1;
  int16_t pcount = 0;
  if (parent_count(h, pp, &pcount) != 1) return -1;
  if (pcount - 1 <= i) return 1;  // x is its parent's last child

  TreeDescriptor* t = h->tree;
  const int32_t sp = node_next(x);
  uint8_t* s = fix_neighbour(h, sp, x, 28);
  if (s == nullptr) return -1;

  const bool leaf = node_is_leaf(x);
  // A unit enters S at position 0 of a leaf, as the leftmost child (-1) of an
  // internal node.
  const int16_t front = leaf ? 0 : -1;
  const int16_t lowest = leaf ? pos : (pos < 0 ? 0 : pos);
  int16_t outcome = 1;
  bool touched = false;  // a unit or e went into S
  while (node_count(x) - 1 >= lowest) {
    const int16_t j = static_cast<int16_t>(node_count(x) - 1);
    if (!bt_slot_readable(x, j, t->page_size)) {
      bt_fail(BT_E_DAMAGED, 28);
      outcome = -1;
      break;
    }
    KeyEntry unit{slot_key(x, j), slot_key_length(x, j), slot_address(x, j), 1,
                  leaf ? 0 : slot_child(x, j)};
    // S was found sound when it was fixed, and stays so while units enter it.
    int16_t f = leaf ? bt_sound_leaf_insert_if_fits(h, &unit, s, 0)
                     : bt_insert_if_fits(h, &unit, s, front, 28);
    if (f <= 0) {
      if (f < 0) outcome = -1;
      break;
    }
    touched = true;
    if (leaf) bt_fixup_insert(t, sp, 0);
    // Mostly e fits into x as soon as this unit is gone: both changes of x
    // are then made in one pass, with the bytes the two steps leave (x was
    // found sound by the insertion step, and every change keeps it so).
    if (leaf && bt_sound_leaf_drop_then_insert(h, e, x, j, pos, e->equal_after >= 0)) {
      bt_fixup_remove(t, xp, j, j, node_next(x));
      bt_fixup_insert(t, xp, pos);
      outcome = INSERT_PLACED;
      break;
    }
    bt_node_remove(x, j);
    if (leaf) bt_fixup_remove(t, xp, j, node_count(x), node_next(x));
    outcome = INSERT_SHIFTED;
    f = bt_place_if_fits(h, e, xp, x, pos, 28);
    if (f != 0) {
      outcome = f;
      break;
    }
  }
  if ((outcome == 1 || outcome == INSERT_SHIFTED) && node_count(x) == pos) {
    place_in_neighbour(h, e, sp, s, front, 28, &outcome, &touched);
  }
  // S's low entry changed: its separator goes, to be made afresh.
  const Settle settle{s, i, xp, x};
  return finish_shift(h, outcome, pp, sp, s, touched, 28, leaf ? &settle : nullptr);
}

// Moves units from the front of x to the end of its left neighbour W while
// they fit there, until e fits into x (outcome 5), or places e at W's end when
// every unit before e's position went there. A leaf cursor on a moved entry
// stays in x and so ends on the entry that followed it.
int16_t bt_shift_left(BTreeHandle* h, const KeyEntry* e, int32_t xp, uint8_t* x, int16_t pos,
                   int32_t pp, int16_t i) {
  if (pp == 0 || i < 0) return 1;  // the root, or its parent's leftmost child
  TreeDescriptor* t = h->tree;
  const int32_t wp = node_prev(x);
  uint8_t* w = fix_neighbour(h, wp, x, 29);
  if (w == nullptr) return -1;

  int16_t outcome = 1;
  bool touched = false;  // a unit or e went into W
  if (node_is_leaf(x)) {
    while (pos > 0) {
      if (!bt_slot_readable(x, 0, t->page_size)) {
        bt_fail(BT_E_DAMAGED, 29);
        outcome = -1;
        break;
      }
      KeyEntry unit{slot_key(x, 0), slot_key_length(x, 0), slot_address(x, 0), 1, 0};
      const int16_t end = node_count(w);
      // W was found sound when it was fixed, and stays so while units enter it.
      const int16_t f = bt_sound_leaf_insert_if_fits(h, &unit, w, end);
      if (f == 1) bt_fixup_insert(t, wp, end);
      if (f <= 0) {
        if (f < 0) outcome = -1;
        break;
      }
      touched = true;
      // Mostly e fits into x as soon as this unit is gone: both changes of
      // x are then made in one pass, with the bytes the two steps leave (x
      // is sound, as in the right shift).
      const int16_t count = node_count(x);
      if (bt_sound_leaf_drop_then_insert(h, e, x, 0, static_cast<int16_t>(pos - 1),
                                         e->equal_after >= 0)) {
        bt_fixup_remove(t, xp, 0, static_cast<int16_t>(count - 1), node_next(x));
        --pos;
        bt_fixup_insert(t, xp, pos);
        outcome = INSERT_PLACED;
        break;
      }
      bt_node_remove(x, 0);
      bt_fixup_remove(t, xp, 0, node_count(x), node_next(x));
      if (place_after_front_unit(h, e, xp, x, &pos, &outcome)) break;
    }
    if ((outcome == 1 || outcome == INSERT_SHIFTED) && pos == 0) {
      place_in_neighbour(h, e, wp, w, node_count(w), 29, &outcome, &touched);
    }
  } else {
    while (pos >= 0) {
      // The unit is x's leftmost child with its low entry as separator.
      KeyEntry unit;
      uint8_t* low = bt_fix_low_entry(h, node_leftmost(x), &unit, 29, 29);
      if (low == nullptr) {
        outcome = -1;
        break;
      }
      const int16_t end = node_count(w);
      int16_t f = bt_fit_test(h, &unit, w, end, 29);
      if (f == 1 && bt_node_insert(h, &unit, w, end) != 1) f = -1;
      if (f == 1) touched = true;
      if (bt_unfix(h, low) != 1 && f >= 0) {
        bt_fail(BT_E_UNFIX, 29);
        f = -1;
      }
      if (f <= 0) {
        if (f < 0) outcome = -1;
        break;
      }
      bt_node_remove(x, -1);
      if (place_after_front_unit(h, e, xp, x, &pos, &outcome)) break;
    }
    if ((outcome == 1 || outcome == INSERT_SHIFTED) && pos == -1) {
      place_in_neighbour(h, e, wp, w, node_count(w), 29, &outcome, &touched);
    }
  }
  // x's low entry changed (or e went below it into W): x's separator goes.
  const Settle settle{x, i, wp, w};
  return finish_shift(h, outcome, pp, xp, w, touched, 29, node_is_leaf(x) ? &settle : nullptr);
}
