// Node-level operations of the index layer: search inside a node, putting an
// entry into a node and taking it out again (also both at once, with the
// bytes the two steps leave), byte measures, duplicate tests (the fit test
// is inline in node_ops.h), and the page accessors that fix a page,
// touch one field and release it.
//
// Every operation here keeps a sound node sound (the layout
// bt_node_layout_sound checks, node_sound.h: slots below the key-area start,
// key bytes packed in slot order up to the page end, a slot sharing its
// predecessor's bytes only for an equal key). Bytes of free space (between
// the slots and the key-area start) carry no meaning; bytes vacated by a
// removal are zeroed.
//
// Index files are outside input. Every operation here bounds what it reads by
// the page size before it touches memory: a slot whose key would lie outside
// the page reads as an empty key in comparisons, and an insertion into a node
// whose layout is broken is refused with BT_E_DAMAGED rather than moving bytes
// outside the page.
#include <cstdint>
#include <cstring>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"
#include "engine/btree/node_search.h"
#include "engine/btree/sound_leaf.h"

namespace {

// The file's page size for a handle (the node's bytes end there).
inline int16_t file_page_size(BTreeHandle* h) { return h->tree->page_size; }

// Number of slots that can lie inside a page of `ps` bytes.
inline int16_t max_slots(const uint8_t* n, int16_t ps) {
  if (ps <= BT_NODE_HEADER) return 0;
  return static_cast<int16_t>((ps - BT_NODE_HEADER) / node_slot_size(n));
}

// The entry count, bounded to the slots that fit into the page.
inline int16_t bounded_count(const uint8_t* n, int16_t ps) {
  int16_t c = node_count(n);
  const int16_t m = max_slots(n, ps);
  return c > m ? m : c;
}

// Writes leaf slot i: key offset, key length, address.
inline void put_leaf_slot(uint8_t* n, int16_t i, int16_t off, int16_t len, int32_t address) {
  uint8_t* s = n + BT_NODE_HEADER + i * BT_LEAF_SLOT;
  le_put_i16(s, off);
  le_put_i16(s + 2, len);
  le_put_i32(s + 4, address);
}

// The insertion of e at pos of `node`, a leaf (Slot BT_LEAF_SLOT) or an
// internal node (BT_INTERNAL_SLOT, e's child in the slot), with the checks,
// bytes and result bt_node_insert gives. `equal(i)` answers
// bt_equal_key(h, e, node, i); it is asked only for slot pos (pos < count),
// then for slot pos - 1 (pos > 0), and only on a layout the checks let
// through. `low_leaf`, when not null, is the fixed leaf e's key was read
// from for an internal node's leftmost-child case: released at the end (or
// on refusal), and `leftmost` becomes the node's leftmost child once the
// checks have passed. Every slot address is a constant step.
template <int16_t Slot, typename Equal>
[[gnu::always_inline]] inline int16_t slot_insert(BTreeHandle* h, const KeyEntry* e,
                                                  uint8_t* node, int16_t pos, Equal equal,
                                                  uint8_t* low_leaf = nullptr,
                                                  int32_t leftmost = 0) {
  const int16_t ps = file_page_size(h);
  const int16_t count = node_count(node);
  const int16_t key_start = node_key_start(node);
  const int16_t len = e->key_length;
  // Refuse a layout that would make the moves below leave the page.
  bool sane = count >= 0 && pos >= 0 && pos <= count && len >= 0 && key_start <= ps &&
              BT_NODE_HEADER + count * Slot <= key_start;
  int16_t end = ps;
  if (sane && pos < count) {
    end = le_get_i16(node + BT_NODE_HEADER + pos * Slot);
    sane = end >= key_start && end <= ps;
  }
  int16_t share_offset = -1;
  if (sane) {
    if (pos < count && equal(pos)) {
      share_offset = end;
    } else if (pos > 0 && equal(static_cast<int16_t>(pos - 1))) {
      share_offset = le_get_i16(node + BT_NODE_HEADER + (pos - 1) * Slot);
    }
    const int32_t new_slots_end = BT_NODE_HEADER + (count + 1) * Slot;
    const int32_t new_key_start = share_offset >= 0 ? key_start : key_start - len;
    sane = new_slots_end <= new_key_start;
  }
  if (!sane) {
    if (low_leaf != nullptr) bt_unfix(h, low_leaf);
    bt_fail(BT_E_DAMAGED, 21);
    return -1;
  }

  // The new child becomes the leftmost child; its predecessor goes to slot 0.
  if (low_leaf != nullptr) node_set_leftmost(node, leftmost);

  const bool shared = share_offset >= 0;
  bt_put_entry<Slot>(e, node, pos, count, key_start, shared, shared ? share_offset : end);

  if (low_leaf != nullptr && bt_unfix(h, low_leaf) != 1) {
    bt_fail(BT_E_UNFIX, 21);
    return -1;
  }
  return 1;
}

// slot_insert into a leaf.
template <typename Equal>
[[gnu::always_inline]] inline int16_t leaf_insert(BTreeHandle* h, const KeyEntry* e,
                                                  uint8_t* node, int16_t pos, Equal equal) {
  return slot_insert<BT_LEAF_SLOT>(h, e, node, pos, equal);
}

}  // namespace

