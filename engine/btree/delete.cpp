// Deletion and replacement: removing one entry from the tree of a handle and
// keeping the tree compact, and exchanging one entry for another.
//
// Invariants kept here, beside those of the node layout:
//   - a leaf that loses its last entry is freed at once; no empty leaf stays
//     in the tree;
//   - separators are never touched: a parent slot whose child lost its first
//     entry keeps its old key and address, which still routes searches
//     (everything below the child still lies at or above it);
//   - nodes are only merged whole, into their left neighbour under the same
//     parent, and only when the two together stay below the fill threshold T
//     (three quarters of the usable page); entries are never borrowed;
//   - a parent drops the slots of children that were freed; an internal node
//     left without children is freed too, and a root left with a single child
//     gives way to it (the tree loses a level);
//   - freed pages go on the free list (alloc.cpp), which insertion reuses
//     first; the file never shrinks.
// During one delete a parent may still name freed children (until it drops
// them) and an internal node may have count -1 (freed in the same step); both
// are resolved before bt_delete returns 1. Nothing here allocates memory.
//
// Outcomes of the steps: DELETE_DONE (nothing for the parent to do),
// DELETE_RESHAPED (a child of the parent was freed, or the root has a single
// child left), -1 (failure, error set).
#include <cstdint>
#include <cstring>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"

