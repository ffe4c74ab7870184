// Insertion, the registration: every child that lost its parent slot in a
// shift or split gets one again, with a separator read afresh from its
// leftmost leaf, and a top level of more than one node gets a new root (see
// insert.cpp for the invariants). The usual case, a shift between two leaves
// after which the pass would register one child alone, is done at once by
// the shift (bt_register_at_once), with the bytes the pass would write.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"
#include "engine/btree/insert_internal.h"
#include "engine/btree/node_search.h"

namespace {

// The node a registration pass inserts separators into, held fixed for the
// whole pass: its page, its bytes, whether it was found sound while held
// (then its layout is not checked again) and whether a separator changed it
// (then it is released as changed).
struct Target {
  int32_t page;
  uint8_t* data;
  bool sound;
  bool changed;
};

// Releases the target, as changed when a separator went into it (that
// change was counted when it was made).
int16_t release_target(BTreeHandle* h, const Target& t) {
  return bt_release_counted(h, t.data, t.changed);
}

// Derives the separator of child kp (the first entry of its leftmost leaf)
// and inserts it into the target. Reports through `found`, after a
// structural outcome, where the separator stands in the target afterwards: a
// position not below its count means it did not stay there. After a plain
// outcome, when kp is a leaf of the file, its next link is read while it is
// still fixed for the separator, and `*next_read` says so (the pass reads it
// next anyway, with no page touched in between).
int16_t register_child(BTreeHandle* h, Target* target, int32_t kp, int32_t pp, int16_t i,
                       int16_t* found, int32_t* next, bool* next_read) {
  *next_read = false;
  KeyEntry sep;
  int32_t leaf_page = 0;
  uint8_t* leaf = bt_fix_low_entry(h, kp, &sep, 42, 0, &leaf_page);
  if (leaf == nullptr) return -1;
  // The separator's search key is prepared once, for the insertion's search
  // and the one for `found`.
  BtSearchKey key;
  bt_prepare_search(h, &sep, &key);
  int16_t o = bt_insert_into_held_node(h, &sep, target->page, target->data, target->sound, pp, i,
                                       &target->changed, &key);
  if (o != -1) target->sound = true;
  // Searched while the leaf holding the separator's key is still fixed. Only
  // a structural outcome can have taken the separator out of the target, and
  // `found` is read only after one.
  if (bt_structural(o)) {
    bool key_equal = false;
    bt_search_prepared(h, &key, target->data, found, &key_equal);
  } else if (o != -1 && leaf_page == kp && bt_page_in_file(h->tree, kp)) {
    *next = node_next(leaf);
    *next_read = true;
  }
  if (bt_unfix(h, leaf) != 1) {
    if (o != -1) bt_fail(BT_E_UNFIX, 42);
    return -1;
  }
  return o;
}

// Moves a registration target to its right neighbour when the separator just
// registered did not stay in it: releases the target and fixes the next node
// of its level. Failures carry `error_class`.
int16_t advance_target(BTreeHandle* h, Target* target, int16_t error_class) {
  TreeDescriptor* t = h->tree;
  const int32_t next = node_next(target->data);
  if (release_target(h, *target) != 1) {
    bt_fail(BT_E_UNFIX, error_class);
    return -1;
  }
  uint8_t* d = bt_page_in_file(t, next) ? bt_fix(h, next) : nullptr;
  if (d == nullptr) {
    bt_fail(bt_page_in_file(t, next) ? BT_E_FIX : BT_E_DAMAGED, error_class);
    return -1;
  }
  *target = Target{next, d, false, false};
  return 1;
}

// Where a registration pass of internal node n starts and stops after its
// child at index c reported a structural change: the children from `cur` up
// to, not including, `end` lack a slot. n's slots are seen through `count`
// and `child(s)` (the child of slot s), so that the pass can be foreseen for
// n as a removal will leave it. `read_next(page, &link)` reads a node's next
// link and `read_leftmost(page, &field)` its leftmost-child field, each as
// bt_read_link does (1, or -1 with the error set), or 0 when the reader
// declines. 1; 0 when a reader declined; -1 after a failed read; -2 when c
// does not fit n (damage: the caller reports it).
template <typename Child, typename ReadNext, typename ReadLeftmost>
int16_t registration_span(const uint8_t* n, int16_t count, Child child, int16_t c,
                          ReadNext read_next, ReadLeftmost read_leftmost, int32_t* cur,
                          int32_t* end) {
  int16_t s = c - 1 < -1 ? -1 : static_cast<int16_t>(c - 1);
  if (s >= count) return -2;
  int16_t r = read_next(s < 0 ? node_leftmost(n) : child(s), cur);
  if (r != 1) return r;
  ++s;
  if (s < count && *cur == child(s)) {
    r = read_next(*cur, cur);
    if (r != 1) return r;
    ++s;
  }
  *end = 0;
  if (s < count) {
    *end = child(s);
  } else if (node_next(n) != 0) {
    r = read_leftmost(node_next(n), end);
    if (r != 1) return r;
  }
  return 1;
}

// Whether the insertion into internal node n would put sep plainly at
// position pos, as the search placed it: not below n's first slot, or, at
// position 0, above the low entry of n's leftmost child (which is read).
// 1 yes, 0 no (the entry exists, or goes below the leftmost child), -1 a
// failed read (the insertion's error).
int16_t plain_position(BTreeHandle* h, const KeyEntry* sep, const uint8_t* n, int16_t pos) {
  if (pos > 0) return 1;
  int16_t c = 0;
  if (bt_compare_low(h, sep, n, &c) != 1) return -1;
  return c > 0 ? 1 : 0;
}

// Whether slot s of node n holds a key equal to the prepared key's in h's
// tree, the slot's key read as the node search reads it (a key outside a
// page of the file's size as the empty key): bt_equal_key's answer, from the
// prepared words.
bool prepared_key_equal(const BTreeHandle* h, const BtSearchKey* key, const uint8_t* n,
                        int16_t s) {
  const uint8_t* slot = node_slot(n, s);
  const uint32_t off = le_get_u16(slot);
  const uint32_t l = le_get_u16(slot + 2);
  const bool inside = static_cast<uint64_t>(off - BT_NODE_HEADER) + l <=
                      static_cast<uint32_t>(key->page_size - BT_NODE_HEADER);
  const auto equal = [&](auto order) {
    return (inside ? order(n + off, static_cast<int32_t>(l)) : order.against_empty(n)) == 0;
  };
  if (key->mode == BT_SEARCH_FOLDED) return equal(BtFoldedOrder{key});
  if (key->mode == BT_SEARCH_RAW) return equal(BtRawOrder{key});
  return equal(BtPointerOrder{key, h->tree->order});
}

// The pages a shift between two leaves holds while it registers one of them
// at once: leaf zp (fixed at z), which lost its parent slot, and hp (fixed at
// held), the other leaf. The registration reads those two from their bytes
// and any other page as the pass would read it.
struct ShiftPages {
  BTreeHandle* h;
  int32_t zp;
  const uint8_t* z;
  int32_t hp;
  const uint8_t* held;

