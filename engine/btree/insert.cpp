// Insertion: adding one entry to the tree of a handle and keeping the tree
// balanced.
//
// A node that cannot take the entry first passes units to its right
// neighbour, then to its left neighbour (only neighbours under the same
// parent), and splits only when neither makes room. A unit is one entry in a
// leaf; in an internal node the leftmost child alone, or one slot with its
// child. Invariants kept here, beside those of the node layout:
//   - every leaf lies at the same depth; the height grows only at the root,
//     when the top level holds more than one node;
//   - a separator is never edited in place: when the low entry of a child
//     changes, the parent's slot for that child is removed, and the child is
//     registered again with a separator read afresh from the first entry of
//     its leftmost leaf;
//   - units only move between children of the same parent, and only out of
//     the node being inserted into;
//   - the cursor of every handle on the file stays on its entry through every
//     leaf change (fixup.cpp), except that a cursor whose entry a left shift
//     moves ends on the entry that followed it.
// Nothing here allocates memory: every KeyEntry lives on the stack, and the
// key of a separator points into the leaf it was read from, which stays fixed
// while the separator is in use.
//
// The outcomes of the node steps: INSERT_DONE (only this node changed),
// INSERT_SPLIT (a new right neighbour without a parent slot), INSERT_SHIFTED
// (units moved to a neighbour and a parent slot was removed; the entry then
// went into the node), INSERT_PLACED (as shifted, the entry placed while
// moving, in the node or the neighbour), -1 (failure, error set). For the
// parent the last three mean the same: some children lack a slot.
#include <cstdint>
#include <cstring>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"