// ---- Search ----------------------------------------------------------------------

// The search itself is bt_search_prepared (node_search.h), which the descent
// of bt_find runs inline with a key prepared once for all its nodes.
int16_t bt_search_node(BTreeHandle* h, const KeyEntry* e, const uint8_t* node, int16_t* pos) {
  BtSearchKey k;
  bt_prepare_search(h, e, &k);
  bool key_equal = false;
  return bt_search_prepared(h, &k, node, pos, &key_equal);
}

// ---- Insert and remove -------------------------------------------------------------

int16_t bt_leaf_insert_known(BTreeHandle* h, const KeyEntry* e, uint8_t* node, int16_t pos,
                             bool equal_at, bool equal_before) {
  return leaf_insert(h, e, node, pos,
                     [pos, equal_at, equal_before](int16_t i) __attribute__((always_inline)) {
                       return i == pos ? equal_at : equal_before;
                     });
}

int16_t bt_leaf_insert_if_fits(BTreeHandle* h, const KeyEntry* e, uint8_t* node, int16_t pos) {
  const auto compare = [h, e, node](int16_t i) __attribute__((always_inline)) {
    return bt_equal_key(h, e, node, i) == 1;
  };
  const int16_t count = node_count(node);
  if (count != 0) {
    const int16_t used = bt_used_range(node, 0, static_cast<int16_t>(count - 1));
    const int16_t available = static_cast<int16_t>(h->tree->page_size - BT_NODE_HEADER - used);
    const int16_t alone = static_cast<int16_t>(BT_LEAF_SLOT + e->key_length);
    const bool with_share_fits = available >= BT_LEAF_SLOT;
    const bool alone_fits = available >= alone;
    if (!with_share_fits && !alone_fits) return 0;
    if (with_share_fits != alone_fits) {
      // The room decides only with the neighbours' keys compared (the fit
      // test's question: does e share either one's bytes). The insertion asks
      // the key at pos first, and the one before it only when that differs;
      // the answers serve both.
      bool at = false;
      bool before = false;
      if (pos >= 0 && pos <= count) {
        at = pos < count && compare(pos);
        before = !at && pos > 0 && compare(static_cast<int16_t>(pos - 1));
      }
      if (!(at || before ? with_share_fits : alone_fits)) return 0;
      return leaf_insert(h, e, node, pos, [pos, at, before](int16_t i)
                                              __attribute__((always_inline)) {
                                                return i == pos ? at : before;
                                              });
    }
  }
  return leaf_insert(h, e, node, pos, compare);
}