  // A node's next link, as bt_read_link reads it: 1, or -1 with the error set.
  int16_t next(int32_t p, int32_t* link) const {
    if ((p == zp || p == hp) && bt_page_in_file(h->tree, p)) {
      *link = node_next(p == zp ? z : held);
      return 1;
    }
    return bt_read_link(h, p, false, link, 42);
  }
  // A node's leftmost-child field, as bt_read_link reads it.
  int16_t leftmost(int32_t p, int32_t* field) const {
    return bt_read_link(h, p, true, field, 42);
  }
  // The pass, whose span (registration_span's answer `span`) runs from cur
  // up to end, would register z alone: z lacks its slot and the next child
  // after it has one.
  bool alone(int16_t span, int32_t cur, int32_t end) const {
    return span == 1 && cur == zp && cur != end && cur != 0 && node_is_leaf(z) &&
           bt_page_in_file(h->tree, zp) && node_next(z) == end;
  }
};

// Slot i of internal node n: 12-byte slots, read without asking the node's
// kind at every access.
inline const uint8_t* internal_slot(const uint8_t* n, int32_t i) {
  return n + BT_NODE_HEADER + static_cast<ptrdiff_t>(i) * BT_INTERNAL_SLOT;
}
inline int32_t internal_offset(const uint8_t* n, int32_t i) {
  return le_get_i16(internal_slot(n, i));
}
inline int32_t internal_length(const uint8_t* n, int32_t i) {
  return le_get_i16(internal_slot(n, i) + 2);
}

// The at-once registration of bt_register_at_once as one change of internal
// node n, whose layout is sound in a page of the file's size (the caller
// found it so while holding it), for a leaf z (pages.z): slot k (z's old slot, 0 <= k) gets z's
// separator `sep` in place (bt_node_replace_slot), when the removal of slot
// k and then the registration would leave exactly those bytes: slot k's
// non-empty key shares no bytes, the separator would go back to position k
// without sharing, and its key fits in place of the old one. The pass to
// come must register z alone (registration_span over n as the removal
// leaves it, after child index c, read through `pages` once the checks that
// read no page pass). 1 done, 0 not done (n unchanged), -1 failure (n
// unchanged). A leaf n is left to the general path (0), which leaves the
// same bytes.
int16_t replace_in_place(BTreeHandle* h, uint8_t* n, int16_t k, int16_t c, const KeyEntry* sep,
                         const ShiftPages& pages) {
  const int32_t layer_ps = bt_layer_page_size > 0 ? bt_layer_page_size : INT16_MAX;
  const int32_t count = node_count(n);
  const int32_t key_start = node_key_start(n);
  const int32_t m = sep->key_length;
  constexpr int32_t slot = BT_INTERNAL_SLOT;
  // The sound layout gives the slots room below key_start <= page size, and
  // keys that tile the key area up to the page's end: every unshared key
  // starts where the one before it ends, a shared one has its neighbour's
  // offset and length.
  if (node_is_leaf(n) || k >= count || m <= 0 || key_start > layer_ps) return 0;
  const int32_t last = count - 1;
  const int32_t off = internal_offset(n, k);
  const int32_t len = internal_length(n, k);
  // Slot k shares with neither neighbour: not with slot k - 1 (another
  // offset or length), and slot k + 1 starts right behind it (a sharing
  // slot k + 1 would start at off).
  if (len <= 0 || (k < last && internal_offset(n, k + 1) != off + len) ||
      (k > 0 && internal_offset(n, k - 1) == off && internal_length(n, k - 1) == len)) {
    return 0;
  }
  // Room once slot k is gone: slot k's key leaves the tiled key area, and a
  // new slot with its own key bytes comes in (it shares with neither
  // neighbour), so the slots must stay below key_start + len - m.
  if (BT_NODE_HEADER + count * slot > key_start + len - m) return 0;
  // The separator goes back to position k, sharing with neither neighbour
  // (the search tells whether their keys are equal, as bt_equal_key would;
  // n being sound, it skips the bounds tests of its keys). A found entry
  // declines, so before_equal is needed only when the search does not find it.
  BtSearchKey key;
  bt_prepare_search(h, sep, &key);
  int16_t pos = 0;
  bool after_equal = false;   // slot k + 1, at position k once slot k is gone
  bool before_equal = false;  // slot k - 1
  if (bt_search_prepared_without<true>(h, &key, n, k, &pos, &after_equal, &before_equal) == 0 ||
      pos != k || (k < last && after_equal) || before_equal) {
    return 0;
  }
  // registration_span over n without slot k: children s < k are slots s,
  // the others slots s + 1. A failed read (-1) ends the registration.
  const auto child = [n, k](int32_t s) __attribute__((always_inline)) {
    return le_get_i32(internal_slot(n, s < k ? s : s + 1) + 8);
  };
  int32_t s = c - 1 < -1 ? -1 : c - 1;
  if (s >= last) return 0;
  int32_t cur = 0;
  if (pages.next(s < 0 ? node_leftmost(n) : child(s), &cur) != 1) return -1;
  ++s;
  if (s < last && cur == child(s)) {
    if (pages.next(cur, &cur) != 1) return -1;
    ++s;
  }
  int32_t span_end = 0;
  if (s < last) {
    span_end = child(s);
  } else if (node_next(n) != 0) {
    if (pages.leftmost(node_next(n), &span_end) != 1) return -1;
  }
  // pages.alone(1, cur, span_end), z being a leaf (the caller's test) and
  // a page of the file being no page 0.
  if (cur != pages.zp || cur == span_end || !bt_page_in_file(h->tree, cur) ||
      node_next(pages.z) != span_end) {
    return 0;
  }
  // The rare calls below take a copy of the separator, so that the usual
  // path keeps its fields in registers.
  if (pos == 0) {
    const KeyEntry copy = *sep;
    const int16_t plain = plain_position(h, &copy, n, pos);
    if (plain != 1) return plain;
  }
  if (m != len) {
    const KeyEntry copy = *sep;
    bt_node_replace_slot(n, k, &copy);
    return 1;
  }
  // A key of the old one's length: bt_node_replace_slot then moves no byte
  // and keeps the slot's offset and length; the slot takes z's address and
  // page, and the key bytes (outside n, in z) go over the old ones. (The
  // two fields are written apart: written together they are merged into a
  // slower byte-by-byte store.)
  uint8_t* const s_at = n + BT_NODE_HEADER + static_cast<ptrdiff_t>(k) * slot;
  le_put_i32(s_at + 4, sep->address);
  uint8_t* const at = n + off;
  if (m >= 8 && m <= 16) {
    const uint64_t head = bt_order_detail::load_word(sep->key);
    const uint64_t tail = bt_order_detail::load_word(sep->key + m - 8);
    std::memcpy(at, &head, 8);
    std::memcpy(at + m - 8, &tail, 8);
  } else {
    std::memcpy(at, sep->key, static_cast<size_t>(m));
  }
  le_put_i32(s_at + 8, sep->child);
  return 1;
}

// bt_register_at_once once its slot k of n is gone (k = -1: n had none) or
// about to go: removes it, then registers z as the pass would when the pass
// would register z alone. `sep` is z's first entry, null when it cannot be
// read. Kept apart from the in-place case, which it follows when that
// declines.
[[gnu::noinline]] int16_t register_after_removal(BTreeHandle* h, int32_t np, uint8_t* n,
                                                 int16_t c, int16_t k, const KeyEntry* sep,
                                                 const ShiftPages& pages) {
  if (k >= 0) bt_node_remove(n, k);
  int32_t cur = 0;
  int32_t end = 0;
  const int16_t span = registration_span(
      n, node_count(n), [n](int16_t s) { return slot_child(n, s); }, c,
      [&pages](int32_t p, int32_t* link) { return pages.next(p, link); },
      [&pages](int32_t p, int32_t* field) { return pages.leftmost(p, field); }, &cur, &end);
  if (span == -1) return -1;
  if (!pages.alone(span, cur, end) || sep == nullptr) return 0;
  int16_t pos = 0;
  if (bt_search_node(h, sep, n, &pos) == 0) return 0;
  const int16_t plain = plain_position(h, sep, n, pos);
  if (plain != 1) return plain;
  if (bt_fit_test(h, sep, n, pos, 21) != 1) return 0;
  return bt_place(h, sep, np, n, pos) == 1 ? 1 : -1;
}

// bt_register_at_once where the in-place case does not apply or declined:
// the registration after the removal of slot k, with z's first entry as the
// separator when `readable`. A call of its own, so that the in-place case
// keeps its values in registers.
[[gnu::noinline]] int16_t register_in_general(BTreeHandle* h, int32_t np, uint8_t* n, int16_t c,
                                              int16_t k, int32_t zp, const uint8_t* z,
                                              int32_t hp, const uint8_t* held, bool readable) {
  const ShiftPages pages{h, zp, z, hp, held};
  if (!readable) return register_after_removal(h, np, n, c, k, nullptr, pages);
  const KeyEntry sep{slot_key(z, 0), slot_key_length(z, 0), slot_address(z, 0), 1, zp};
  return register_after_removal(h, np, n, c, k, &sep, pages);
}

// The next child of a registration pass after kp: the link register_child
// read, or kp's next link read now. Failures carry `error_class`.
int16_t next_child(BTreeHandle* h, int32_t* cur, bool next_read, int32_t next,
                   int16_t error_class) {
  if (next_read) {
    *cur = next;
    return 1;
  }
  return bt_read_link(h, *cur, false, cur, error_class);
}

}  // namespace