namespace {

int16_t insert_into_node(BTreeHandle* h, const KeyEntry* e, int32_t xp, int32_t pp, int16_t i);

inline bool structural(int16_t o) {
  return o == INSERT_SPLIT || o == INSERT_SHIFTED || o == INSERT_PLACED;
}

inline int32_t child_at(const uint8_t* n, int16_t s) {
  return s < 0 ? node_leftmost(n) : slot_child(n, s);
}

// Page numbers read from the file name a node only inside the pages in use.
inline bool page_in_file(const TreeDescriptor* t, int32_t p) {
  return p >= 1 && p <= t->page_count;
}

inline int16_t abs16(int16_t v) { return static_cast<int16_t>(v < 0 ? -v : v); }

// Fixes page p, reads its next link or leftmost-child field, releases it;
// failures carry `error_class`.
int16_t read_link(BTreeHandle* h, int32_t p, bool leftmost, int32_t* value, int16_t error_class) {
  if (!page_in_file(h->tree, p)) {
    bt_fail(BT_E_DAMAGED, error_class);
    return -1;
  }
  uint8_t* d = bt_fix(h, p);
  if (d == nullptr) {
    bt_fail(BT_E_FIX, error_class);
    return -1;
  }
  *value = leftmost ? node_leftmost(d) : node_next(d);
  if (bt_unfix(h, d) != 1) {
    bt_fail(BT_E_UNFIX, error_class);
    return -1;
  }
  return 1;
}

// Reads the low entry of the subtree at `page` (the first entry of its
// leftmost leaf) into `low`, with `page` as its child. Returns the leaf,
// still fixed, or null. `walk_class`, when not 0, replaces the class of a
// failure on the way down to the leaf.
uint8_t* fix_low_entry(BTreeHandle* h, int32_t page, KeyEntry* low, int16_t error_class,
                       int16_t walk_class) {
  int32_t leaf = 0;
  if (bt_leftmost_leaf(h, page, &leaf) != 1) {
    if (walk_class != 0) bt_error_class = walk_class;
    return nullptr;
  }
  uint8_t* d = bt_fix(h, leaf);
  if (d == nullptr) {
    bt_fail(BT_E_FIX, error_class);
    return nullptr;
  }
  if (!bt_slot_readable(d, 0, h->tree->page_size)) {
    bt_unfix(h, d);
    bt_fail(BT_E_DAMAGED, error_class);
    return nullptr;
  }
  low->key = slot_key(d, 0);
  low->key_length = slot_key_length(d, 0);
  low->address = slot_address(d, 0);
  low->duplicates = 1;
  low->child = page;
  return d;
}

// The fit test of entry e at position pos of node x: 1 fits, 0 does not, -1
// failure. An empty leaf and an internal node without children take anything.
// At position -1 of an internal node what has to be stored is the separator
// that the present leftmost child receives (its low entry) at position 0.
int16_t fit_test(BTreeHandle* h, const KeyEntry* e, const uint8_t* x, int16_t pos,
                 int16_t error_class) {
  const int16_t count = node_count(x);
  if (node_is_leaf(x)) {
    if (count == 0) return 1;
  } else {
    if (count == -1) return 1;
    if (pos == -1) {
      KeyEntry low;
      uint8_t* d = fix_low_entry(h, node_leftmost(x), &low, error_class, 0);
      if (d == nullptr) return -1;
      const int16_t r = bt_entry_fits(h, &low, x, 0, 0, static_cast<int16_t>(count - 1));
      if (bt_unfix(h, d) != 1) {
        bt_fail(BT_E_UNFIX, error_class);
        return -1;
      }
      return r;
    }
  }
  return bt_entry_fits(h, e, x, pos, 0, static_cast<int16_t>(count - 1));
}

// Puts e into fixed node x (page xp) at pos, with the insert fix-up in a leaf.
int16_t place(BTreeHandle* h, const KeyEntry* e, int32_t xp, uint8_t* x, int16_t pos) {
  if (bt_node_insert(h, e, x, pos) != 1) return -1;
  if (node_is_leaf(x)) bt_fixup_insert(h->tree, xp, pos);
  return 1;
}

// Places e at pos of node np when it fits there: INSERT_PLACED, 0 when it
// does not fit, -1 on failure (fit-test failures carry `error_class`).
int16_t place_if_fits(BTreeHandle* h, const KeyEntry* e, int32_t np, uint8_t* n, int16_t pos,
                      int16_t error_class) {
  const int16_t f = fit_test(h, e, n, pos, error_class);
  if (f <= 0) return f;
  return place(h, e, np, n, pos) == 1 ? INSERT_PLACED : -1;
}

// The position of e in x as the insertion uses it: the search position, or
// -1 in an internal node when e lies below the low entry of the leftmost
// child. 1, or -1 on failure.
int16_t insert_position(BTreeHandle* h, const KeyEntry* e, const uint8_t* x, int16_t* pos) {
  bt_search_node(h, e, x, pos);
  if (!node_is_leaf(x) && *pos == 0) {
    int16_t c = 0;
    if (bt_compare_low(h, e, x, &c) != 1) return -1;
    if (c < 0) *pos = -1;
  }
  return 1;
}

// The count of parent page pp (fixed and released), for the right shift.
int16_t parent_count(BTreeHandle* h, int32_t pp, int16_t* count) {
  uint8_t* p = bt_fix(h, pp);
  if (p == nullptr) {
    bt_fail(BT_E_FIX, 28);
    return -1;
  }
  *count = node_count(p);
  if (bt_unfix(h, p) != 1) {
    bt_fail(BT_E_UNFIX, 28);
    return -1;
  }
  return 1;
}

// Removes the slot of parent pp whose child is `child`, if it has one. The
// slot is found by its child page, not by a remembered index: one
// registration pass may shift the same node more than once, and every shift
// may have taken a slot out of the parent in between.
int16_t remove_parent_slot(BTreeHandle* h, int32_t pp, int32_t child, int16_t error_class) {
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
  const int16_t count = node_count(p);
  for (int16_t k = 0; k < count; ++k) {
    if (slot_child(p, k) == child) {
      bt_node_remove(p, k);
      break;
    }
  }
  if (bt_unfix_changed(h, p) != 1) {
    bt_fail(BT_E_WRITE, error_class);
    return -1;
  }
  return 1;
}

// Fixes the neighbour np of x for a shift, refusing a page that is not a
// node of x's kind (a damaged level chain).
uint8_t* fix_neighbour(BTreeHandle* h, int32_t np, const uint8_t* x, int16_t error_class) {
  if (!page_in_file(h->tree, np)) {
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

// Moves units from the end of x into the front of its right neighbour S while
// they fit there, until e fits into x (outcome 5), or places e at the front of
// S when every unit at or after e's position went there. A leaf's cursors
// follow their entries into S: the entry is put at S's front first, and its
// removal as x's last entry moves a cursor to index 0 of x's next leaf.
int16_t shift_right(BTreeHandle* h, const KeyEntry* e, int32_t xp, uint8_t* x, int16_t pos,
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
    int16_t f = fit_test(h, &unit, s, front, 28);
    if (f <= 0) {
      if (f < 0) outcome = -1;
      break;
    }
    if (bt_node_insert(h, &unit, s, front) != 1) {
      outcome = -1;
      break;
    }
    touched = true;
    if (leaf) bt_fixup_insert(t, sp, 0);
    bt_node_remove(x, j);
    if (leaf) bt_fixup_remove(t, xp, j, node_count(x), node_next(x));
    outcome = INSERT_SHIFTED;
    f = place_if_fits(h, e, xp, x, pos, 28);
    if (f != 0) {
      outcome = f;
      break;
    }
  }
  if ((outcome == 1 || outcome == INSERT_SHIFTED) && node_count(x) == pos) {
    const int16_t f = place_if_fits(h, e, sp, s, front, 28);
    if (f != 0) outcome = f;
    if (f == INSERT_PLACED) touched = true;
  }
  // S's low entry changed: its separator goes, to be made afresh.
  if ((outcome == INSERT_SHIFTED || outcome == INSERT_PLACED) &&
      remove_parent_slot(h, pp, sp, 28) != 1) {
    outcome = -1;
  }
  // S is released unchanged when nothing entered it, so that a later failure
  // of the same insert is not taken for a torn change.
  const int16_t released = touched ? bt_unfix_changed(h, s) : bt_unfix(h, s);
  if (released != 1 && outcome != -1) {
    bt_fail(touched ? BT_E_WRITE : BT_E_UNFIX, 28);
    return -1;
  }
  return outcome;
}

// Moves units from the front of x to the end of its left neighbour W while
// they fit there, until e fits into x (outcome 5), or places e at W's end when
// every unit before e's position went there. A leaf cursor on a moved entry
// stays in x and so ends on the entry that followed it.
int16_t shift_left(BTreeHandle* h, const KeyEntry* e, int32_t xp, uint8_t* x, int16_t pos,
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
      int16_t f = fit_test(h, &unit, w, end, 29);
      if (f <= 0) {
        if (f < 0) outcome = -1;
        break;
      }
      if (place(h, &unit, wp, w, end) != 1) {
        outcome = -1;
        break;
      }
      touched = true;
      bt_node_remove(x, 0);
      bt_fixup_remove(t, xp, 0, node_count(x), node_next(x));
      outcome = INSERT_SHIFTED;
      --pos;
      f = place_if_fits(h, e, xp, x, pos, 29);
      if (f != 0) {
        outcome = f;
        break;
      }
    }
    if ((outcome == 1 || outcome == INSERT_SHIFTED) && pos == 0) {
      const int16_t f = place_if_fits(h, e, wp, w, node_count(w), 29);
      if (f != 0) outcome = f;
      if (f == INSERT_PLACED) touched = true;
    }
  } else {
    while (pos >= 0) {
      // The unit is x's leftmost child with its low entry as separator.
      KeyEntry unit;
      uint8_t* low = fix_low_entry(h, node_leftmost(x), &unit, 29, 29);
      if (low == nullptr) {
        outcome = -1;
        break;
      }
      const int16_t end = node_count(w);
      int16_t f = fit_test(h, &unit, w, end, 29);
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
      outcome = INSERT_SHIFTED;
      --pos;
      f = place_if_fits(h, e, xp, x, pos, 29);
      if (f != 0) {
        outcome = f;
        break;
      }
    }
    if ((outcome == 1 || outcome == INSERT_SHIFTED) && pos == -1) {
      const int16_t f = place_if_fits(h, e, wp, w, node_count(w), 29);
      if (f != 0) outcome = f;
      if (f == INSERT_PLACED) touched = true;
    }
  }
  // x's low entry changed (or e went below it into W): x's separator goes.
  if ((outcome == INSERT_SHIFTED || outcome == INSERT_PLACED) &&
      remove_parent_slot(h, pp, xp, 29) != 1) {
    outcome = -1;
  }
  const int16_t released = touched ? bt_unfix_changed(h, w) : bt_unfix(h, w);
  if (released != 1 && outcome != -1) {
    bt_fail(touched ? BT_E_WRITE : BT_E_UNFIX, 29);
    return -1;
  }
  return outcome;
}

