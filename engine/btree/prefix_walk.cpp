// The walk over a run of entries with one key prefix (see prefix_walk.h):
// one descent, then each leaf of the run fixed once, checked sound, and its
// slots read in place.
#include "engine/btree/prefix_walk.h"

#include <cstring>

#include "engine/btree/btree_internal.h"
#include "engine/btree/walk.h"
#include "platform/dosfs.h"

namespace {

// The cursor of a handle, put back after the descent that moved it.
struct SavedCursor {
  int16_t state;
  int32_t page;
  int16_t index;
};

SavedCursor save_cursor(const BTreeHandle* h) {
  return SavedCursor{h->cursor_state, h->cursor_page, h->cursor_index};
}

void restore_cursor(BTreeHandle* h, const SavedCursor& c) {
  h->cursor_state = c.state;
  h->cursor_page = c.page;
  h->cursor_index = c.index;
}

// Whether the key of slot i of sound leaf n begins with the prefix.
[[gnu::always_inline]] inline bool begins_with(const uint8_t* n, int16_t i, const uint8_t* prefix,
                                               int16_t prefix_length) {
  if (slot_key_length(n, i) < prefix_length) return false;
  const uint8_t* key = slot_key(n, i);
  if (prefix_length == 1) return key[0] == prefix[0];
  return std::memcmp(key, prefix, static_cast<size_t>(prefix_length)) == 0;
}

// What one leaf of the run gave.
enum LeafOutcome : int16_t { LEAF_FAILED = -1, LEAF_RUN_GOES_ON = 1, LEAF_RUN_ENDED = 2 };

// Reads leaf `page` from slot `first` on: the addresses of the run's entries
// into `out` (*count of them), its next link into *next. LEAF_RUN_ENDED when
// an entry of the leaf no longer begins with the prefix; LEAF_FAILED with
// bt_error set (class 16) when the page cannot be fixed or is not a sound
// leaf holding slot `first`.
LeafOutcome read_leaf(BTreeHandle* h, int32_t page, int16_t first, const uint8_t* prefix,
                      int16_t prefix_length, int32_t* out, int32_t* count, int32_t* next) {
  const PcPage p = bt_fix_held(h, page);
  if (p.data == nullptr) {
    bt_fail(BT_E_FIX, 16);
    return LEAF_FAILED;
  }
  const uint8_t* n = p.data;
  // A free page or an internal node reached through a bad link is no leaf,
  // and a leaf without entries never stands in a sound chain.
  const bool usable = node_is_leaf(n) && (p.marked || bt_node_sound_full(h, n)) &&
                      first >= 0 && first < node_count(n);
  LeafOutcome outcome = LEAF_RUN_GOES_ON;
  int32_t taken = 0;
  if (usable) {
    const int16_t c = node_count(n);
    int16_t i = first;
    for (; i < c && begins_with(n, i, prefix, prefix_length); ++i) {
      out[taken++] = slot_address(n, i);
    }
    if (i < c) outcome = LEAF_RUN_ENDED;
    *next = node_next(n);
  }
  if (bt_unfix_held(h, p.data, p.buffer, false) != 1) {
    bt_fail(BT_E_UNFIX, 16);
    return LEAF_FAILED;
  }
  if (!usable) {
    bt_fail(BT_E_DAMAGED, 16);
    return LEAF_FAILED;
  }
  *count = taken;
  return outcome;
}

// The walk from slot `index` of leaf `page` (the descent's position) along
// the leaf chain; the result of bt_prefix_addresses.
int16_t walk_run(BTreeHandle* h, int32_t page, int16_t index, const uint8_t* prefix,
                 int16_t prefix_length, BtAddressSink sink, void* context) {
  TreeDescriptor* t = h->tree;
  const int32_t pages = bt_file_pages(t);
  if (pages < 0) {
    bt_fail(BT_E_FIX, 16);
    return -1;
  }
  // A sound leaf holds at most this many slots.
  const int32_t most = (t->page_size - BT_NODE_HEADER) / BT_LEAF_SLOT;
  BtPageSet met;
  int32_t* addresses =
      static_cast<int32_t*>(plat_alloc(sizeof(int32_t) * static_cast<size_t>(most > 0 ? most : 1)));
  if (!bt_page_set_init(&met, pages) || addresses == nullptr) {
    bt_page_set_release(&met);
    plat_free(addresses);
    bt_fail(BT_E_NO_MEMORY, 16);
    return -1;
  }
  int16_t result = 1;
  while (page != 0) {
    // A page met before closes a cycle; one outside the file is no leaf.
    if (bt_page_set_add(&met, page) != 1) {
      bt_fail(BT_E_DAMAGED, 16);
      result = -1;
      break;
    }
    int32_t count = 0;
    int32_t next = 0;
    const LeafOutcome o = read_leaf(h, page, index, prefix, prefix_length, addresses, &count, &next);
    if (o == LEAF_FAILED) {
      result = -1;
      break;
    }
    if (count > 0 && !sink(context, addresses, count)) {
      result = 0;
      break;
    }
    if (o == LEAF_RUN_ENDED) break;
    page = next;
    index = 0;
  }
  bt_page_set_release(&met);
  plat_free(addresses);
  return result;
}

}  // namespace

int16_t bt_prefix_addresses(BTreeHandle* h, const uint8_t* prefix, int16_t prefix_length,
                            BtAddressSink sink, void* context) {
  bt_operation = BT_OP_NEXT;
  if (bt_check_handle(h) != 1) return -1;
  BT_REQUIRE(prefix_length >= 1);
  const SavedCursor saved = save_cursor(h);
  const int16_t r = bt_descend(h, prefix, prefix_length, 0);
  const int32_t page = h->cursor_page;
  const int16_t index = h->cursor_index;
  restore_cursor(h, saved);
  if (r == BT_PAST_LAST) return 1;
  if (r != 1) return -1;
  return walk_run(h, page, index, prefix, prefix_length, sink, context);
}