int16_t bt_node_insert(BTreeHandle* h, const KeyEntry* e, uint8_t* node, int16_t pos) {
  const auto compare = [h, node](const KeyEntry* with) __attribute__((always_inline)) {
    return [h, node, with](int16_t i) __attribute__((always_inline)) {
      return bt_equal_key(h, with, node, i) == 1;
    };
  };
  if (node_is_leaf(node)) return leaf_insert(h, e, node, pos, compare(e));
  if (pos != -1) return slot_insert<BT_INTERNAL_SLOT>(h, e, node, pos, compare(e));

  if (node_count(node) == -1) {
    node_set_leftmost(node, e->child);
    node_set_count(node, 0);
    return 1;
  }
  // The old leftmost child moves into slot 0 and takes its low entry as
  // separator; the new child becomes the leftmost child.
  const int16_t ps = file_page_size(h);
  const int32_t old_leftmost = node_leftmost(node);
  int32_t leaf_page = 0;
  if (bt_leftmost_leaf(h, old_leftmost, &leaf_page) != 1) return -1;
  uint8_t* low_leaf = bt_fix(h, leaf_page);  // fixed until the end
  if (low_leaf == nullptr) {
    bt_fail(BT_E_FIX, 21);
    return -1;
  }
  if (!bt_slot_readable(low_leaf, 0, ps)) {
    bt_unfix(h, low_leaf);
    bt_fail(BT_E_DAMAGED, 21);
    return -1;
  }
  KeyEntry s = *e;
  s.key = slot_key(low_leaf, 0);
  s.key_length = slot_key_length(low_leaf, 0);
  s.address = slot_address(low_leaf, 0);
  s.duplicates = e->duplicates;
  s.child = old_leftmost;
  return slot_insert<BT_INTERNAL_SLOT>(h, &s, node, 0, compare(&s), low_leaf, e->child);
}

void bt_node_remove(uint8_t* node, int16_t pos) {
  if (!node_is_leaf(node) && pos == -1) {
    if (node_count(node) == 0) {
      node_set_count(node, -1);
      return;
    }
    if (node_count(node) < 0) return;
    node_set_leftmost(node, slot_child(node, 0));
    pos = 0;
  }
  const int16_t count = node_count(node);
  if (count < 1 || pos < 0 || pos >= count) return;

  // Bound by the buffer capacity, the pool's page size: the node carries no
  // page size of its own. Without a pool the node is a caller's own buffer.
  const int16_t ps = bt_layer_page_size > 0 ? bt_layer_page_size : INT16_MAX;
  const int16_t slot = node_slot_size(node);
  const int16_t key_start = node_key_start(node);
  if (BT_NODE_HEADER + count * slot > key_start || key_start > ps) return;

  // A neighbour that shares the removed key's bytes keeps them in place.
  const int16_t off = slot_key_offset(node, pos);
  const int16_t len = slot_key_length(node, pos);
  const bool shared = (pos > 0 && slots_share_bytes(node, pos - 1, pos)) ||
                      (pos + 1 < count && slots_share_bytes(node, pos, pos + 1));

  uint8_t* at = node_slot(node, pos);
  std::memmove(at, at + slot, static_cast<size_t>((count - pos - 1) * slot));
  std::memset(node_slot(node, static_cast<int16_t>(count - 1)), 0, static_cast<size_t>(slot));
  node_set_count(node, static_cast<int16_t>(count - 1));

  if (shared || len <= 0 || off < key_start || off + len > ps) return;
  std::memmove(node + key_start + len, node + key_start, static_cast<size_t>(off - key_start));
  std::memset(node + key_start, 0, static_cast<size_t>(len));
  node_set_key_start(node, static_cast<int16_t>(key_start + len));
  bt_move_key_offsets(node, pos, slot, len);
}

void bt_node_replace_slot(uint8_t* node, int16_t k, const KeyEntry* e) {
  const int16_t slot = node_slot_size(node);
  const int16_t key_start = node_key_start(node);
  const int16_t off = slot_key_offset(node, k);
  // The key bytes of slots 0..k-1 move by the difference of the lengths;
  // bytes a shorter key leaves at the front of the key area are zeroed.
  const int16_t d = static_cast<int16_t>(slot_key_length(node, k) - e->key_length);
  if (d != 0) {
    std::memmove(node + key_start + d, node + key_start, static_cast<size_t>(off - key_start));
    if (d > 0) std::memset(node + key_start, 0, static_cast<size_t>(d));
    bt_move_key_offsets(node, k, slot, d);
    node_set_key_start(node, static_cast<int16_t>(key_start + d));
  }
  const int16_t at = static_cast<int16_t>(off + d);
  if (e->key_length > 0) bt_copy_key_bytes(node + at, e->key, e->key_length);
  // A key of the old one's length keeps the slot's offset and length, which
  // already hold `at` and e's length.
  uint8_t* s = node_slot(node, k);
  if (d != 0) {
    le_put_i16(s, at);
    le_put_i16(s + 2, e->key_length);
  }
  le_put_i32(s + 4, e->address);
  if (!node_is_leaf(node)) le_put_i32(s + 8, e->child);
}

