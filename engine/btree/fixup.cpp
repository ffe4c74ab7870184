// Cursor fix-ups: the leaf operations of insertion and deletion keep the
// cursor of every handle on the changed file standing on its entry.
//
// Only the cursor page and cursor index are compared. A cursor that stands on
// no entry has page -1, which names no leaf, so it is never touched here.
// Internal nodes carry no cursors.
#include <cstdint>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"

namespace {

// Calls `f` for every open handle on tree `t` whose cursor stands on leaf `x`.
template <typename F>
void for_cursors_on(TreeDescriptor* t, int32_t x, F f) {
  for (RegistryNode* n = bt_handles; n != nullptr; n = n->next) {
    BTreeHandle* h = reinterpret_cast<BTreeHandle*>(n);
    if (h->tree == t && h->cursor_page == x) f(h);
  }
}

}  // namespace

// An entry went in at `pos`: every entry from there on moved up one slot.
void bt_fixup_insert(TreeDescriptor* t, int32_t x, int16_t pos) {
  for_cursors_on(t, x, [pos](BTreeHandle* h) {
    if (h->cursor_index >= pos) h->cursor_index = static_cast<int16_t>(h->cursor_index + 1);
  });
}

// The entry at `b` went away, leaving `c` entries. A cursor on it stays at
// index b, which now holds the entry that followed; when the removed entry
// was the leaf's last (b == c) the following entry is the first one of the
// next leaf, or there is none.
void bt_fixup_remove(TreeDescriptor* t, int32_t x, int16_t b, int16_t c, int32_t x_next) {
  for_cursors_on(t, x, [b, c, x_next](BTreeHandle* h) {
    if (h->cursor_index > b) {
      h->cursor_index = static_cast<int16_t>(h->cursor_index - 1);
    } else if (h->cursor_index == b && b == c) {
      if (x_next != 0) {
        h->cursor_page = x_next;
        h->cursor_index = 0;
      } else {
        h->cursor_state = BT_PAST_LAST;
        h->cursor_page = -1;
        h->cursor_index = -1;
      }
    }
  });
}

// The entries from index c on moved, in order, to the front of leaf y.
void bt_fixup_tail(TreeDescriptor* t, int32_t x, int16_t c, int32_t y) {
  for_cursors_on(t, x, [c, y](BTreeHandle* h) {
    if (h->cursor_index >= c) {
      h->cursor_page = y;
      h->cursor_index = static_cast<int16_t>(h->cursor_index - c);
    }
  });
}

// Every entry of leaf b was appended to leaf a, which held a_count before.
void bt_fixup_merge(TreeDescriptor* t, int32_t b, int32_t a, int16_t a_count) {
  for_cursors_on(t, b, [a, a_count](BTreeHandle* h) {
    h->cursor_page = a;
    h->cursor_index = static_cast<int16_t>(h->cursor_index + a_count);
  });
}
