// Search and cursors: positioning a handle's cursor by key, stepping it along
// the leaf chain, and reading the entry under it.
//
// Cursor invariants:
//   - state BT_POSITIONED: (cursor page, cursor index) names a slot of a leaf;
//   - state BT_BEFORE_FIRST or BT_PAST_LAST: page and index are both -1;
//   - no page stays fixed between calls: every operation fixes what it needs
//     and releases it before it returns;
//   - a failed operation leaves the cursor as it was, so the cursor is only
//     written after the last step that can fail.
#include <cstdint>
#include <cstring>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"
#include "engine/btree/node_route.h"
#include "engine/btree/node_search.h"
#include "engine/btree/walk.h"

namespace {

inline void set_positioned(BTreeHandle* h, int32_t page, int16_t index) {
  h->cursor_state = BT_POSITIONED;
  h->cursor_page = page;
  h->cursor_index = index;
}

inline int16_t set_outside(BTreeHandle* h, int16_t state) {
  h->cursor_state = state;
  h->cursor_page = -1;
  h->cursor_index = -1;
  return state;
}

// 0 when the cursor index names a readable slot of the fixed leaf; otherwise
// the error code: BT_E_BAD_INDEX when it is outside the entries, BT_E_DAMAGED
// when the slot's key does not lie inside the page.
[[gnu::always_inline]] inline int16_t cursor_slot_error(BTreeHandle* h, const uint8_t* leaf) {
  const int16_t i = h->cursor_index;
  if (i < 0 || i >= node_count(leaf)) return BT_E_BAD_INDEX;
  if (!bt_slot_readable(leaf, i, h->tree->page_size)) {
    // A count larger than the slots a page can hold is a bad index as well.
    return i * node_slot_size(leaf) + BT_NODE_HEADER + node_slot_size(leaf) > h->tree->page_size
               ? BT_E_BAD_INDEX
               : BT_E_DAMAGED;
  }
  return 0;
}

// The cursor leaf (fixed and released at once: read it before the next page
// call) with its index checked; on failure sets the error with
// `error_class` and returns null.
const uint8_t* peek_cursor_leaf(BTreeHandle* h, int16_t error_class) {
  const uint8_t* leaf = bt_peek(h, h->cursor_page);
  if (leaf == nullptr) {
    bt_fail(BT_E_FIX, error_class);
    return nullptr;
  }
  const int16_t code = cursor_slot_error(h, leaf);
  if (code != 0) {
    bt_fail(code, error_class);
    return nullptr;
  }
  return leaf;
}

}  // namespace

// ---- Internal steps ------------------------------------------------------------------

namespace {

// The descent of bt_descend in the key order `order` made for k: the cursor
// on the first entry not below k's key and address. Also gives, through
// `leaf`, the cursor's leaf when it is the page last read on the way down
// (valid until the next page call), or null when the cursor went on to the
// next leaf or is not positioned; with that leaf, through `equal`, whether
// the key under the cursor equals k's key (as bt_search_prepared tells it).
template <typename Order>
[[gnu::always_inline]] inline int16_t descend_in_order(BTreeHandle* h, const BtSearchKey* k,
                                                       Order order, const uint8_t** leaf,
                                                       bool* equal) {
  const BtRouter<Order> router = bt_router(k, order);
  int32_t page = h->tree->root;
  for (int32_t depth = 0;; ++depth) {
    bool sound = false;
    const uint8_t* n = bt_peek(h, page, &sound);
    if (n == nullptr) {
      bt_fail(BT_E_FIX, 20);
      return -1;
    }
    if (!node_is_leaf(n)) {
      // The entry's own separator routes to its child; anything else to the
      // child of the last separator below it, or to the leftmost child. A
      // free page (leftmost field 0) reached through a bad link is no node,
      // whatever its bytes: it is routed with every bounds test (and its
      // child 0 refused below).
      const int32_t child =
          bt_routed_child(n, bt_route_index(router, n, sound && node_leftmost(n) != 0));
      if (child == 0 || depth >= BT_MAX_DEPTH) {
        bt_fail(BT_E_DAMAGED, 20);
        return -1;
      }
      page = child;
      continue;
    }
    int16_t pos = 0;
    bool key_equal = false;
    const int16_t r = bt_search_in_order(k, n, order, &pos, &key_equal);
    const int32_t next = node_next(n);
    if (r == 1) {
      if (next == 0) return set_outside(h, BT_PAST_LAST);
      set_positioned(h, next, 0);
      return 1;
    }
    set_positioned(h, page, pos);
    *leaf = n;
    *equal = key_equal;
    return 1;
  }
}

// bt_descend with the leaf and key-equal answer of descend_in_order.
[[gnu::always_inline]] inline int16_t descend_to_leaf(BTreeHandle* h, const uint8_t* key,
                                                      int16_t len, int32_t address,
                                                      const uint8_t** leaf, bool* equal) {
  *leaf = nullptr;
  if (h->tree->root == 0) return set_outside(h, BT_PAST_LAST);
  const KeyEntry e{key, len, address, 1, 0};
  BtSearchKey k;
  bt_prepare_search(h, &e, &k);
  if (k.mode == BT_SEARCH_FOLDED) return descend_in_order(h, &k, BtFoldedOrder{&k}, leaf, equal);
  if (k.mode == BT_SEARCH_RAW) return descend_in_order(h, &k, BtRawOrder{&k}, leaf, equal);
  return descend_in_order(h, &k, BtPointerOrder{&k, h->tree->order}, leaf, equal);
}

// The entry under the cursor, whose leaf `leaf` is the page last read: its
// address, with the checks and errors of bt_cursor_address (the cursor is
// positioned). 1 or -1.
[[gnu::always_inline]] inline int16_t read_cursor_entry(BTreeHandle* h, const uint8_t* leaf,
                                                        int32_t* address) {
  const int16_t code = cursor_slot_error(h, leaf);
  if (code != 0) {
    bt_fail(code, 13);
    return -1;
  }
  *address = slot_address(leaf, h->cursor_index);
  return 1;
}

// The descent of bt_find and bt_find_entry: the cursor on the first entry
// not below (key, wanted), its address through `address` and whether its key
// equals `key`. 1, BT_PAST_LAST, or -1.
[[gnu::always_inline]] inline int16_t find_entry(BTreeHandle* h, const uint8_t* key,
                                                 int16_t len, int32_t wanted, int32_t* address,
                                                 bool* equal) {
  const uint8_t* leaf = nullptr;
  int16_t r = descend_to_leaf(h, key, len, wanted, &leaf, equal);
  if (r != 1) return r;
  if (leaf != nullptr) return read_cursor_entry(h, leaf, address);
  r = bt_cursor_address(h, address);
  if (r != 1) return r;
  r = bt_cursor_key_equals(h, key, len);
  if (r < 0) return -1;
  *equal = r == 1;
  return 1;
}

}  // namespace