namespace {

// bt_node_drop_then_insert; with Sound, for a leaf whose layout is sound for
// h's page size, where the layout answers the bounds of the key-area start,
// of r's key and of slot q's key once r is gone, and the room: the kept
// slots' keys then run from the key-area start without r to the page end,
// so the room test is the one that e's slot and bytes fit below that start.
template <bool Sound>
[[gnu::always_inline]] inline bool drop_then_insert(BTreeHandle* h, const KeyEntry* e,
                                                    uint8_t* node, int16_t r, int16_t q,
                                                    bool known) {
  const int16_t ps = file_page_size(h);
  if constexpr (Sound) BT_REQUIRE(node_is_leaf(node) && bt_node_layout_sound(node, ps));
  const int16_t layer_ps = bt_layer_page_size > 0 ? bt_layer_page_size : INT16_MAX;
  const int16_t count = node_count(node);
  const int16_t key_start = node_key_start(node);
  const int16_t last = static_cast<int16_t>(count - 1);  // slots once r is gone: 0..last-1
  if (!node_is_leaf(node) || count < 2 || r < 0 || r > last || q < 0 || q > last ||
      e->key_length <= 0 || ps > layer_ps) {
    return false;
  }
  if (!Sound && (BT_NODE_HEADER + count * BT_LEAF_SLOT > key_start || key_start > ps)) {
    return false;
  }
  const int16_t len = slot_key_length(node, r);
  const int16_t off_r = slot_key_offset(node, r);
  if (len <= 0 || (!Sound && (off_r < key_start || off_r + len > ps)) ||
      (r > 0 && slots_share_bytes(node, r - 1, r)) ||
      (r < last && slots_share_bytes(node, r, r + 1))) {
    return false;
  }
  // Slot i of the node without r, and where its key starts then (the keys
  // before r move up by r's length).
  const auto kept = [r](int16_t i) __attribute__((always_inline)) {
    return static_cast<int16_t>(i < r ? i : i + 1);
  };
  const auto kept_offset = [node, r, len](int16_t i) __attribute__((always_inline)) {
    const int16_t k = static_cast<int16_t>(i < r ? i : i + 1);
    return static_cast<int32_t>(slot_key_offset(node, k) + (k < r ? len : 0));
  };
  const int16_t m = e->key_length;
  const int32_t start = key_start + len;  // the key-area start without r
  const int32_t end = q < last ? kept_offset(q) : ps;
  // e's key lies outside the node, shares with neither neighbour it gets,
  // and fits without r (without sharing it needs a slot and bytes of its own).
  if ((e->key >= node && e->key < node + ps) || (!Sound && (end < start || end > ps)) ||
      BT_NODE_HEADER + count * BT_LEAF_SLOT > start - m ||
      (q < last && (known ? e->equal_after == 1 : bt_equal_key(h, e, node, kept(q)) == 1)) ||
      (q > 0 && (known ? e->equal_before == 1
                       : bt_equal_key(h, e, node, kept(static_cast<int16_t>(q - 1))) == 1))) {
    return false;
  }
  if constexpr (!Sound) {
    const int16_t before_last = static_cast<int16_t>(last - 1);
    const int16_t used = static_cast<int16_t>(
        kept_offset(before_last) + slot_key_length(node, kept(before_last)) - kept_offset(0) +
        last * BT_LEAF_SLOT);
    if (static_cast<int16_t>(ps - BT_NODE_HEADER - used) < BT_LEAF_SLOT + m) return false;
  }

  // Keys of the slots before both r and q move by len - m; those between
  // them by len (q < r: before r, not before q) or by -m (r < q: after r,
  // before q); those after both stay. e's key ends where the key of slot q
  // of the node without r began. The runs move in an order that overwrites
  // no source before it moved: with q < r the middle run moves up before
  // the front run, with r < q the front run moves before the middle run
  // moves down. Bytes a shorter key leaves at the front are zeroed.
  const int16_t d = static_cast<int16_t>(len - m);
  const int16_t low = q < r ? q : r;
  const int16_t off_low = slot_key_offset(node, low);
  if (q < r) {
    std::memmove(node + off_low + len, node + off_low, static_cast<size_t>(off_r - off_low));
  }
  if (d != 0 && off_low > key_start) {
    std::memmove(node + key_start + d, node + key_start, static_cast<size_t>(off_low - key_start));
  }
  if (r < q) {
    const int32_t from = off_r + len;
    std::memmove(node + from - m, node + from, static_cast<size_t>(end - from));
  }
  if (d > 0) std::memset(node + key_start, 0, static_cast<size_t>(d));
  bt_copy_key_bytes(node + end - m, e->key, m);
  node_set_key_start(node, static_cast<int16_t>(key_start + d));

  if (q < r) {
    bt_slide_leaf_slots_up(node, q, static_cast<int16_t>(r - q), len);
  } else if (r < q) {
    bt_slide_leaf_slots_down(node, r, static_cast<int16_t>(q - r), static_cast<int16_t>(-m));
  }
  if (d != 0) bt_move_key_offsets(node, low, BT_LEAF_SLOT, d);
  put_leaf_slot(node, q, static_cast<int16_t>(end - m), m, e->address);
  return true;
}

}  // namespace