// Allocates a node of x's kind and links it into x's level right after x.
// The new node is empty: count 0 in a leaf, -1 (no child yet) in an internal
// node, whose leftmost child is a placeholder until the tail move.
int16_t new_right_node(BTreeHandle* h, int32_t xp, uint8_t* x, int32_t* yp) {
  TreeDescriptor* t = h->tree;
  uint8_t* y = bt_alloc_page(h, yp);
  if (y == nullptr) return -1;
  const int32_t z = node_next(x);
  if (node_is_leaf(x)) {
    bt_init_leaf(y, xp, z, t->page_size);
  } else {
    bt_init_internal(y, node_leftmost(x), xp, z, t->page_size);
  }
  if (bt_unfix_changed(h, y) != 1) return -1;
  if (z != 0) {
    if (bt_set_prev(h, z, *yp) != 1) return -1;
  } else if (node_is_leaf(x)) {
    t->last_leaf = *yp;
  }
  node_set_next(x, *yp);
  return 1;
}

// Moves the last k units of node xp into its next node, which is new and
// empty. In a leaf the entries count-k.. become the new node's entries; in an
// internal node the child of entry count-k becomes its leftmost child (that
// entry's separator is dropped: the parent later gets the same low entry read
// from the leaves) and the entries after it become its slots. The key block
// keeps its offsets, since both pages end at the same page size, so shared
// keys stay shared.
int16_t move_tail(BTreeHandle* h, int32_t xp, int16_t k) {
  if (k == 0) return 1;
  TreeDescriptor* t = h->tree;
  const int16_t ps = t->page_size;
  uint8_t* x = bt_fix(h, xp);
  if (x == nullptr) {
    bt_fail(BT_E_FIX, 34);
    return -1;
  }
  const int32_t yp = node_next(x);
  uint8_t* y = page_in_file(t, yp) ? bt_fix(h, yp) : nullptr;
  if (y == nullptr) {
    bt_unfix(h, x);
    bt_fail(page_in_file(t, yp) ? BT_E_FIX : BT_E_DAMAGED, 34);
    return -1;
  }
  const bool leaf = node_is_leaf(x);
  const int16_t count = node_count(x);
  const int16_t slot = node_slot_size(x);
  if (!bt_node_sound(h, x) || k < 0 || k > count || node_is_leaf(y) != leaf ||
      node_count(y) != (leaf ? 0 : -1)) {
    bt_unfix(h, y);
    bt_unfix(h, x);
    bt_fail(BT_E_DAMAGED, 34);
    return -1;
  }

  const int16_t kept = static_cast<int16_t>(count - k);
  const int16_t first = leaf ? kept : static_cast<int16_t>(kept + 1);  // first slot moved
  const int16_t moved = static_cast<int16_t>(count - first);
  if (!leaf) node_set_leftmost(y, slot_child(x, kept));
  if (moved > 0) {
    const int16_t block = slot_key_offset(x, first);
    std::memcpy(y + block, x + block, static_cast<size_t>(ps - block));
    node_set_key_start(y, block);
    std::memcpy(node_slot(y, 0), node_slot(x, first), static_cast<size_t>(moved * slot));
  } else {
    node_set_key_start(y, ps);
  }
  node_set_count(y, moved);

  // x keeps entries 0..kept-1, their keys moved against the page end.
  const int16_t old_start = node_key_start(x);
  int16_t keep_end = old_start;
  if (kept > 0) {
    keep_end = static_cast<int16_t>(slot_key_offset(x, static_cast<int16_t>(kept - 1)) +
                                    slot_key_length(x, static_cast<int16_t>(kept - 1)));
  }
  const int16_t keep_len = static_cast<int16_t>(keep_end - old_start);
  const int16_t shift = static_cast<int16_t>(ps - keep_end);
  std::memmove(x + ps - keep_len, x + old_start, static_cast<size_t>(keep_len));
  std::memset(x + old_start, 0, static_cast<size_t>(shift));
  for (int16_t j = 0; j < kept; ++j) {
    uint8_t* sj = node_slot(x, j);
    le_put_i16(sj, static_cast<int16_t>(le_get_i16(sj) + shift));
  }
  node_set_key_start(x, static_cast<int16_t>(ps - keep_len));
  std::memset(node_slot(x, kept), 0, static_cast<size_t>(k * slot));
  node_set_count(x, kept);

  if (leaf) bt_fixup_tail(t, xp, kept, yp);

  if (bt_unfix_changed(h, y) != 1) {
    pc_unfix_changed(t->file, x, 1);
    bt_fail(BT_E_WRITE, 34);
    return -1;
  }
  if (bt_unfix_changed(h, x) != 1) {
    bt_fail(BT_E_WRITE, 34);
    return -1;
  }
  return 1;
}