namespace {

inline int32_t child_at(const uint8_t* n, int16_t s) {
  return s < 0 ? node_leftmost(n) : slot_child(n, s);
}

inline bool page_in_file(const TreeDescriptor* t, int32_t p) {
  return p >= 1 && p <= t->page_count;
}

// The fill threshold: 3 * (page size - 16) / 4 in unsigned 16-bit arithmetic.
inline uint16_t fill_threshold(const TreeDescriptor* t) {
  const uint16_t usable = static_cast<uint16_t>(t->page_size - BT_NODE_HEADER);
  return static_cast<uint16_t>(static_cast<uint16_t>(3u * usable) / 4u);
}

// The accessors of the node layer, refusing page numbers outside the file.
int16_t get_leftmost(BTreeHandle* h, int32_t p, int32_t* v) {
  if (!page_in_file(h->tree, p)) {
    bt_fail(BT_E_DAMAGED, 24);
    return -1;
  }
  return bt_get_leftmost(h, p, v);
}

// Fixes page p for a step with `error_class`; null (error set) when it cannot.
uint8_t* fix_node(BTreeHandle* h, int32_t p, int16_t error_class) {
  if (!page_in_file(h->tree, p)) {
    bt_fail(BT_E_DAMAGED, error_class);
    return nullptr;
  }
  uint8_t* d = bt_fix(h, p);
  if (d == nullptr) bt_fail(BT_E_FIX, error_class);
  return d;
}

// Releases a page the step read only; 1, or -1 with code 9 and `error_class`.
int16_t unfix_read(BTreeHandle* h, uint8_t* d, int16_t error_class) {
  if (bt_unfix(h, d) != 1) {
    bt_fail(BT_E_UNFIX, error_class);
    return -1;
  }
  return 1;
}

// Appends all k units of node bp to the end of its left neighbour A (bp's
// previous link). An internal node's leftmost child goes first, with its low
// entry as separator; the entries follow with their slots and key bytes, the
// boundary keys sharing one copy when A's last key equals B's first. The
// appended key block keeps its offsets (both pages end at the same page
// size). Cursors on a leaf B move to A, behind A's former entries.
int16_t append_all(BTreeHandle* h, int32_t bp, int16_t k) {
  if (k == 0) return 1;
  TreeDescriptor* t = h->tree;
  const int16_t ps = t->page_size;
  uint8_t* b = fix_node(h, bp, 35);
  if (b == nullptr) return -1;
  const int32_t ap = node_prev(b);
  uint8_t* a = fix_node(h, ap, 35);
  if (a == nullptr) {
    bt_unfix(h, b);
    return -1;
  }
  const bool leaf = node_is_leaf(b);
  auto fail = [&](int16_t code) {
    bt_unfix(h, a);
    bt_unfix(h, b);
    if (code != 0) bt_fail(code, 35);
    return static_cast<int16_t>(-1);
  };
  if (node_is_leaf(a) != leaf || node_leftmost(a) == 0 || node_count(a) < 0 ||
      !bt_node_sound(h, a) || !bt_node_sound(h, b)) {
    return fail(BT_E_DAMAGED);
  }
  const int16_t a_before = node_count(a);

  if (!leaf) {
    int32_t leaf_page = 0;
    if (bt_leftmost_leaf(h, node_leftmost(b), &leaf_page) != 1) {
      bt_error_class = 35;
      return fail(0);
    }
    uint8_t* low = bt_fix(h, leaf_page);
    if (low == nullptr) return fail(BT_E_FIX);
    if (!bt_slot_readable(low, 0, ps)) {
      bt_unfix(h, low);
      return fail(BT_E_DAMAGED);
    }
    const KeyEntry sep{slot_key(low, 0), slot_key_length(low, 0), slot_address(low, 0), 1,
                       node_leftmost(b)};
    const int16_t r = bt_node_insert(h, &sep, a, node_count(a));
    if (bt_unfix(h, low) != 1 && r == 1) return fail(BT_E_UNFIX);
    if (r != 1) return fail(0);
  }

  const int16_t m = node_count(b) > 0 ? node_count(b) : 0;  // entries to append
  const int16_t slot = node_slot_size(b);
  if (m > 0) {
    const int16_t ca = node_count(a);
    const int16_t ka = node_key_start(a);
    const int16_t kb = node_key_start(b);
    const int16_t first_off = slot_key_offset(b, 0);
    const bool share = ca > 0 && bt_equal_keys(h, a, static_cast<int16_t>(ca - 1), b, 0) == 1;
    const int16_t skip = share ? slot_key_length(b, 0) : 0;
    const int16_t shift = static_cast<int16_t>(ps - kb - skip);  // key bytes A gains
    if (BT_NODE_HEADER + (ca + m) * static_cast<int32_t>(slot) > ka - shift) {
      return fail(BT_E_DAMAGED);  // the merge test said they fit together
    }
    std::memmove(a + ka - shift, a + ka, static_cast<size_t>(ps - ka));
    for (int16_t j = 0; j < ca; ++j) {
      uint8_t* sj = node_slot(a, j);
      le_put_i16(sj, static_cast<int16_t>(le_get_i16(sj) - shift));
    }
    node_set_key_start(a, static_cast<int16_t>(ka - shift));
    const int16_t a_last_off = ca > 0 ? slot_key_offset(a, static_cast<int16_t>(ca - 1)) : 0;
    std::memcpy(a + ps - shift, b + kb + skip, static_cast<size_t>(shift));
    for (int16_t j = 0; j < m; ++j) {
      uint8_t* dst = node_slot(a, static_cast<int16_t>(ca + j));
      std::memcpy(dst, node_slot(b, j), static_cast<size_t>(slot));
      if (share && slot_key_offset(b, j) == first_off && slot_key_length(b, j) == skip) {
        le_put_i16(dst, a_last_off);
      }
    }
    node_set_count(a, static_cast<int16_t>(ca + m));

    // B's units are gone; B is freed right after.
    std::memset(b + kb, 0, static_cast<size_t>(ps - kb));
    std::memset(node_slot(b, 0), 0, static_cast<size_t>(m * slot));
    node_set_key_start(b, ps);
  }
  node_set_count(b, static_cast<int16_t>(node_count(b) - m));

  if (leaf) bt_fixup_merge(t, bp, ap, a_before);

  if (bt_unfix_changed(h, a) != 1) {
    bt_unfix_changed(h, b);
    bt_fail(BT_E_WRITE, 35);
    return -1;
  }
  if (bt_unfix_changed(h, b) != 1) {
    bt_fail(BT_E_WRITE, 35);
    return -1;
  }
  return 1;
}

// Merges node bp whole into its left neighbour and frees it.
int16_t merge_into_left(BTreeHandle* h, int32_t bp) {
  uint8_t* b = fix_node(h, bp, 47);
  if (b == nullptr) return -1;
  const int16_t count = node_count(b) > 0 ? node_count(b) : 0;
  const int16_t k = static_cast<int16_t>(count + (node_is_leaf(b) ? 0 : 1));
  if (append_all(h, bp, k) != 1 || bt_free_page(h, bp, b) != 1) {
    bt_unfix_changed(h, b);
    return -1;
  }
  if (bt_unfix_changed(h, b) != 1) {
    bt_fail(BT_E_WRITE, 47);
    return -1;
  }
  return 1;
}

// Merges node bp into its left neighbour ap when the two together stay below
// T: 3 when merged, 1 when not, -1 on failure. Two internal nodes with one
// child each always merge.
int16_t try_merge(BTreeHandle* h, int32_t ap, int32_t bp) {
  TreeDescriptor* t = h->tree;
  int32_t a_leftmost = 0;
  int16_t a_count = 0;
  if (get_leftmost(h, ap, &a_leftmost) != 1) return -1;
  if (bt_get_count(h, ap, &a_count) != 1) return -1;
  if (a_leftmost != LEAF_MARK && a_count == 0) {
    int16_t b_count = 0;
    if (bt_get_count(h, bp, &b_count) != 1) return -1;
    if (b_count == 0) return merge_into_left(h, bp) == 1 ? DELETE_RESHAPED : -1;
  }

  uint8_t* a = fix_node(h, ap, 45);
  if (a == nullptr) return -1;
  uint8_t* b = fix_node(h, bp, 45);
  if (b == nullptr) {
    bt_unfix(h, a);
    return -1;
  }
  const int16_t ca = node_count(a);
  const int16_t cb = node_count(b);
  const bool leaf = node_is_leaf(a);
  if (node_is_leaf(b) != leaf || node_leftmost(b) == 0 || !bt_node_sound(h, a) ||
      !bt_node_sound(h, b)) {
    bt_unfix(h, b);
    bt_unfix(h, a);
    bt_fail(BT_E_DAMAGED, 45);
    return -1;
  }
  int32_t size = BT_NODE_HEADER + (ca > 0 ? bt_used_range(a, 0, static_cast<int16_t>(ca - 1)) : 0) +
                 (cb > 0 ? bt_used_range(b, 0, static_cast<int16_t>(cb - 1)) : 0);
  int16_t code = 0;
  if (leaf) {
    if (ca > 0 && cb > 0 && bt_equal_keys(h, a, static_cast<int16_t>(ca - 1), b, 0) == 1) {
      size -= slot_key_length(b, 0);
    }
  } else {
    // The separator B's leftmost child needs in A: the first entry below it.
    int32_t leaf_page = 0;
    if (bt_leftmost_leaf(h, node_leftmost(b), &leaf_page) != 1) {
      code = -1;
    } else {
      uint8_t* low = bt_fix(h, leaf_page);
      if (low == nullptr) {
        code = BT_E_FIX;
      } else if (!bt_slot_readable(low, 0, t->page_size)) {
        bt_unfix(h, low);
        code = BT_E_DAMAGED;
      } else {
        const KeyEntry f{slot_key(low, 0), slot_key_length(low, 0), slot_address(low, 0), 1, 0};
        const bool a_eq = ca > 0 && bt_equal_key(h, &f, a, static_cast<int16_t>(ca - 1)) == 1;
        const bool b_eq = cb > 0 && bt_equal_key(h, &f, b, 0) == 1;
        size += BT_INTERNAL_SLOT;
        if (a_eq && b_eq) size -= f.key_length;
        if (!a_eq && !b_eq) size += f.key_length;
        if (bt_unfix(h, low) != 1) code = BT_E_UNFIX;
      }
    }
  }
  const int16_t ru = bt_unfix(h, b);
  const int16_t ra = bt_unfix(h, a);
  if (code == 0 && (ru != 1 || ra != 1)) code = BT_E_UNFIX;
  if (code != 0) {
    if (code > 0) bt_fail(code, 45);
    else bt_error_class = 45;
    return -1;
  }
  if (static_cast<uint16_t>(size) < fill_threshold(t)) {
    return merge_into_left(h, bp) == 1 ? DELETE_RESHAPED : -1;
  }
  return DELETE_DONE;
}

// Offers the child at index s of parent pp (-1 for the leftmost child) for
// merging: first into its left neighbour, then its right neighbour into the
// survivor. When the merge to the left does not fit, the right neighbour is
// not tried; a leftmost child can only take in its right neighbour.
int16_t rebalance(BTreeHandle* h, int32_t pp, int16_t s) {
  if (pp == 0) return DELETE_DONE;
  uint8_t* p = fix_node(h, pp, 46);
  if (p == nullptr) return -1;
  const int16_t count = node_count(p);
  if (s >= count || s < -1 || node_is_leaf(p) || !bt_node_sound(h, p)) {
    bt_unfix(h, p);
    bt_fail(BT_E_DAMAGED, 46);
    return -1;
  }
  bool merged = false;
  int32_t survivor = 0;
  if (s >= 0) {
    const int32_t left = child_at(p, static_cast<int16_t>(s - 1));
    const int32_t x = slot_child(p, s);
    int32_t lm = 0;
    if (get_leftmost(h, x, &lm) != 1) {
      bt_unfix(h, p);
      return -1;
    }
    if (lm != 0) {
      const int16_t m = try_merge(h, left, x);
      if (m == -1) {
        bt_unfix(h, p);
        return -1;
      }
      if (m == DELETE_DONE) return unfix_read(h, p, 46) == 1 ? DELETE_DONE : -1;
      merged = true;
    }
    survivor = left;
  } else {
    survivor = node_leftmost(p);
  }
  if (count - 1 > s) {
    const int32_t right = slot_child(p, static_cast<int16_t>(s + 1));
    int32_t lm = 0;
    if (get_leftmost(h, survivor, &lm) != 1) {
      bt_unfix(h, p);
      return -1;
    }
    if (lm != 0) {
      const int16_t m = try_merge(h, survivor, right);
      if (m == -1) {
        bt_unfix(h, p);
        return -1;
      }
      if (m == DELETE_RESHAPED) merged = true;
    }
  }
  if (unfix_read(h, p, 46) != 1) return -1;
  return merged ? DELETE_RESHAPED : DELETE_DONE;
}

// Removes the entry from leaf xp (parent pp, index i there). A leaf that
// loses its only entry is freed at once; one left below T is offered for
// merging.
int16_t delete_from_leaf(BTreeHandle* h, const KeyEntry* e, int32_t xp, int32_t pp, int16_t i) {
  TreeDescriptor* t = h->tree;
  uint8_t* x = fix_node(h, xp, 27);
  if (x == nullptr) return -1;
  if (!node_is_leaf(x) || !bt_node_sound(h, x)) {
    bt_unfix(h, x);
    bt_fail(BT_E_DAMAGED, 27);
    return -1;
  }
  int16_t pos = 0;
  if (bt_search_node(h, e, x, &pos) != 0) {
    bt_unfix(h, x);
    bt_fail(BT_E_NOT_FOUND, 27);
    return -1;
  }
  const int16_t left = static_cast<int16_t>(node_count(x) - 1);
  bt_node_remove(x, pos);
  bt_fixup_remove(t, xp, pos, left, node_next(x));
  int16_t outcome = DELETE_DONE;
  if (left == 0) {
    if (bt_free_page(h, xp, x) != 1) {
      bt_unfix_changed(h, x);
      return -1;
    }
    outcome = DELETE_RESHAPED;
  } else if (static_cast<uint16_t>(bt_node_used(h, x)) < fill_threshold(t)) {
    const int16_t r = rebalance(h, pp, i);
    if (r == -1 || r == DELETE_RESHAPED) outcome = r;
  }
  if (bt_unfix_changed(h, x) != 1 && outcome != -1) {
    bt_fail(BT_E_WRITE, 27);
    return -1;
  }
  return outcome;
}

// Drops the slots of the freed children of np after its child at index c
// reported a reshape: the run of freed children starts at c - 1, c or c + 1
// and ends where the left neighbour's next link (which skips freed pages)
// points. A node left without children is freed; the root reports when it
// has a single child left; anything else is offered for merging.
int16_t drop_freed_children(BTreeHandle* h, int32_t np, int16_t c, int32_t pp, int16_t i) {
  uint8_t* n = fix_node(h, np, 46);
  if (n == nullptr) return -1;
  const int16_t count = node_count(n);
  int16_t s = c - 1 < -1 ? -1 : static_cast<int16_t>(c - 1);
  if (s >= count || node_is_leaf(n) || !bt_node_sound(h, n)) {
    bt_unfix(h, n);
    bt_fail(BT_E_DAMAGED, 46);
    return -1;
  }
  int32_t lm = 0;
  if (get_leftmost(h, child_at(n, s), &lm) != 1) {
    bt_unfix(h, n);
    return -1;
  }
  if (lm != 0) {
    ++s;
    if (s < count) {
      if (get_leftmost(h, child_at(n, s), &lm) != 1) {
        bt_unfix(h, n);
        return -1;
      }
      if (lm != 0) ++s;
    }
  }

  int32_t stop = 0;
  if (s == -1) {
    if (count > 0) {
      stop = slot_child(n, 0);
    } else if (node_next(n) != 0 && get_leftmost(h, node_next(n), &stop) != 1) {
      bt_unfix(h, n);
      return -1;
    }
  } else if (s <= count) {
    const int32_t left = child_at(n, static_cast<int16_t>(s - 1));
    if (!page_in_file(h->tree, left)) {
      bt_unfix(h, n);
      bt_fail(BT_E_DAMAGED, 39);
      return -1;
    }
    if (bt_get_next(h, left, &stop) != 1) {
      bt_unfix(h, n);
      return -1;
    }
  }

  while (s < node_count(n) && child_at(n, s) != stop) {
    bt_node_remove(n, s);
  }

  int16_t outcome = DELETE_DONE;
  if (pp == 0) {
    // The root: one child left (or, on a damaged tree, none) lets it go.
    if (node_count(n) <= 0) outcome = DELETE_RESHAPED;
  } else if (node_count(n) == -1) {
    if (bt_free_page(h, np, n) != 1) {
      bt_unfix_changed(h, n);
      return -1;
    }
    outcome = DELETE_RESHAPED;
  }
  if (bt_unfix_changed(h, n) != 1) {
    bt_fail(BT_E_WRITE, 46);
    return -1;
  }
  if (pp != 0 && outcome == DELETE_DONE) return rebalance(h, pp, i);
  return outcome;
}

// The root lost its last entry (a freed leaf) or is left with one child.
int16_t collapse_root(BTreeHandle* h) {
  TreeDescriptor* t = h->tree;
  const int32_t rp = t->root;
  uint8_t* r = fix_node(h, rp, 48);
  if (r == nullptr) return -1;
  int16_t outcome = 1;
  if (node_leftmost(r) == 0) {
    t->root = 0;  // the root was a leaf and has been freed
  } else if (!node_is_leaf(r) && node_count(r) == -1) {
    // An internal root without any child holds no entry: the tree is empty.
    outcome = bt_free_page(h, rp, r);
    t->root = 0;
    t->first_leaf = 0;
    t->last_leaf = 0;
    t->height = 1;
  } else {
    t->root = node_leftmost(r);
    outcome = bt_free_page(h, rp, r);
  }
  t->height = static_cast<int16_t>(t->height - 1);
  if (bt_unfix_changed(h, r) != 1 && outcome != -1) {
    bt_fail(BT_E_WRITE, 48);
    return -1;
  }
  return outcome;
}

int16_t descend(BTreeHandle* h, const KeyEntry* e, int32_t np, int32_t pp, int16_t i,
                int32_t depth) {
  if (depth > BT_MAX_DEPTH) {
    bt_fail(BT_E_DAMAGED, 27);
    return -1;
  }
  int16_t ci = 0;
  const int32_t child = bt_child_for_key(h, e, np, &ci);
  if (child == -1) return -1;
  int32_t lm = 0;
  if (get_leftmost(h, child, &lm) != 1) return -1;
  int16_t o;
  if (lm == LEAF_MARK) {
    o = delete_from_leaf(h, e, child, np, ci);
  } else if (lm == 0) {
    bt_fail(BT_E_DAMAGED, 27);
    return -1;
  } else {
    o = descend(h, e, child, np, ci, depth + 1);
  }
  if (o == DELETE_RESHAPED) o = drop_freed_children(h, np, ci, pp, i);
  return o;
}

// Finds entry e: 2 with its leaf and position when it is in the tree, 3 with
// the leaf and insertion position when not, -1 on failure (class 20).
int16_t locate(BTreeHandle* h, const KeyEntry* e, int32_t* leaf, int16_t* pos) {
  TreeDescriptor* t = h->tree;
  if (t->root == 0) {
    bt_fail(BT_E_EMPTY, 20);
    return -1;
  }
  int32_t page = t->root;
  for (int32_t depth = 0;; ++depth) {
    if (depth > BT_MAX_DEPTH) {
      bt_fail(BT_E_DAMAGED, 20);
      return -1;
    }
    uint8_t* n = fix_node(h, page, 20);
    if (n == nullptr) return -1;
    int16_t k = 0;
    const int16_t r = bt_search_node(h, e, n, &k);
    const int32_t field = node_leftmost(n);
    int32_t child = 0;
    if (field != LEAF_MARK) {
      child = r == 0 ? slot_child(n, k) : (k == 0 ? field : slot_child(n, static_cast<int16_t>(k - 1)));
    }
    if (unfix_read(h, n, 20) != 1) return -1;
    if (field == LEAF_MARK) {
      *leaf = page;
      *pos = k;
      return r == 0 ? BT_FOUND : BT_NOT_FOUND;
    }
    if (field == 0) {
      bt_fail(BT_E_DAMAGED, 20);
      return -1;
    }
    page = child;
  }
}

int16_t delete_entry(BTreeHandle* h, const uint8_t* key, int16_t len, int32_t address) {
  TreeDescriptor* t = h->tree;
  const KeyEntry e{key, len, address, 1, 0};
  if (t->root == 0) {
    bt_fail(BT_E_EMPTY, 25);
    return -1;
  }
  int32_t lm = 0;
  if (get_leftmost(h, t->root, &lm) != 1) return -1;
  int16_t o;
  if (lm == LEAF_MARK) {
    o = delete_from_leaf(h, &e, t->root, 0, 0);
  } else if (lm == 0) {
    bt_fail(BT_E_DAMAGED, 26);
    return -1;
  } else {
    o = descend(h, &e, t->root, 0, 0, 0);
  }
  if (o == -1) return -1;
  if (o == DELETE_RESHAPED) return collapse_root(h);
  return o;
}

int16_t replace_entry(BTreeHandle* h, const uint8_t* old_key, int16_t old_len,
                      int32_t old_address, const uint8_t* new_key, int16_t new_len,
                      int32_t new_address, int16_t duplicates) {
  TreeDescriptor* t = h->tree;
  const KeyEntry oe{old_key, old_len, old_address, 1, 0};
  const KeyEntry ne{new_key, new_len, new_address, duplicates, 0};

  // The same entry: nothing changes, but a cursor standing on it moves on.
  if (bt_compare_entries(h, old_key, old_len, old_address, new_key, new_len, new_address) == 0) {
    if (h->cursor_state != BT_POSITIONED) return 1;
    int32_t leaf = 0;
    int16_t pos = 0;
    const int16_t r = locate(h, &oe, &leaf, &pos);
    if (r == -1) return -1;
    if (r != BT_FOUND) {
      bt_fail(BT_E_NOT_FOUND, 20);
      return -1;
    }
    if (h->cursor_page == leaf && h->cursor_index == pos && bt_step_forward(h) == -1) return -1;
    return 1;
  }

  int32_t new_leaf = 0;
  int16_t new_pos = 0;
  if (locate(h, &ne, &new_leaf, &new_pos) != BT_NOT_FOUND) {
    bt_fail(BT_E_EXISTS, 21);
    return -1;
  }
  uint8_t* nl = fix_node(h, new_leaf, 20);
  if (nl == nullptr) return -1;
  // The leaf stays fixed and may be changed in place below: it must be a
  // sound leaf first.
  if (!node_is_leaf(nl) || !bt_node_sound(h, nl)) {
    bt_unfix(h, nl);
    bt_fail(BT_E_DAMAGED, 20);
    return -1;
  }
  if (bt_is_duplicate(h, &ne, nl, new_pos)) {
    bt_unfix(h, nl);
    bt_fail(BT_E_DUPLICATE, 21);
    return -1;
  }
  int32_t old_leaf = 0;
  int16_t old_pos = 0;
  const int16_t r = locate(h, &oe, &old_leaf, &old_pos);
  if (r != BT_FOUND) {
    bt_unfix(h, nl);
    if (r != -1) bt_fail(BT_E_NOT_FOUND, 20);
    return -1;
  }

  // The leaf fixed above stays fixed through the nested delete and insert,
  // which may change it; it is released only at the end.
  const bool same_leaf = old_leaf == new_leaf;
  if (same_leaf) {
    const int16_t left = static_cast<int16_t>(node_count(nl) - 1);
    bt_node_remove(nl, old_pos);
    bt_fixup_remove(t, new_leaf, old_pos, left, node_next(nl));
    if (old_pos < new_pos) --new_pos;
    if (bt_entry_fits(h, &ne, nl, new_pos, 0, static_cast<int16_t>(left - 1)) == 1) {
      if (bt_node_insert(h, &ne, nl, new_pos) != 1) {
        bt_unfix_changed(h, nl);
        return -1;
      }
      bt_fixup_insert(t, new_leaf, new_pos);
    } else {
      const int16_t ri = bt_insert(h, new_key, new_len, new_address, duplicates);
      bt_operation = BT_OP_REPLACE;
      if (ri != 1) {
        bt_unfix_changed(h, nl);
        return -1;
      }
    }
  } else {
    const int16_t rd = bt_delete(h, old_key, old_len, old_address);
    bt_operation = BT_OP_REPLACE;
    if (rd != 1) {
      bt_unfix(h, nl);
      return -1;
    }
    const int16_t ri = bt_insert(h, new_key, new_len, new_address, duplicates);
    bt_operation = BT_OP_REPLACE;
    if (ri != 1) {
      bt_unfix(h, nl);
      return -1;
    }
  }
  const int16_t ru = same_leaf ? bt_unfix_changed(h, nl) : bt_unfix(h, nl);
  if (ru != 1) {
    bt_fail(same_leaf ? BT_E_WRITE : BT_E_UNFIX, 21);
    return -1;
  }
  return 1;
}

}  // namespace

int16_t bt_delete(BTreeHandle* h, const uint8_t* key, int16_t len, int32_t address) {
  bt_operation = BT_OP_DELETE;
  if (bt_check_handle(h) != 1) return -1;
  BtChange change;
  if (bt_begin_change(h, &change) != 1) return -1;
  return bt_end_change(change, delete_entry(h, key, len, address));
}

int16_t bt_replace(BTreeHandle* h, const uint8_t* old_key, int16_t old_len, int32_t old_address,
                   const uint8_t* new_key, int16_t new_len, int32_t new_address,
                   int16_t duplicates) {
  bt_operation = BT_OP_REPLACE;
  if (bt_check_handle(h) != 1) return -1;
  if (bt_key_fits(new_len) != 1) return -1;
  if (bt_key_fits_file(h, new_len) != 1) return -1;
  BtChange change;
  if (bt_begin_change(h, &change) != 1) return -1;
  return bt_end_change(change, replace_entry(h, old_key, old_len, old_address, new_key, new_len,
                                             new_address, duplicates));
}
