// Insertion, the split: a new right node takes a tail of a node that
// cannot take an entry even after the shifts (see insert.cpp for the
// invariants).
#include <cstdint>
#include <cstring>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"
#include "engine/btree/insert_internal.h"
#include "platform/le.h"

namespace {

inline int16_t abs16(int16_t v) { return static_cast<int16_t>(v < 0 ? -v : v); }

// Releases page `data`, changed, after a failure whose page cache error
// stands: the error the failure left is kept for the caller.
void release_after_failure(BTreeHandle* h, uint8_t* data) {
  const int16_t error = pc_error;
  bt_unfix_changed(h, data);
  pc_error = error;
}

// Allocates a node of x's kind and links it into x's level right after x.
// The new node is empty: count 0 in a leaf, -1 (no child yet) in an internal
// node, whose leftmost child is a placeholder until the tail move. Returns it
// still fixed (its page through yp), to be released as changed; null on
// failure, with nothing of it left fixed.
uint8_t* new_right_node(BTreeHandle* h, int32_t xp, uint8_t* x, int32_t* yp) {
  TreeDescriptor* t = h->tree;
  uint8_t* y = bt_alloc_page(h, yp);
  if (y == nullptr) return nullptr;
  const int32_t z = node_next(x);
  if (node_is_leaf(x)) {
    bt_init_leaf(y, xp, z, t->page_size);
  } else {
    bt_init_internal(y, node_leftmost(x), xp, z, t->page_size);
  }
  if (z != 0) {
    if (bt_set_prev(h, z, *yp) != 1) {
      release_after_failure(h, y);
      return nullptr;
    }
  } else if (node_is_leaf(x)) {
    t->last_leaf = *yp;
  }
  node_set_next(x, *yp);
  return y;
}

// Moves the last k units of node xp (held fixed at x) into its next node yp,
// which is new and empty (held fixed at y); neither is released here. In a
// leaf the entries count-k.. become the new node's entries; in an internal
// node the child of entry count-k becomes its leftmost child (that entry's
// separator is dropped: the parent later gets the same low entry read from
// the leaves) and the entries after it become its slots. The key block keeps
// its offsets, since both pages end at the same page size, so shared keys
// stay shared.
int16_t move_tail(BTreeHandle* h, int32_t xp, uint8_t* x, int32_t yp, uint8_t* y, int16_t k) {
  if (k == 0) return 1;
  TreeDescriptor* t = h->tree;
  const int16_t ps = t->page_size;
  const bool leaf = node_is_leaf(x);
  const int16_t count = node_count(x);
  const int16_t slot = node_slot_size(x);
  if (!bt_node_sound(h, x) || k < 0 || k > count || node_is_leaf(y) != leaf ||
      node_count(y) != (leaf ? 0 : -1)) {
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
  bt_move_key_offsets(x, kept, slot, shift);
  node_set_key_start(x, static_cast<int16_t>(ps - keep_len));
  std::memset(node_slot(x, kept), 0, static_cast<size_t>(k * slot));
  node_set_count(x, kept);

  if (leaf) bt_fixup_tail(t, xp, kept, yp);

  return 1;
}

}  // namespace

// Splits x: a new right node takes a tail of x, the split point chosen by
// byte counts so that both halves come out as even as the units allow, and e
// goes into the new node (place-right) or stays in x (place-left).
int16_t bt_split_node(BTreeHandle* h, const KeyEntry* e, int32_t xp, uint8_t* x, int16_t pos,
                      int32_t pp, int16_t i, bool known) {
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
    low_leaf = bt_fix_low_entry(h, node_leftmost(x), &low, 21, 0);
    if (low_leaf == nullptr) return -1;
    se = &low;
    spos = 0;
  }
  // x's slots read with its slot size taken once (x does not change until
  // the split point is chosen): a key's offset and length, the bytes of a
  // run of slots as bt_used_range counts them, and whether two slots share
  // key bytes as slots_share_bytes tells.
  const uint8_t* const slots = x + BT_NODE_HEADER;
  auto key_offset = [slots, slot](int j) { return le_get_i16(slots + j * slot); };
  auto key_length = [slots, slot](int j) { return le_get_i16(slots + j * slot + 2); };
  auto used = [key_offset, key_length, slot](int n1, int n2) -> int16_t {
    if (n1 < 0) n1 = 0;
    if (n2 < n1) return 0;
    const int32_t keys = key_length(n2) + key_offset(n2) - key_offset(n1);
    return static_cast<int16_t>(keys + (n2 - n1 + 1) * slot);
  };
  auto share = [key_offset, key_length](int a, int b) {
    return key_offset(a) == key_offset(b) && key_length(a) == key_length(b);
  };
  // Whether slot n's key equals e's; the split asks only about slots spos - 1
  // and spos, e's neighbours, which e's answers name when they are known.
  const bool answered = known && leaf && low_leaf == nullptr;
  auto equals_e = [h, se, x, answered, spos](int n) {
    if (answered) return (n == spos ? se->equal_after : se->equal_before) == 1;
    return bt_equal_key(h, se, x, static_cast<int16_t>(n)) == 1;
  };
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
        const bool shared = n == spos ? equals_e(n - 1) : share(n - 1, n);
        c = static_cast<int16_t>(8 + (shared ? 0 : key_length(n - 1)));
      } else if (n == spos) {
        const bool shared = n < count && equals_e(n);
        c = static_cast<int16_t>(12 + (shared ? 0 : klen));
      } else {
        const bool shared = n + 1 == spos ? equals_e(n) : (n + 1 < count && share(n, n + 1));
        c = static_cast<int16_t>(12 + (shared ? 0 : key_length(n)));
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
      const bool shared = n == spos ? equals_e(n) : share(n - 1, n);
      const int16_t c = static_cast<int16_t>(slot + (shared ? 0 : key_length(n)));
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
  uint8_t* y = new_right_node(h, xp, x, &yp);
  if (y == nullptr) return -1;
  if (move_tail(h, xp, x, yp, y, static_cast<int16_t>(count - n)) != 1) {
    bt_unfix_changed(h, y);
    return -1;
  }
  // y's layout is sound: it was made empty, and a tail moved from x (found
  // sound) keeps x's key block as it was, from its first moved key to the
  // page end. The insertion into y would walk it and mark it; it is
  // marked here instead (the mark's rule: node_sound.h).
  bt_mark_sound(h, y);
  // e goes into the half that is held already: x by the caller, y from its
  // allocation, released once e is in (place-left releases it first, so that
  // no more pages are fixed during the insertion than when it fixed its own).
  bool changed = false;
  if (!right) {
    if (bt_unfix_changed(h, y) != 1) return -1;
    return bt_insert_into_held_node(h, e, xp, x, false, pp, i, &changed) == -1 ? -1
                                                                               : INSERT_SPLIT;
  }
  const int16_t o = bt_insert_into_held_node(h, e, yp, y, false, pp, i, &changed);
  if (bt_unfix_changed(h, y) != 1 && o != -1) {
    bt_fail(BT_E_WRITE, 21);
    return -1;
  }
  return o == -1 ? -1 : INSERT_SPLIT;
}