// Splits x: a new right node takes a tail of x, the split point chosen by
// byte counts so that both halves come out as even as the units allow, and e
// goes into the new node (place-right) or stays in x (place-left).
int16_t split_node(BTreeHandle* h, const KeyEntry* e, int32_t xp, uint8_t* x, int16_t pos,
                   int32_t pp, int16_t i) {
  const int16_t count = node_count(x);
  const int16_t slot = node_slot_size(x);
  const bool leaf = node_is_leaf(x);
  const int16_t usable = static_cast<int16_t>(h->tree->page_size - BT_NODE_HEADER);

  // An entry below the leftmost child of an internal node becomes the new
  // leftmost child, and the old leftmost child takes slot 0 with its low
  // entry. The bytes are those of that low entry at position 0, and the entry
  // must stay in x (everything in x lies above it), so the split is made as a
  // place-left split of the low entry at 0.
  KeyEntry low;
  uint8_t* low_leaf = nullptr;
  const KeyEntry* se = e;
  int16_t spos = pos;
  if (!leaf && pos == -1) {
    low_leaf = fix_low_entry(h, node_leftmost(x), &low, 21, 0);
    if (low_leaf == nullptr) return -1;
    se = &low;
    spos = 0;
  }
  auto used = [x](int n1, int n2) {
    return bt_used_range(x, static_cast<int16_t>(n1), static_cast<int16_t>(n2));
  };
  auto equals_e = [h, se, x](int n) { return bt_equal_key(h, se, x, static_cast<int16_t>(n)) == 1; };
  const int16_t klen = se->key_length;

  // Mode.
  bool right;
  {
    const int16_t l = used(0, spos - 1);
    const int16_t r = leaf ? used(spos, count - 1) : used(spos + 1, count - 1);
    if (low_leaf != nullptr) {
      right = false;
    } else if (l > r) {
      right = true;
    } else {
      const int16_t need = static_cast<int16_t>(
          l + slot + ((spos > 0 && equals_e(spos - 1)) ? 0 : klen));
      right = !(static_cast<uint16_t>(need) < static_cast<uint16_t>(usable));
    }
  }

  int16_t n = spos;
  if (right) {
    int16_t l = used(0, spos - 1);
    int16_t r = used(spos, count - 1);
    if (leaf) r = static_cast<int16_t>(r + 8 + ((spos < count && equals_e(spos)) ? 0 : klen));
    while (l > r && n > 1) {
      int16_t c;
      if (leaf) {
        const bool shared = n == spos ? equals_e(n - 1) : slots_share_bytes(x, n - 1, n);
        c = static_cast<int16_t>(8 + (shared ? 0 : slot_key_length(x, static_cast<int16_t>(n - 1))));
      } else if (n == spos) {
        const bool shared = n < count && equals_e(n);
        c = static_cast<int16_t>(12 + (shared ? 0 : klen));
      } else {
        const bool shared = n + 1 == spos ? equals_e(n) : (n + 1 < count && slots_share_bytes(x, n, n + 1));
        c = static_cast<int16_t>(12 + (shared ? 0 : slot_key_length(x, n)));
      }
      const int16_t grown = static_cast<int16_t>(r + c);
      if (grown >= usable) break;
      if (abs16(static_cast<int16_t>(l - r)) <= abs16(static_cast<int16_t>(l - grown))) break;
      --n;
      r = grown;
      l = used(0, n - 1);
    }
  } else {
    int16_t l = static_cast<int16_t>(used(0, spos - 1) + slot +
                                     ((spos > 0 && equals_e(spos - 1)) ? 0 : klen));
    int16_t r = leaf ? used(spos, count - 1) : used(spos + 1, count - 1);
    while (l < r && n < count) {
      const bool shared = n == spos ? equals_e(n) : slots_share_bytes(x, n - 1, n);
      const int16_t c = static_cast<int16_t>(slot + (shared ? 0 : slot_key_length(x, n)));
      const int16_t grown = static_cast<int16_t>(l + c);
      if (grown >= usable) break;
      if (abs16(static_cast<int16_t>(r - l)) <= abs16(static_cast<int16_t>(r - grown))) break;
      ++n;
      l = grown;
      r = leaf ? used(n, count - 1) : used(n + 1, count - 1);
    }
  }
  if (low_leaf != nullptr && bt_unfix(h, low_leaf) != 1) {
    bt_fail(BT_E_UNFIX, 21);
    return -1;
  }

  int32_t yp = 0;
  if (new_right_node(h, xp, x, &yp) != 1) return -1;
  if (move_tail(h, xp, static_cast<int16_t>(count - n)) != 1) return -1;
  if (insert_into_node(h, e, right ? yp : xp, pp, i) == -1) return -1;
  return INSERT_SPLIT;
}