// Flattened: the key preparation and the search run inline, with no call
// between them (the usual shift's parent search).
[[gnu::flatten]]
int16_t bt_search_without_slot(BTreeHandle* h, const KeyEntry* e, uint8_t* n, int16_t k,
                               int16_t* pos, bool* key_equal, bool* before_equal) {
  // The search reads the slot array past slot k as the removal would leave
  // it. The key bytes stay where they are: a removal only moves them, so
  // every key the search reads is the one it would read after the removal.
  BtSearchKey key;
  bt_prepare_search(h, e, &key);
  bool equal = false;
  const int16_t r = bt_search_prepared_without(h, &key, n, k, pos, &equal);
  if (key_equal != nullptr) *key_equal = equal;
  if (before_equal != nullptr) {
    // Slot *pos - 1 of that array is slot *pos - 1 of n below k, else *pos.
    const int16_t before = static_cast<int16_t>(*pos - 1 < k ? *pos - 1 : *pos);
    *before_equal = *pos > 0 && prepared_key_equal(h, &key, n, before);
  }
  return r;
}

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
  int32_t cur = 0;
  int32_t end = 0;
  const int16_t span = registration_span(
      n, node_count(n), [n](int16_t s) { return slot_child(n, s); }, c,
      [h](int32_t p, int32_t* link) { return bt_read_link(h, p, false, link, 42); },
      [h](int32_t p, int32_t* field) { return bt_read_link(h, p, true, field, 42); }, &cur, &end);
  if (span != 1) {
    bt_unfix(h, n);
    if (span == -2) bt_fail(BT_E_DAMAGED, 42);
    return -1;
  }

  int16_t result = INSERT_DONE;
  Target target{np, n, true, false};
  for (int32_t steps = 0; cur != end; ++steps) {
    if (cur == 0 || steps > t->page_count) {
      release_target(h, target);
      bt_fail(BT_E_DAMAGED, 42);
      return -1;
    }
    int16_t found = 0;
    int32_t next = 0;
    bool next_read = false;
    const int16_t o = register_child(h, &target, cur, pp, i, &found, &next, &next_read);
    if (o == -1) {
      release_target(h, target);
      return -1;
    }
    if (bt_structural(o)) {
      result = o;
      if (found >= node_count(target.data)) {
        if (advance_target(h, &target, 42) != 1) return -1;
      }
    }
    if (next_child(h, &cur, next_read, next, 39) != 1) {
      release_target(h, target);
      return -1;
    }
  }
  if (release_target(h, target) != 1) {
    bt_fail(BT_E_UNFIX, 42);
    return -1;
  }
  return result;
}