int16_t bt_descend(BTreeHandle* h, const uint8_t* key, int16_t len, int32_t address) {
  const uint8_t* leaf = nullptr;
  bool equal = false;
  return descend_to_leaf(h, key, len, address, &leaf, &equal);
}

int16_t bt_go_first(BTreeHandle* h) {
  if (h->tree->root == 0) return set_outside(h, BT_PAST_LAST);
  set_positioned(h, h->tree->first_leaf, 0);
  return 1;
}

int16_t bt_go_last(BTreeHandle* h) {
  TreeDescriptor* t = h->tree;
  if (t->root == 0) return set_outside(h, BT_BEFORE_FIRST);
  const uint8_t* leaf = bt_peek(h, t->last_leaf);
  if (leaf == nullptr) {
    bt_fail(BT_E_FIX, 14);
    return -1;
  }
  const int16_t count = node_count(leaf);
  set_positioned(h, t->last_leaf, static_cast<int16_t>(count - 1));
  return 1;
}

int16_t bt_step_forward(BTreeHandle* h) {
  if (h->cursor_state == BT_PAST_LAST) return BT_PAST_LAST;
  if (h->cursor_state == BT_BEFORE_FIRST) return bt_go_first(h);
  const uint8_t* leaf = bt_peek(h, h->cursor_page);
  if (leaf == nullptr) {
    bt_fail(BT_E_FIX, 16);
    return -1;
  }
  int32_t page = h->cursor_page;
  int16_t index = h->cursor_index;
  // An index at or past the last slot (the latter only in a damaged leaf)
  // moves on to the next leaf.
  const bool crossing = index >= node_count(leaf) - 1;
  if (crossing) {
    page = node_next(leaf);
    index = 0;
  } else {
    index = static_cast<int16_t>(index + 1);
  }
  if (page == 0) return set_outside(h, BT_PAST_LAST);
  // A next link that leads back to a leaf already passed would make the walk
  // endless.
  if (crossing && bt_walk_cross(h, BT_WALK_FORWARD, h->cursor_page, page, 16) != 1) return -1;
  set_positioned(h, page, index);
  return 1;
}

int16_t bt_step_back(BTreeHandle* h) {
  if (h->cursor_state == BT_BEFORE_FIRST) return BT_BEFORE_FIRST;
  if (h->cursor_state == BT_PAST_LAST) return bt_go_last(h);
  const uint8_t* leaf = bt_peek(h, h->cursor_page);
  if (leaf == nullptr) {
    bt_fail(BT_E_FIX, 17);
    return -1;
  }
  int32_t page = h->cursor_page;
  int16_t index = h->cursor_index;
  if (index <= 0) {
    page = node_prev(leaf);
    index = -1;
  } else {
    index = static_cast<int16_t>(index - 1);
  }
  if (page == 0) return set_outside(h, BT_BEFORE_FIRST);
  if (index == -1) {
    // Moved to the previous leaf: its last slot. On failure the cursor stays
    // where it was (index 0 of the leaf it started on). A previous link back
    // to a leaf already passed is damage, as in a forward step.
    if (bt_walk_cross(h, BT_WALK_BACK, h->cursor_page, page, 17) != 1) return -1;
    const uint8_t* prev = bt_peek(h, page);
    if (prev == nullptr) {
      bt_fail(BT_E_FIX, 17);
      return -1;
    }
    index = static_cast<int16_t>(node_count(prev) - 1);
  }
  set_positioned(h, page, index);
  return 1;
}