// Makes room for e in x, which cannot take it: right shift, left shift, then
// a split.
int16_t make_room(BTreeHandle* h, const KeyEntry* e, int32_t xp, uint8_t* x, int16_t pos,
                  int32_t pp, int16_t i) {
  const int16_t r = shift_right(h, e, xp, x, pos, pp, i);
  if (r == -1 || r == INSERT_PLACED) return r;
  const int16_t l = shift_left(h, e, xp, x, pos, pp, i);
  if (l == -1 || l == INSERT_PLACED) return l;
  // Units have left x: e's position is searched afresh, with the same
  // comparison against the low entry of an internal node's leftmost child as
  // the first search, so that an entry below that child gets position -1 (a
  // plain node search would answer 0 and put it after the child).
  if (insert_position(h, e, x, &pos) != 1) return -1;
  const int16_t f = fit_test(h, e, x, pos, 21);
  if (f < 0) return -1;
  if (f == 1) {
    if (place(h, e, xp, x, pos) != 1) return -1;
    return (r == INSERT_SHIFTED || l == INSERT_SHIFTED) ? INSERT_SHIFTED : INSERT_DONE;
  }
  return split_node(h, e, xp, x, pos, pp, i);
}

// Bounds the nesting of node insertions (a split inserts into the new node,
// which may split again) so that a damaged tree cannot recurse without end.
int32_t insert_nesting = 0;