// Flattened: the in-place case runs as one straight piece of code; the
// general case stays a call of its own (register_in_general).
[[gnu::flatten]]
int16_t bt_register_at_once(BTreeHandle* h, int32_t np, uint8_t* n, int16_t c, int16_t k,
                            int32_t zp, const uint8_t* z, int32_t hp, const uint8_t* held) {
  // The separator is z's first entry, put where the insertion into n would
  // put it, with room for it: the search's position, unless the entry is
  // there already or goes below n's leftmost child (plain_position).
  // z's layout being sound in a page of the file's size, its slot 0 is
  // readable (bt_slot_readable) exactly when it has an entry.
  const TreeDescriptor* t = h->tree;
  const bool readable = node_is_leaf(z) && node_count(z) > 0 && bt_page_in_file(t, np) &&
                        node_leftmost(n) != 0;
  if (readable && k >= 0) {
    const ShiftPages pages{h, zp, z, hp, held};
    const KeyEntry sep{slot_key(z, 0), slot_key_length(z, 0), slot_address(z, 0), 1, zp};
    const int16_t r = replace_in_place(h, n, k, c, &sep, pages);
    if (r == 1) return 1;
    if (r == -1) {
      bt_node_remove(n, k);
      return -1;
    }
  }
  return register_in_general(h, np, n, c, k, zp, z, hp, held, readable);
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
    uint8_t* td = bt_fix(h, rp);
    if (td == nullptr) {
      bt_fail(BT_E_FIX, 38);
      return -1;
    }
    Target target{rp, td, false, false};
    for (int32_t steps = 0; cur != 0; ++steps) {
      if (steps > t->page_count) {
        release_target(h, target);
        bt_fail(BT_E_DAMAGED, 38);
        return -1;
      }
      int16_t found = 0;
      int32_t next = 0;
      bool next_read = false;
      const int16_t o = register_child(h, &target, cur, 0, 0, &found, &next, &next_read);
      if (o == -1) {
        release_target(h, target);
        bt_error_class = 38;
        return -1;
      }
      if (o == INSERT_SPLIT) {
        if (advance_target(h, &target, 38) != 1) return -1;
      }
      if (next_child(h, &cur, next_read, next, 38) != 1) {
        release_target(h, target);
        return -1;
      }
    }
    if (release_target(h, target) != 1) {
      bt_fail(BT_E_UNFIX, 38);
      return -1;
    }
    if (t->root == target.page) return 1;
  }
}