bool bt_node_drop_then_insert(BTreeHandle* h, const KeyEntry* e, uint8_t* node, int16_t r,
                              int16_t q, bool known) {
  return drop_then_insert<false>(h, e, node, r, q, known);
}

bool bt_sound_leaf_drop_then_insert(BTreeHandle* h, const KeyEntry* e, uint8_t* node, int16_t r,
                                    int16_t q, bool known) {
  return drop_then_insert<true>(h, e, node, r, q, known);
}

// ---- Byte measures -----------------------------------------------------------------

int16_t bt_node_used(BTreeHandle* h, const uint8_t* node) {
  const int16_t count = node_count(node) > 0 ? node_count(node) : 0;
  return static_cast<int16_t>(BT_NODE_HEADER + count * node_slot_size(node) +
                              (file_page_size(h) - node_key_start(node)));
}

int16_t bt_node_free(BTreeHandle* h, const uint8_t* node) {
  return static_cast<int16_t>(file_page_size(h) - bt_node_used(h, node));
}

// ---- Key tests ---------------------------------------------------------------------

int16_t bt_is_duplicate(BTreeHandle* h, const KeyEntry* e, const uint8_t* node, int16_t pos) {
  // An entry that may have equal keys beside it is never a duplicate.
  if (e->duplicates != 0) return 0;
  // Only slots inside the page are looked at, whatever a damaged count says.
  const int16_t count = bounded_count(node, file_page_size(h));
  if ((pos >= 0 && pos < count && bt_equal_key(h, e, node, pos)) ||
      (pos > 0 && pos <= count && bt_equal_key(h, e, node, static_cast<int16_t>(pos - 1)))) {
    return 1;
  }
  return 0;
}

int16_t bt_equal_keys(BTreeHandle* h, const uint8_t* a, int16_t ia, const uint8_t* b, int16_t ib) {
  const uint8_t* ka;
  const uint8_t* kb;
  int16_t la;
  int16_t lb;
  bt_slot_key_view(a, ia, file_page_size(h), &ka, &la);
  bt_slot_key_view(b, ib, file_page_size(h), &kb, &lb);
  return bt_keys_equal(h, ka, la, kb, lb);
}

int16_t bt_compare_low(BTreeHandle* h, const KeyEntry* e, const uint8_t* node, int16_t* result) {
  if (node_count(node) == -1) {
    *result = -1;
    return 1;
  }
  int32_t leaf_page = 0;
  if (bt_leftmost_leaf(h, node_leftmost(node), &leaf_page) != 1) return -1;
  const uint8_t* leaf = bt_peek(h, leaf_page);
  if (leaf == nullptr) {
    bt_fail(BT_E_FIX, 31);
    return -1;
  }
  if (!bt_slot_readable(leaf, 0, file_page_size(h))) {
    bt_fail(BT_E_DAMAGED, 31);
    return -1;
  }
  *result = bt_compare_entries(h, e->key, e->key_length, e->address, slot_key(leaf, 0),
                               slot_key_length(leaf, 0), slot_address(leaf, 0));
  return 1;
}