struct NestingGuard {
  NestingGuard() { ++insert_nesting; }
  ~NestingGuard() { --insert_nesting; }
  bool too_deep() const { return insert_nesting > 4 * BT_MAX_DEPTH; }
};

// Adds e to node xp, whose parent is pp (0 for the root) with xp at index i
// in it (-1 for the leftmost child).
int16_t insert_into_node(BTreeHandle* h, const KeyEntry* e, int32_t xp, int32_t pp, int16_t i) {
  NestingGuard guard;
  if (guard.too_deep() || !page_in_file(h->tree, xp)) {
    bt_fail(BT_E_DAMAGED, 21);
    return -1;
  }
  uint8_t* x = bt_fix(h, xp);
  if (x == nullptr) {
    bt_fail(BT_E_FIX, 21);
    return -1;
  }
  if (node_leftmost(x) == 0 || !bt_node_sound(h, x)) {
    bt_unfix(h, x);
    bt_fail(BT_E_DAMAGED, 21);
    return -1;
  }
  int16_t pos = 0;
  if (bt_search_node(h, e, x, &pos) == 0) {
    bt_unfix(h, x);
    bt_fail(BT_E_EXISTS, 21);
    return -1;
  }
  const bool leaf = node_is_leaf(x);
  if (!leaf && pos == 0) {
    int16_t c = 0;
    if (bt_compare_low(h, e, x, &c) != 1) {
      bt_unfix(h, x);
      return -1;
    }
    if (c == 0) {
      bt_unfix(h, x);
      bt_fail(BT_E_EXISTS, 21);
      return -1;
    }
    if (c < 0) pos = -1;  // e's child becomes x's leftmost child
  }
  if (leaf && bt_is_duplicate(h, e, x, pos)) {
    bt_unfix(h, x);
    bt_fail(BT_E_DUPLICATE, 21);
    return -1;
  }

  int16_t outcome;
  const uint32_t changes_before = h->tree->changes;
  const int16_t f = fit_test(h, e, x, pos, 21);
  if (f < 0) {
    outcome = -1;
  } else if (f == 1) {
    outcome = place(h, e, xp, x, pos) == 1 ? INSERT_DONE : -1;
  } else {
    outcome = make_room(h, e, xp, x, pos, pp, i);
  }
  // x changed when e went in, or when anything else changed on the way:
  // a unit leaves x only into a neighbour or a new node, and every step that
  // touches those counts as a change. A failure before any of that leaves x
  // as it was, and it is released unchanged.
  const bool touched = outcome != -1 || h->tree->changes != changes_before;
  const int16_t released = touched ? bt_unfix_changed(h, x) : bt_unfix(h, x);
  if (released != 1 && outcome != -1) {
    bt_fail(BT_E_WRITE, 21);
    return -1;
  }
  return outcome;
}