int16_t bt_cursor_address(BTreeHandle* h, int32_t* address) {
  if (h->cursor_state != BT_POSITIONED) return h->cursor_state;
  const uint8_t* leaf = peek_cursor_leaf(h, 13);
  if (leaf == nullptr) return -1;
  const int32_t a = slot_address(leaf, h->cursor_index);
  *address = a;
  return 1;
}

int16_t bt_cursor_key_equals(BTreeHandle* h, const uint8_t* key, int16_t len) {
  const uint8_t* leaf = peek_cursor_leaf(h, 19);
  if (leaf == nullptr) return -1;
  const int16_t r = bt_compare_keys(h, key, len, slot_key(leaf, h->cursor_index),
                                    slot_key_length(leaf, h->cursor_index));
  return r == 0 ? 1 : 0;
}

// ---- Public operations -------------------------------------------------------------

int16_t bt_find(BTreeHandle* h, const uint8_t* key, int16_t len, int32_t* address) {
  bt_operation = BT_OP_FIND;
  if (bt_check_handle(h) != 1) return -1;
  bool equal = false;
  const int16_t r = find_entry(h, key, len, 0, address, &equal);
  if (r != 1) return r;
  return equal ? BT_FOUND : BT_NOT_FOUND;
}

int16_t bt_find_entry(BTreeHandle* h, const uint8_t* key, int16_t len, int32_t* address) {
  bt_operation = BT_OP_FIND_ENTRY;
  if (bt_check_handle(h) != 1) return -1;
  const int32_t wanted = *address;
  int32_t a = 0;
  bool equal = false;
  const int16_t r = find_entry(h, key, len, wanted, &a, &equal);
  if (r != 1) return r;
  *address = a;
  return (equal && a == wanted) ? BT_FOUND : BT_NOT_FOUND;
}

int16_t bt_next(BTreeHandle* h, int32_t* address) {
  bt_operation = BT_OP_NEXT;
  if (bt_check_handle(h) != 1) return -1;
  const int16_t r = bt_step_forward(h);
  return r == 1 ? bt_cursor_address(h, address) : r;
}

int16_t bt_previous(BTreeHandle* h, int32_t* address) {
  bt_operation = BT_OP_PREVIOUS;
  if (bt_check_handle(h) != 1) return -1;
  const int16_t r = bt_step_back(h);
  return r == 1 ? bt_cursor_address(h, address) : r;
}

int16_t bt_last(BTreeHandle* h, int32_t* address) {
  bt_operation = BT_OP_LAST;
  if (bt_check_handle(h) != 1) return -1;
  const int16_t r = bt_go_last(h);
  return r == 1 ? bt_cursor_address(h, address) : r;
}

int16_t bt_current_address(BTreeHandle* h, int32_t* address) {
  bt_operation = BT_OP_ADDRESS;
  if (bt_check_handle(h) != 1) return -1;
  if (h->cursor_state != BT_POSITIONED) return h->cursor_state;
  return bt_cursor_address(h, address);
}

int16_t bt_read_key(BTreeHandle* h, uint8_t* buffer, int16_t size) {
  bt_operation = BT_OP_READ_KEY;
  if (bt_check_handle(h) != 1) return -1;
  if (h->cursor_state != BT_POSITIONED) return h->cursor_state;
  const uint8_t* leaf = peek_cursor_leaf(h, 15);
  if (leaf == nullptr) return -1;
  const int16_t len = slot_key_length(leaf, h->cursor_index);
  int16_t n = len < size ? len : size;
  if (n < 0) n = 0;
  if (n > 0) std::memcpy(buffer, slot_key(leaf, h->cursor_index), static_cast<size_t>(n));
  if (len < size) buffer[len] = 0;
  return 1;
}

int16_t bt_key_length(BTreeHandle* h, int16_t* length) {
  bt_operation = BT_OP_KEY_LENGTH;
  if (bt_check_handle(h) != 1) return -1;
  if (h->cursor_state != BT_POSITIONED) return h->cursor_state;
  const uint8_t* leaf = peek_cursor_leaf(h, 15);
  if (leaf == nullptr) return -1;
  const int16_t len = slot_key_length(leaf, h->cursor_index);
  *length = len;
  return 1;
}