// ---- Initialisers ------------------------------------------------------------------

void bt_init_leaf(uint8_t* node, int32_t prev, int32_t next, int16_t page_size) {
  node_set_leftmost(node, LEAF_MARK);
  node_set_prev(node, prev);
  node_set_next(node, next);
  node_set_count(node, 0);
  node_set_key_start(node, page_size);
}

void bt_init_internal(uint8_t* node, int32_t leftmost, int32_t prev, int32_t next,
                      int16_t page_size) {
  node_set_leftmost(node, leftmost);
  node_set_prev(node, prev);
  node_set_next(node, next);
  node_set_count(node, -1);
  node_set_key_start(node, page_size);
}

// ---- Operations by page number -----------------------------------------------------

int32_t bt_child_for_key(BTreeHandle* h, const KeyEntry* e, int32_t page, int16_t* child_index) {
  const uint8_t* n = bt_peek(h, page);
  if (n == nullptr) {
    bt_fail(BT_E_FIX, 30);
    return -1;
  }
  int16_t pos = 0;
  const int16_t r = bt_search_node(h, e, n, &pos);
  int16_t index = r == 0 ? pos : static_cast<int16_t>(pos - 1);
  const int32_t child = index < 0 ? node_leftmost(n) : slot_child(n, index);
  *child_index = index;
  return child;
}

int16_t bt_leftmost_leaf(BTreeHandle* h, int32_t page, int32_t* leaf, int32_t depth) {
  for (;; ++depth) {
    const uint8_t* n = bt_peek(h, page);
    if (n == nullptr) {
      bt_fail(BT_E_FIX, 31);
      return -1;
    }
    const int32_t field = node_leftmost(n);
    if (field == LEAF_MARK) {
      *leaf = page;
      return 1;
    }
    if (field == 0 || depth >= BT_MAX_DEPTH) {
      bt_fail(BT_E_DAMAGED, 31);
      return -1;
    }
    page = field;
  }
}

namespace {

// Reads one field of `page` (fixed and released at once).
template <typename T, typename Read>
int16_t get_field(BTreeHandle* h, int32_t page, T* value, int16_t error_class, Read read) {
  const uint8_t* n = bt_peek(h, page);
  if (n == nullptr) {
    bt_fail(BT_E_FIX, error_class);
    return -1;
  }
  *value = read(n);
  return 1;
}

}  // namespace

int16_t bt_get_leftmost(BTreeHandle* h, int32_t page, int32_t* value) {
  return get_field(h, page, value, 24, [](const uint8_t* n) { return node_leftmost(n); });
}

int16_t bt_get_next(BTreeHandle* h, int32_t page, int32_t* value) {
  return get_field(h, page, value, 39, [](const uint8_t* n) { return node_next(n); });
}

int16_t bt_get_prev(BTreeHandle* h, int32_t page, int32_t* value) {
  return get_field(h, page, value, 40, [](const uint8_t* n) { return node_prev(n); });
}

int16_t bt_get_count(BTreeHandle* h, int32_t page, int16_t* value) {
  return get_field(h, page, value, 41, [](const uint8_t* n) { return node_count(n); });
}

int16_t bt_set_next(BTreeHandle* h, int32_t page, int32_t value) {
  uint8_t* n = bt_fix(h, page);
  if (n == nullptr) {
    bt_fail(BT_E_FIX, 32);
    return -1;
  }
  node_set_next(n, value);
  if (bt_unfix_changed(h, n) != 1) {
    bt_fail(BT_E_WRITE, 32);
    return -1;
  }
  return 1;
}

int16_t bt_set_prev(BTreeHandle* h, int32_t page, int32_t value) {
  uint8_t* n = bt_fix(h, page);
  if (n == nullptr) {
    bt_fail(BT_E_FIX, 33);
    return -1;
  }
  node_set_prev(n, value);
  // The release failure of this setter carries the fix code, as the error
  // table of the layer has it.
  if (bt_unfix_changed(h, n) != 1) {
    bt_fail(BT_E_FIX, 33);
    return -1;
  }
  return 1;
}