// Derives the separator of child kp (the first entry of its leftmost leaf)
// and inserts it into target node tp (fixed by the caller at td). Reports
// through `found` where the separator stands in td afterwards: a position not
// below td's count means it did not stay in the target.
int16_t register_child(BTreeHandle* h, int32_t tp, const uint8_t* td, int32_t kp, int32_t pp,
                       int16_t i, int16_t* found) {
  KeyEntry sep;
  uint8_t* leaf = fix_low_entry(h, kp, &sep, 42, 0);
  if (leaf == nullptr) return -1;
  int16_t o = insert_into_node(h, &sep, tp, pp, i);
  // Searched while the leaf holding the separator's key is still fixed.
  if (o != -1) bt_search_node(h, &sep, td, found);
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
  *td = page_in_file(t, next) ? bt_fix(h, next) : nullptr;
  if (*td == nullptr) {
    bt_fail(page_in_file(t, next) ? BT_E_FIX : BT_E_DAMAGED, error_class);
    return -1;
  }
  *tp = next;
  return 1;
}

// Gives a slot to every child of np that lacks one, after its child at index
// c reported a structural change: every child from the left neighbour of the
// changed child up to the first child that still has a slot (fixed before
// the pass starts) is registered, left to right. A separator that does not
// stay in the target (the target shifted or split) moves the target on to its
// next node.
int16_t register_children(BTreeHandle* h, int32_t np, int16_t c, int32_t pp, int16_t i) {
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
  if (read_link(h, child_at(n, s), false, &cur, 42) != 1) {
    bt_unfix(h, n);
    return -1;
  }
  ++s;
  if (s < count && cur == slot_child(n, s)) {
    if (read_link(h, cur, false, &cur, 42) != 1) {
      bt_unfix(h, n);
      return -1;
    }
    ++s;
  }
  int32_t end = 0;
  if (s < count) {
    end = slot_child(n, s);
  } else if (node_next(n) != 0 && read_link(h, node_next(n), true, &end, 42) != 1) {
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
    if (structural(o)) {
      result = o;
      if (found >= node_count(td)) {
        if (advance_target(h, &tp, &td, 42) != 1) return -1;
      }
    }
    if (read_link(h, cur, false, &cur, 39) != 1) {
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
int16_t grow_root(BTreeHandle* h) {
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
    if (read_link(h, old, false, &cur, 38) != 1) return -1;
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
      if (read_link(h, cur, false, &cur, 38) != 1) {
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

// One level of the descent from internal node np (parent pp, index i there),
// registering the children of np that lost their slot on the way back up.
int16_t descend(BTreeHandle* h, const KeyEntry* e, int32_t np, int32_t pp, int16_t i,
                int32_t depth) {
  TreeDescriptor* t = h->tree;
  if (depth > BT_MAX_DEPTH) {
    bt_fail(BT_E_DAMAGED, 21);
    return -1;
  }
  int16_t ci = 0;
  const int32_t child = bt_child_for_key(h, e, np, &ci);
  if (child == -1) return -1;
  int32_t lm = 0;
  if (!page_in_file(t, child)) {
    bt_fail(BT_E_DAMAGED, 21);
    return -1;
  }
  if (bt_get_leftmost(h, child, &lm) != 1) return -1;
  int16_t o;
  if (lm == LEAF_MARK) {
    o = insert_into_node(h, e, child, np, ci);
  } else if (lm == 0) {
    bt_fail(BT_E_DAMAGED, 21);
    return -1;
  } else {
    o = descend(h, e, child, np, ci, depth + 1);
  }
  if (structural(o)) o = register_children(h, np, ci, pp, i);
  return o;
}

// An empty tree gets its first leaf, which is root, first and last leaf.
int16_t insert_first_leaf(BTreeHandle* h, const KeyEntry* e) {
  TreeDescriptor* t = h->tree;
  int32_t p = 0;
  uint8_t* y = bt_alloc_page(h, &p);
  if (y == nullptr) {
    bt_error_class = 22;
    return -1;
  }
  bt_init_leaf(y, 0, 0, t->page_size);
  if (bt_unfix_changed(h, y) != 1) {
    bt_fail(BT_E_WRITE, 22);
    return -1;
  }
  t->root = p;
  t->first_leaf = p;
  t->last_leaf = p;
  t->height = 1;
  return insert_into_node(h, e, p, 0, 0) == INSERT_DONE ? 1 : -1;
}

int16_t insert_from_root(BTreeHandle* h, const KeyEntry* e) {
  TreeDescriptor* t = h->tree;
  if (!page_in_file(t, t->root)) {
    bt_fail(BT_E_DAMAGED, 21);
    return -1;
  }
  int32_t lm = 0;
  if (bt_get_leftmost(h, t->root, &lm) != 1) return -1;
  int16_t o;
  if (lm == LEAF_MARK) {
    o = insert_into_node(h, e, t->root, 0, 0);
  } else if (lm == 0) {
    bt_fail(BT_E_DAMAGED, 21);
    return -1;
  } else {
    o = descend(h, e, t->root, 0, 0, 0);
  }
  if (o == -1) return -1;
  if (structural(o) && grow_root(h) != 1) return -1;
  return 1;
}

}  // namespace

// A key must fit alone into an empty internal node of its own file, whose
// page size may be smaller than the layer's: the header, one internal slot
// and the key. Longer keys are refused before anything changes.
int16_t bt_key_fits_file(BTreeHandle* h, int16_t len) {
  const int32_t limit = static_cast<int32_t>(h->tree->page_size) - BT_NODE_HEADER - BT_INTERNAL_SLOT;
  if (static_cast<int32_t>(static_cast<uint16_t>(len)) > limit) {
    bt_fail(BT_E_KEY_TOO_LONG, 21);
    return 0;
  }
  return 1;
}

int16_t bt_insert(BTreeHandle* h, const uint8_t* key, int16_t len, int32_t address,
                  int16_t duplicates) {
  bt_operation = BT_OP_INSERT;
  if (bt_check_handle(h) != 1) return -1;
  // An over-long key leaves the error variables as they were.
  if (bt_key_fits(len) != 1) return -1;
  if (bt_key_fits_file(h, len) != 1) return -1;
  BtChange change;
  if (bt_begin_change(h, &change) != 1) return -1;
  const KeyEntry e{key, len, address, duplicates, 0};
  if (h->tree->root == 0) return bt_end_change(change, insert_first_leaf(h, &e));
  return bt_end_change(change, insert_from_root(h, &e));
}
