// Page allocation and release for the nodes of an index file, and the layout
// check made before whole runs of slots and key bytes move between pages.
//
// Free pages form a last-in, first-out list threaded through their previous
// links: a free page holds 0 in its leftmost-child field and the next free
// page (0 at the end) in its previous link; the descriptor's free-list head
// names the first. A new node takes the head; only when the list is empty does
// the file grow by one page, written at once as zero bytes.
//
// Appending keeps two rules, so that the header page never names a page the
// file does not hold and a page that a live node may point to is never
// handed out again:
//   - the page count rises only after the new page has been written;
//   - the new page goes after the file's real end, not after the page count:
//     pages past the count (left by a run that ended before it wrote the
//     header, or by a failed append) may be referenced by nodes already on
//     disk, so they are never reused. The checker reports such a tail.
#include <climits>
#include <cstdint>
#include <cstring>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"
#include "platform/dosfs.h"

namespace {

// The page number an append takes: one past the page count, or one past the
// file's last page when the file holds more. -1 when the file size cannot be
// read; 0 when the file is damaged for appending: it holds fewer pages than
// the header counts (an append there would grow the file by the whole
// difference, with pages in between that are neither nodes nor free), or it
// is too large for another page number.
int32_t append_position(const TreeDescriptor* t) {
  const int32_t size = plat_seek_end(t->file->descriptor);
  if (size < 0) return -1;
  const int32_t ps = t->page_size;
  // Pages 0 .. held - 1 exist, a partial last page included.
  const int32_t held = size / ps + (size % ps != 0 ? 1 : 0);
  const int32_t after_count = t->page_count < INT32_MAX ? t->page_count + 1 : 0;
  if (after_count == 0 || held < after_count) return 0;
  const int32_t n = held > after_count ? held : after_count;
  // Block I/O reaches offsets up to 2^31 - 1 only.
  if (static_cast<int64_t>(n) * ps > INT32_MAX - ps) return 0;
  return n;
}

}  // namespace

uint8_t* bt_alloc_page(BTreeHandle* h, int32_t* page) {
  TreeDescriptor* t = h->tree;
  // The class names the allocation even after a success.
  bt_error_class = 23;

  if (t->free_head != 0) {
    const int32_t head = t->free_head;
    // The list comes from the file: a head outside the pages in use, or a
    // page that is not marked free, would hand out a live node.
    if (head < 1 || head > t->page_count) {
      bt_fail(BT_E_DAMAGED, 23);
      return nullptr;
    }
    uint8_t* data = bt_fix(h, head);
    if (data == nullptr) {
      bt_fail(BT_E_FIX, 23);
      return nullptr;
    }
    if (node_leftmost(data) != 0) {
      bt_unfix(h, data);
      bt_fail(BT_E_DAMAGED, 23);
      return nullptr;
    }
    t->free_head = node_prev(data);
    ++t->changes;
    *page = head;
    return data;  // old contents; every caller initialises the node header
  }

  const int32_t n = append_position(t);
  if (n < 1) {
    bt_fail(n == 0 ? BT_E_DAMAGED : BT_E_NEW_PAGE, 23);
    return nullptr;
  }
  uint8_t* data = pc_fix_new_page(t->file, n);
  if (data == nullptr) {
    bt_fail(BT_E_NEW_PAGE, 23);
    return nullptr;
  }
  if (pc_release(t->file, data, PC_WRITE_NOW) != 1) {
    bt_fail(BT_E_WRITE, 23);
    return nullptr;
  }
  t->page_count = n;
  ++t->changes;
  data = bt_fix(h, n);
  if (data == nullptr) {
    bt_fail(BT_E_FIX, 23);
    return nullptr;
  }
  *page = n;
  return data;
}

// Unlinks node x from its level (the leaf chain included: first and last leaf
// follow) and pushes it on the free list. Its next link and everything past
// the 16-byte header stay as they were. The caller releases x changed.
int16_t bt_free_page(BTreeHandle* h, int32_t xp, uint8_t* x) {
  TreeDescriptor* t = h->tree;
  const int32_t prev = node_prev(x);
  const int32_t next = node_next(x);
  if (node_is_leaf(x)) {
    if (prev == 0) t->first_leaf = next;
    if (next == 0) t->last_leaf = prev;
  }
  if (prev != 0 && bt_set_next(h, prev, next) != 1) return -1;
  if (next != 0 && bt_set_prev(h, next, prev) != 1) return -1;
  node_set_prev(x, t->free_head);
  node_set_leftmost(x, 0);
  // A free page is no node: its mark goes with the node it was (node_sound.h).
  bt_clear_mark(h, x);
  t->free_head = xp;
  return 1;
}

bool bt_node_layout_sound(const uint8_t* n, int16_t page_size) {
  const int16_t count = node_count(n);
  const int16_t slot = node_slot_size(n);
  const int32_t key_start = node_key_start(n);
  if (count < (node_is_leaf(n) ? 0 : -1)) return false;
  const int32_t slots_end = BT_NODE_HEADER + (count > 0 ? count : 0) * static_cast<int32_t>(slot);
  if (slots_end > key_start || key_start > page_size) return false;
  if (count <= 0) return key_start == page_size;
  int32_t expected = key_start;  // where the next unshared key must begin
  for (int16_t i = 0; i < count; ++i) {
    const int32_t off = slot_key_offset(n, i);
    const int32_t len = slot_key_length(n, i);
    if (len < 0 || off + len > page_size) return false;
    if (i > 0 && slots_share_bytes(n, i - 1, i)) continue;
    if (off != expected) return false;
    expected = off + len;
  }
  return expected == page_size;
}

bool bt_node_sound_full(BTreeHandle* h, const uint8_t* n) {
  if (!bt_node_layout_sound(n, h->tree->page_size)) return false;
  pc_set_mark(h->tree->file, n);
  return true;
}
