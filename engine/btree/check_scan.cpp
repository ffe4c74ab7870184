// The checkers' entry scan (see check_scan.h): bt_step_forward and
// bt_cursor_address, with the cursor leaf kept fixed from one entry to the
// next instead of fixed again for every step and every read.
#include "engine/btree/check_scan.h"

#include "engine/btree/btree_internal.h"
#include "engine/btree/walk.h"

namespace {

void position(BTreeHandle* h, int32_t page, int16_t index) {
  h->cursor_state = BT_POSITIONED;
  h->cursor_page = page;
  h->cursor_index = index;
}

int16_t past_last(BTreeHandle* h) {
  h->cursor_state = BT_PAST_LAST;
  h->cursor_page = -1;
  h->cursor_index = -1;
  return BT_PAST_LAST;
}

// Releases the fixed leaf: true, or false with BT_E_UNFIX and `error_class`.
bool release(BtEntryScan* s, int16_t error_class) {
  uint8_t* leaf = s->leaf;
  s->leaf = nullptr;
  if (leaf != nullptr && bt_unfix(s->h, leaf) != 1) {
    bt_fail(BT_E_UNFIX, error_class);
    return false;
  }
  return true;
}

}  // namespace

void bt_scan_begin(BtEntryScan* s, BTreeHandle* h) {
  s->h = h;
  s->leaf = nullptr;
}

int16_t bt_scan_next(BtEntryScan* s, int32_t* address, const uint8_t** key, int16_t* length) {
  BTreeHandle* h = s->h;
  bt_operation = BT_OP_NEXT;
  if (bt_check_handle(h) != 1) return -1;
  TreeDescriptor* t = h->tree;

  // The step (bt_step_forward, class 16).
  if (h->cursor_state == BT_PAST_LAST) return BT_PAST_LAST;
  if (h->cursor_state == BT_BEFORE_FIRST) {
    if (t->root == 0) return past_last(h);
    position(h, t->first_leaf, 0);
  } else {
    if (s->leaf == nullptr) {
      s->leaf = bt_fix(h, h->cursor_page);
      if (s->leaf == nullptr) {
        bt_fail(BT_E_FIX, 16);
        return -1;
      }
    }
    const int16_t index = h->cursor_index;
    // An index at or past the last slot (the latter only in a damaged leaf)
    // moves on to the next leaf.
    if (index >= node_count(s->leaf) - 1) {
      const int32_t next = node_next(s->leaf);
      if (!release(s, 16)) return -1;
      if (next == 0) return past_last(h);
      if (bt_walk_cross(h, BT_WALK_FORWARD, h->cursor_page, next, 16) != 1) return -1;
      position(h, next, 0);
    } else {
      h->cursor_index = static_cast<int16_t>(index + 1);
    }
  }

  // The entry under the cursor (bt_cursor_address, class 13).
  if (s->leaf == nullptr) {
    s->leaf = bt_fix(h, h->cursor_page);
    if (s->leaf == nullptr) {
      bt_fail(BT_E_FIX, 13);
      return -1;
    }
  }
  const uint8_t* leaf = s->leaf;
  const int16_t i = h->cursor_index;
  if (i < 0 || i >= node_count(leaf)) {
    bt_fail(BT_E_BAD_INDEX, 13);
    return -1;
  }
  if (!bt_slot_readable(leaf, i, t->page_size)) {
    // A count larger than the slots a page can hold is a bad index as well.
    const bool outside =
        i * node_slot_size(leaf) + BT_NODE_HEADER + node_slot_size(leaf) > t->page_size;
    bt_fail(outside ? BT_E_BAD_INDEX : BT_E_DAMAGED, 13);
    return -1;
  }
  *address = slot_address(leaf, i);
  *length = slot_key_length(leaf, i);
  *key = slot_key(leaf, i);
  return 1;
}

void bt_scan_end(BtEntryScan* s) {
  if (s->leaf != nullptr) bt_unfix(s->h, s->leaf);
  s->leaf = nullptr;
}
