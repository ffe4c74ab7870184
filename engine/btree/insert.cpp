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
//     its leftmost leaf. A shift between leaves that placed the entry may do
//     that registration at once, while it holds the parent
//     (bt_register_at_once), when the registration pass to follow would
//     register that child alone: the parent's bytes are then exactly those
//     the removal and the pass leave, free space included, even where the
//     separator is written over the removed one in one step;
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
// moving, in the node or the neighbour), INSERT_SETTLED (as placed, at leaf
// level, and the parent slot already made afresh: the registration pass that
// would follow had only that one child to register, and it was done at
// once, byte for byte as the pass does it), -1 (failure, error set). For the
// parent split, shifted and placed mean the same: some children lack a slot;
// settled means what done means.
//
// This file holds the node steps, the descent and bt_insert; the shifts, the
// split and the registration of children have files of their own
// (insert_shift.cpp, insert_split.cpp, insert_register.cpp).
#include <cstdint>
#include <cstring>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"
#include "engine/btree/insert_internal.h"
#include "engine/btree/node_route.h"
#include "engine/btree/node_search.h"
#include "engine/btree/sound_leaf.h"

// Reads the low entry of the subtree at `page` (the first entry of its
// leftmost leaf) into `low`, with `page` as its child. Returns the leaf,
// still fixed, or null; its page number through `leaf_page` when not null.
// `walk_class`, when not 0, replaces the class of a failure on the way down
// to the leaf. Mostly `page` is a leaf itself (a child of the level above
// the leaves): it is fixed at once, which reads it as the walk would, and
// kept when it is the leaf; otherwise it is released and the walk goes on
// below it.
uint8_t* bt_fix_low_entry(BTreeHandle* h, int32_t page, KeyEntry* low, int16_t error_class,
                          int16_t walk_class, int32_t* leaf_page) {
  int32_t leaf = page;
  uint8_t* d = bt_fix(h, page);
  bool walked = d != nullptr;
  if (d == nullptr) {
    bt_fail(BT_E_FIX, 31);
  } else if (!node_is_leaf(d)) {
    const int32_t field = node_leftmost(d);
    bt_unfix(h, d);
    d = nullptr;
    if (field == 0) {
      bt_fail(BT_E_DAMAGED, 31);
      walked = false;
    } else {
      walked = bt_leftmost_leaf(h, field, &leaf, 1) == 1;
    }
    if (walked) {
      d = bt_fix(h, leaf);
      if (d == nullptr) {
        bt_fail(BT_E_FIX, error_class);
        return nullptr;
      }
    }
  }
  if (!walked) {
    if (walk_class != 0) bt_error_class = walk_class;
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
  if (leaf_page != nullptr) *leaf_page = leaf;
  return d;
}

// The fit test of entry e at position pos of node x: 1 fits, 0 does not, -1
// failure. An empty leaf and an internal node without children take anything.
// At position -1 of an internal node what has to be stored is the separator
// that the present leftmost child receives (its low entry) at position 0.
int16_t bt_fit_test(BTreeHandle* h, const KeyEntry* e, const uint8_t* x, int16_t pos,
                 int16_t error_class) {
  const int16_t count = node_count(x);
  if (node_is_leaf(x)) {
    if (count == 0) return 1;
  } else {
    if (count == -1) return 1;
    if (pos == -1) {
      KeyEntry low;
      uint8_t* d = bt_fix_low_entry(h, node_leftmost(x), &low, error_class, 0);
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
int16_t bt_place(BTreeHandle* h, const KeyEntry* e, int32_t xp, uint8_t* x, int16_t pos) {
  if (bt_node_insert(h, e, x, pos) != 1) return -1;
  if (node_is_leaf(x)) bt_fixup_insert(h->tree, xp, pos);
  return 1;
}

// bt_fit_test of e at pos of node n, then bt_node_insert there when it fits:
// 1, 0 when it does not fit (n unchanged), -1 on failure of either (with
// its error; fit-test failures carry `error_class`). A leaf has both done at
// once (bt_leaf_insert_if_fits).
int16_t bt_insert_if_fits(BTreeHandle* h, const KeyEntry* e, uint8_t* n, int16_t pos,
                          int16_t error_class) {
  if (node_is_leaf(n)) return bt_leaf_insert_if_fits(h, e, n, pos);
  const int16_t f = bt_fit_test(h, e, n, pos, error_class);
  if (f <= 0) return f;
  return bt_node_insert(h, e, n, pos) == 1 ? 1 : -1;
}

// Places e at pos of node np when it fits there: INSERT_PLACED, 0 when it
// does not fit, -1 on failure (fit-test failures carry `error_class`).
int16_t bt_place_if_fits(BTreeHandle* h, const KeyEntry* e, int32_t np, uint8_t* n, int16_t pos,
                      int16_t error_class) {
  const int16_t f = bt_insert_if_fits(h, e, n, pos, error_class);
  if (f <= 0) return f;
  if (node_is_leaf(n)) bt_fixup_insert(h->tree, np, pos);
  return INSERT_PLACED;
}

// The position of e in x as the insertion uses it: the search position, or
// -1 in an internal node when e lies below the low entry of the leftmost
// child. 1, or -1 on failure.
int16_t bt_insert_position(BTreeHandle* h, const KeyEntry* e, const uint8_t* x, int16_t* pos) {
  bt_search_node(h, e, x, pos);
  if (!node_is_leaf(x) && *pos == 0) {
    int16_t c = 0;
    if (bt_compare_low(h, e, x, &c) != 1) return -1;
    if (c < 0) *pos = -1;
  }
  return 1;
}


namespace {

// Makes room for e in x, which cannot take it: right shift, left shift, then
// a split.
int16_t make_room(BTreeHandle* h, const KeyEntry* e, int32_t xp, uint8_t* x, int16_t pos,
                  int32_t pp, int16_t i) {
  const int16_t r = bt_shift_right(h, e, xp, x, pos, pp, i);
  if (r == -1 || r == INSERT_PLACED || r == INSERT_SETTLED) return r;
  const int16_t l = bt_shift_left(h, e, xp, x, pos, pp, i);
  if (l == -1 || l == INSERT_PLACED || l == INSERT_SETTLED) return l;
  // No unit left a leaf (both shifts answered 1): x is as the leaf step
  // searched and measured it, so e's position stands, e does not fit there,
  // and the search's answers about e's neighbours (carried by e) still name
  // slots pos and pos - 1. The split follows at once.
  if (r == 1 && l == 1 && e->equal_after >= 0 && node_is_leaf(x)) {
    return bt_split_node(h, e, xp, x, pos, pp, i, true);
  }
  // Units have left x: e's position is searched afresh, with the same
  // comparison against the low entry of an internal node's leftmost child as
  // the first search, so that an entry below that child gets position -1 (a
  // plain node search would answer 0 and put it after the child).
  if (bt_insert_position(h, e, x, &pos) != 1) return -1;
  const int16_t f = bt_fit_test(h, e, x, pos, 21);
  if (f < 0) return -1;
  if (f == 1) {
    if (bt_place(h, e, xp, x, pos) != 1) return -1;
    return (r == INSERT_SHIFTED || l == INSERT_SHIFTED) ? INSERT_SHIFTED : INSERT_DONE;
  }
  return bt_split_node(h, e, xp, x, pos, pp, i);
}

// Bounds the nesting of node insertions (a split inserts into the new node,
// which may split again) so that a damaged tree cannot recurse without end.
int32_t insert_nesting = 0;

struct NestingGuard {
  NestingGuard() { ++insert_nesting; }
  ~NestingGuard() { --insert_nesting; }
  bool too_deep() const { return insert_nesting > 4 * BT_MAX_DEPTH; }
};

// The steps of bt_insert_into_node on node xp, fixed at x, which they leave
// fixed: the outcome, and through `touched` whether x has to be released as
// changed. `k`, when not null, is e prepared for h's tree (bt_prepare_search),
// which the node search then uses as it is. x changed when e went in, or when anything else changed on the
// way: a unit leaves x only into a neighbour or a new node, and every step
// that touches those counts as a change. A failure before any of that leaves
// x as it was. With `sound_known` the caller has found x sound while it held
// it, so its layout is not checked again.
[[gnu::always_inline]] inline int16_t insert_steps_inline(BTreeHandle* h, const KeyEntry* e,
                                                          const BtSearchKey* k, int32_t xp,
                                                          uint8_t* x, int32_t pp, int16_t i,
                                                          bool sound_known, bool* touched) {
  *touched = false;
  if (node_leftmost(x) == 0 || (!sound_known && !bt_node_sound(h, x))) {
    bt_fail(BT_E_DAMAGED, 21);
    return -1;
  }
  BtSearchKey own;
  if (k == nullptr) {
    bt_prepare_search(h, e, &own);
    k = &own;
  }
  int16_t pos = 0;
  bool key_equal = false;
  bool before_equal = false;
  // x is sound here (tested above, or by the caller): its keys lie
  // inside the page, and the search needs no bounds tests.
  if (bt_search_prepared<true>(h, k, x, &pos, &key_equal, &before_equal) == 0) {
    bt_fail(BT_E_EXISTS, 21);
    return -1;
  }
  const bool leaf = node_is_leaf(x);
  if (!leaf && pos == 0) {
    int16_t c = 0;
    if (bt_compare_low(h, e, x, &c) != 1) return -1;
    if (c == 0) {
      bt_fail(BT_E_EXISTS, 21);
      return -1;
    }
    if (c < 0) pos = -1;  // e's child becomes x's leftmost child
  }
  // In a leaf the search has told whether the keys beside e's position equal
  // e's: the duplicate test, the fit test and the insertion take those
  // answers instead of comparing the keys again (bt_is_duplicate, bt_fit_test
  // and bt_place give the same on this sound node).
  if (leaf && e->duplicates == 0 && (key_equal || before_equal)) {
    bt_fail(BT_E_DUPLICATE, 21);
    return -1;
  }

  int16_t outcome;
  const uint32_t changes_before = h->tree->changes;
  int16_t f;
  const int16_t count = node_count(x);
  if (leaf) {
    f = count == 0 ? 1 : bt_entry_fits_known(h, e, x, pos, count, key_equal, before_equal);
  } else if (pos >= 0 && count >= 0) {
    // An internal node at a search position: bt_fit_test's bt_entry_fits,
    // with the neighbours' equal-key tests answered by the search as in a
    // leaf (a separator below the leftmost child, position -1, and a node
    // without children keep the general test).
    f = bt_entry_fits_known(h, e, x, pos, count, key_equal, before_equal);
  } else {
    f = bt_fit_test(h, e, x, pos, 21);
  }
  if (f < 0) {
    outcome = -1;
  } else if (f == 1 && leaf) {
    outcome = bt_sound_leaf_insert_known(h, e, x, pos, key_equal, before_equal) == 1
                  ? INSERT_DONE
                  : -1;
    if (outcome == INSERT_DONE) bt_fixup_insert(h->tree, xp, pos);
  } else if (f == 1) {
    outcome = bt_place(h, e, xp, x, pos) == 1 ? INSERT_DONE : -1;
  } else if (leaf) {
    // The shifts out of x keep the entries beside e's position: they take
    // the search's answers with e.
    KeyEntry with_answers = *e;
    with_answers.equal_after = key_equal ? 1 : 0;
    with_answers.equal_before = before_equal ? 1 : 0;
    outcome = make_room(h, &with_answers, xp, x, pos, pp, i);
  } else {
    outcome = make_room(h, e, xp, x, pos, pp, i);
  }
  *touched = outcome != -1 || h->tree->changes != changes_before;
  return outcome;
}

// insert_steps_inline out of line, for the node steps of the registration
// and for bt_insert_into_node; the descent's leaf step has a copy of its
// own (insert_into_held_leaf).
[[gnu::noinline]] int16_t insert_steps(BTreeHandle* h, const KeyEntry* e, const BtSearchKey* k,
                                       int32_t xp, uint8_t* x, int32_t pp, int16_t i,
                                       bool sound_known, bool* touched) {
  return insert_steps_inline(h, e, k, xp, x, pp, i, sound_known, touched);
}

// bt_insert_into_node after the fix: x is node xp, fixed by the caller, and
// released here in every case (unchanged when it was not touched). `k` and
// `sound_known` as for insert_steps.
[[gnu::always_inline]] inline int16_t insert_into_fixed(BTreeHandle* h, const KeyEntry* e,
                                                        const BtSearchKey* k, int32_t xp,
                                                        uint8_t* x, int32_t pp, int16_t i,
                                                        bool sound_known = false) {
  bool touched = false;
  const int16_t outcome = insert_steps(h, e, k, xp, x, pp, i, sound_known, &touched);
  const int16_t released = touched ? bt_unfix_changed(h, x) : bt_unfix(h, x);
  if (released != 1 && outcome != -1) {
    bt_fail(BT_E_WRITE, 21);
    return -1;
  }
  return outcome;
}

}  // namespace

// The caller's fix stands for the one bt_insert_into_node would take, and
// its release for that one's: a page held across the call is never evicted
// or written back, so only the change mark and the change count, both set
// here as the release would, tell the two apart.
int16_t bt_insert_into_held_node(BTreeHandle* h, const KeyEntry* e, int32_t xp, uint8_t* x,
                                 bool sound_known, int32_t pp, int16_t i, bool* changed,
                                 const BtSearchKey* k) {
  NestingGuard guard;
  if (guard.too_deep() || !bt_page_in_file(h->tree, xp)) {
    bt_fail(BT_E_DAMAGED, 21);
    return -1;
  }
  bool touched = false;
  const int16_t outcome = insert_steps(h, e, k, xp, x, pp, i, sound_known, &touched);
  if (touched) {
    ++h->tree->changes;
    *changed = true;
  }
  return outcome;
}

// Adds e to node xp, whose parent is pp (0 for the root) with xp at index i
// in it (-1 for the leftmost child).
int16_t bt_insert_into_node(BTreeHandle* h, const KeyEntry* e, int32_t xp, int32_t pp, int16_t i) {
  NestingGuard guard;
  if (guard.too_deep() || !bt_page_in_file(h->tree, xp)) {
    bt_fail(BT_E_DAMAGED, 21);
    return -1;
  }
  uint8_t* x = bt_fix(h, xp);
  if (x == nullptr) {
    bt_fail(BT_E_FIX, 21);
    return -1;
  }
  return insert_into_fixed(h, e, nullptr, xp, x, pp, i);
}


namespace {

// An internal node the descent passed: its page and the index of the child
// it routed e to.
struct Level {
  int32_t page;
  int16_t child_index;
};

// Inserts e into leaf xp, which the descent holds fixed (bt_fix_held gave
// x; `up` is its parent and index there), as bt_insert_into_node would
// after its own fix, and releases it as insert_into_fixed does; k is e
// prepared for the tree. The node steps are inline here: the leaf step is
// the one of almost every insert, and one frame serves it.
[[gnu::noinline]] int16_t insert_into_held_leaf(BTreeHandle* h, const KeyEntry* e,
                                                const BtSearchKey* k, int32_t xp,
                                                const PcPage& x, Level up) {
  NestingGuard guard;
  if (guard.too_deep()) {
    bt_unfix_held(h, x.data, x.buffer, false);
    bt_fail(BT_E_DAMAGED, 21);
    return -1;
  }
  bool touched = false;
  const int16_t outcome =
      insert_steps_inline(h, e, k, xp, x.data, up.page, up.child_index, x.marked, &touched);
  if (bt_unfix_held(h, x.data, x.buffer, touched) != 1 && outcome != -1) {
    bt_fail(BT_E_WRITE, 21);
    return -1;
  }
  return outcome;
}

// The parent of the node at `depth` on the descent's path, as the node
// steps take it: page 0 and index 0 for the root.
inline Level parent_level(const Level* path, int32_t depth) {
  return depth > 0 ? path[depth - 1] : Level{0, 0};
}

// The descent from the root (checked to lie in the file) to the leaf e goes
// into, the insertion there, and then, level by level on the way back up,
// the registration of the children that lost their slot: a level registers
// when the level below it reported a structural outcome. k is e prepared for
// the tree, `order` made for k. A failure on the way down ends the insert
// with no registration (-1).
//
// Each node is read once, and routed while it is read (the routing has no
// effect of its own, so it does not matter that the walk may stop before it
// goes on). A node at the depth the tree's height gives its leaves is fixed,
// and kept fixed for the insertion when it is a leaf, so that the leaf is
// fixed once rather than read and fixed again; any other node is only read
// (bt_peek). Either way the page ends as the most recently used one, as a
// read followed by a fix leaves it. A leaf found at another depth is
// inserted into by bt_insert_into_node, with its own fix. A shift that
// registered its changed leaf at once (INSERT_SETTLED) leaves the parent
// with every slot, as the pass would have: INSERT_DONE.
template <typename Order>
int16_t descend(BTreeHandle* h, const KeyEntry* e, const BtSearchKey* k, Order order) {
  TreeDescriptor* t = h->tree;
  const int32_t leaf_depth = static_cast<int32_t>(t->height) - 1;
  const BtRouter<Order> router = bt_router(k, order);
  Level path[BT_MAX_DEPTH + 1];
  int32_t page = t->root;
  int32_t depth = 0;  // of `page`; path[0..depth-1] leads to it
  int16_t o;
  for (;;) {
    int32_t ci;
    int32_t child;
    if (depth == leaf_depth) {
      const PcPage x = bt_fix_held(h, page);
      if (x.data == nullptr) {
        bt_fail(BT_E_FIX, 24);
        return -1;
      }
      const int32_t leftmost = node_leftmost(x.data);
      if (leftmost == LEAF_MARK) {
        const Level up = parent_level(path, depth);
        o = insert_into_held_leaf(h, e, k, page, x, up);
        break;
      }
      ci = 0;
      child = 0;
      if (leftmost != 0) {
        ci = bt_route_index(router, x.data, x.marked);
        child = bt_routed_child(x.data, ci);
      }
      bt_unfix_held(h, x.data, x.buffer, false);
      if (leftmost == 0) {
        bt_fail(BT_E_DAMAGED, 21);
        return -1;
      }
    } else {
      bool sound = false;
      const uint8_t* n = bt_peek(h, page, &sound);
      if (n == nullptr) {
        bt_fail(BT_E_FIX, 24);
        return -1;
      }
      const int32_t leftmost = node_leftmost(n);
      if (leftmost == LEAF_MARK) {
        const Level up = parent_level(path, depth);
        o = bt_insert_into_node(h, e, page, up.page, up.child_index);
        break;
      }
      if (leftmost == 0) {
        bt_fail(BT_E_DAMAGED, 21);
        return -1;
      }
      ci = bt_route_index(router, n, sound);
      child = bt_routed_child(n, ci);
    }
    if (depth > BT_MAX_DEPTH) {
      bt_fail(BT_E_DAMAGED, 21);
      return -1;
    }
    // bt_page_in_file(t, child) as one unsigned test, child - 1 below the
    // page count: the root lies in the file (insert_from_root tests it) and
    // nothing on the way down changes the count, so it is at least 1 here.
    if (static_cast<uint32_t>(child) - 1 >= static_cast<uint32_t>(t->page_count)) {
      // A child field of -1 ends the insert as a failed read of the node
      // would, with the error variables as they are.
      if (child == -1) return -1;
      bt_fail(BT_E_DAMAGED, 21);
      return -1;
    }
    path[depth] = Level{page, static_cast<int16_t>(ci)};
    page = child;
    ++depth;
  }
  if (o == INSERT_SETTLED) o = INSERT_DONE;
  for (int32_t d = depth - 1; d >= 0 && bt_structural(o); --d) {
    const Level up = parent_level(path, d);
    o = bt_register_children(h, path[d].page, path[d].child_index, up.page, up.child_index);
  }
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
  return bt_insert_into_node(h, e, p, 0, 0) == INSERT_DONE ? 1 : -1;
}

int16_t insert_from_root(BTreeHandle* h, const KeyEntry* e) {
  TreeDescriptor* t = h->tree;
  if (!bt_page_in_file(t, t->root)) {
    bt_fail(BT_E_DAMAGED, 21);
    return -1;
  }
  // The key is prepared once for every node search of the descent and the
  // leaf step.
  BtSearchKey k;
  bt_prepare_search(h, e, &k);
  int16_t o;
  if (k.mode == BT_SEARCH_FOLDED) {
    o = descend(h, e, &k, BtFoldedOrder{&k});
  } else if (k.mode == BT_SEARCH_RAW) {
    o = descend(h, e, &k, BtRawOrder{&k});
  } else {
    o = descend(h, e, &k, BtPointerOrder{&k, t->order});
  }
  if (o == -1) return -1;
  if (bt_structural(o) && bt_grow_root(h) != 1) return -1;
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
