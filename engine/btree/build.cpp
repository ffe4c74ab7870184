// Bottom-up tree construction (see build.h).
//
// Each level is a run of items in tree order: at the leaf level the entries
// themselves, above it one item per node of the level below, carrying that
// node's page and its low entry (the first entry of its leftmost leaf). A
// level is cut into nodes in two steps: a greedy pass closes a node when the
// next item no longer fits its bytes, then the cut between the last two
// nodes moves to where their bytes come out most even. Only then are the
// nodes written, each straight into a new page of the cache.
//
// Bytes of a node (the measure bt_node_used gives): the 16-byte header, one
// slot per entry (leaf 8 bytes; internal node 12, the leftmost child has no
// slot) and the key bytes, a key stored once for a run of adjacent slots
// whose keys are byte for byte the same.
#include "engine/btree/build.h"

#include <cstring>

#include "engine/btree/btree_internal.h"
#include "engine/btree/build_internal.h"
#include "engine/pagecache/pagecache.h"
#include "platform/dosfs.h"

namespace bt_build_internal {

bool same_bytes(const BtBuildEntry& a, const BtBuildEntry& b) {
  return a.key_length == b.key_length &&
         std::memcmp(a.key, b.key, static_cast<size_t>(a.key_length)) == 0;
}

// Bytes item k adds to a node in which item k - 1 holds a slot too.
int32_t item_cost(const Level& lv, int32_t k, bool previous_in_slot) {
  const int32_t slot = lv.leaf ? BT_LEAF_SLOT : BT_INTERNAL_SLOT;
  if (previous_in_slot && same_bytes(lv.items[k - 1], lv.items[k])) return slot;
  return slot + lv.items[k].key_length;
}

// Bytes of a node holding items [first, end).
int32_t node_bytes(const Level& lv, int32_t first, int32_t end) {
  int32_t used = BT_NODE_HEADER;
  // In an internal node the first item is the leftmost child: no slot.
  const int32_t first_slot = lv.leaf ? first : first + 1;
  for (int32_t k = first_slot; k < end; ++k) used += item_cost(lv, k, k > first_slot);
  return used;
}

// Cuts the level into nodes; starts[0..n) receive the first item of each.
// Returns n.
int32_t cut_level(const Level& lv, int32_t page_size, int32_t* starts) {
  int32_t n = 0;
  int32_t used = 0;
  int32_t first_slot = 0;
  for (int32_t k = 0; k < lv.count; ++k) {
    if (n > 0) {
      const int32_t add = item_cost(lv, k, k > first_slot);
      if (used + add <= page_size) {
        used += add;
        continue;
      }
    }
    starts[n++] = k;
    first_slot = lv.leaf ? k : k + 1;
    used = BT_NODE_HEADER + (lv.leaf ? item_cost(lv, k, false) : 0);
  }
  if (n < 2) return n;

  // Even out the last two nodes: of every cut that lets both fit (and, in an
  // internal level, gives both at least two children when some cut can),
  // take the one with the smallest difference in bytes, the fuller left
  // node on a tie.
  const int32_t a = starts[n - 2];
  const int32_t e = lv.count;
  int32_t best = starts[n - 1];
  int32_t best_diff = -1;
  bool best_two = false;
  for (int32_t s = a + 1; s < e; ++s) {
    const int32_t left = node_bytes(lv, a, s);
    const int32_t right = node_bytes(lv, s, e);
    if (left > page_size || right > page_size) continue;
    const bool two = lv.leaf || (s - a >= 2 && e - s >= 2);
    const int32_t diff = left > right ? left - right : right - left;
    if (best_diff < 0 || (two && !best_two) || (two == best_two && diff <= best_diff)) {
      best = s;
      best_diff = diff;
      best_two = two;
    }
  }
  starts[n - 1] = best;
  return n;
}

// Writes the node holding items [first, end) of the level into a new page.
bool write_node(BTreeHandle* h, const Level& lv, int32_t first, int32_t end, int32_t page,
                int32_t prev, int32_t next) {
  const int16_t ps = h->tree->page_size;
  uint8_t* n = pc_fix_new_page(h->tree->file, page);
  if (n == nullptr) {
    bt_fail(BT_E_NEW_PAGE, BT_CLASS_BUILD);
    return false;
  }
  const int32_t first_slot = lv.leaf ? first : first + 1;
  if (lv.leaf) {
    bt_init_leaf(n, prev, next, ps);
  } else {
    bt_init_internal(n, lv.pages[first], prev, next, ps);
  }
  const int16_t count = static_cast<int16_t>(end - first_slot);
  node_set_count(n, count);
  int32_t key_bytes = 0;
  for (int32_t k = first_slot; k < end; ++k) {
    if (k == first_slot || !same_bytes(lv.items[k - 1], lv.items[k])) {
      key_bytes += lv.items[k].key_length;
    }
  }
  const int16_t key_start = static_cast<int16_t>(ps - key_bytes);
  node_set_key_start(n, key_start);
  int32_t pos = key_start;
  int32_t offset = key_start;
  for (int32_t k = first_slot; k < end; ++k) {
    const BtBuildEntry& e = lv.items[k];
    if (k == first_slot || !same_bytes(lv.items[k - 1], e)) {
      offset = pos;
      std::memcpy(n + pos, e.key, static_cast<size_t>(e.key_length));
      pos += e.key_length;
    }
    uint8_t* slot = node_slot(n, static_cast<int16_t>(k - first_slot));
    le_put_i16(slot, static_cast<int16_t>(offset));
    le_put_i16(slot + 2, e.key_length);
    le_put_i32(slot + 4, e.address);
    if (!lv.leaf) le_put_i32(slot + 8, lv.pages[k]);
  }
  if (pc_release(h->tree->file, n, PC_CHANGED) != 1) {
    bt_fail(BT_E_WRITE, BT_CLASS_BUILD);
    return false;
  }
  return true;
}

bool write_levels(BTreeHandle* h, Level lv, int32_t* next_page, int16_t* height,
                  int32_t* last_leaf) {
  TreeDescriptor* t = h->tree;
  // Every node holds at least one item, so a level has at most as many
  // nodes as items: `starts` is sized by the first level's items, the items
  // of the levels above by its nodes, the most any of them has.
  int32_t* starts = static_cast<int32_t*>(plat_alloc(static_cast<size_t>(lv.count) * sizeof(int32_t)));
  BtBuildEntry* lows = nullptr;
  int32_t* pages = nullptr;
  if (starts == nullptr) {
    bt_fail(BT_E_NO_MEMORY, BT_CLASS_BUILD);
    return false;
  }
  bool ok = true;
  bool first = true;
  for (;;) {
    const int32_t nodes = cut_level(lv, t->page_size, starts);
    if (first && nodes > 1) {
      lows = static_cast<BtBuildEntry*>(plat_alloc(static_cast<size_t>(nodes) * sizeof(BtBuildEntry)));
      pages = static_cast<int32_t*>(plat_alloc(static_cast<size_t>(nodes) * sizeof(int32_t)));
      if (lows == nullptr || pages == nullptr) {
        bt_fail(BT_E_NO_MEMORY, BT_CLASS_BUILD);
        ok = false;
        break;
      }
    }
    first = false;
    const int32_t base = *next_page;
    for (int32_t i = 0; ok && i < nodes; ++i) {
      const int32_t end = i + 1 < nodes ? starts[i + 1] : lv.count;
      ok = write_node(h, lv, starts[i], end, base + i, i == 0 ? 0 : base + i - 1,
                      i + 1 < nodes ? base + i + 1 : 0);
    }
    if (!ok) break;
    *next_page += nodes;
    ++*height;
    if (lv.leaf) *last_leaf = base + nodes - 1;
    if (nodes == 1) break;
    // The items of the level above: each node's low entry and page. The low
    // entries are copied before `lows` is overwritten, as the level read
    // from it may be `lows` itself.
    for (int32_t i = 0; i < nodes; ++i) {
      lows[i] = lv.items[starts[i]];
      pages[i] = base + i;
    }
    lv = Level{lows, pages, nodes, false};
  }
  plat_free(starts);
  plat_free(lows);
  plat_free(pages);
  return ok;
}

int16_t finish_tree(BTreeHandle* h, int32_t next_page, int16_t height, int32_t last_leaf) {
  TreeDescriptor* t = h->tree;
  t->root = next_page - 1;
  t->page_count = next_page - 1;
  t->first_leaf = 1;
  t->last_leaf = last_leaf;
  t->free_head = 0;
  t->height = height;
  if (bt_flush(h) != 1) {
    // Leave the descriptor describing the empty tree, so a later close
    // writes no header naming pages that may never have reached the file.
    t->root = t->page_count = t->first_leaf = t->last_leaf = 0;
    t->height = 0;
    bt_operation = BT_OP_BUILD;
    return -1;
  }
  bt_operation = BT_OP_BUILD;
  return 1;
}

bool build_target_empty(BTreeHandle* h) {
  bt_operation = BT_OP_BUILD;
  if (bt_check_handle(h) != 1) return false;
  const TreeDescriptor* t = h->tree;
  if (t->root != 0 || t->page_count != 0 || t->free_head != 0) {
    bt_fail(BT_E_BUILD_TARGET, BT_CLASS_BUILD);
    return false;
  }
  return true;
}

bool entry_acceptable(BTreeHandle* h, const BtBuildEntry& e) {
  if (e.key == nullptr || e.key_length < 1 || e.key_length > h->tree->page_size - 28 ||
      bt_key_fits(e.key_length) != 1) {
    bt_fail(BT_E_KEY_TOO_LONG, BT_CLASS_BUILD);
    return false;
  }
  return true;
}

}  // namespace bt_build_internal

using namespace bt_build_internal;

namespace {

bool entries_acceptable(BTreeHandle* h, const BtBuildEntry* entries, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const BtBuildEntry& e = entries[i];
    if (!entry_acceptable(h, e)) return false;
    if (i > 0 && bt_compare_entries(h, entries[i - 1].key, entries[i - 1].key_length,
                                    entries[i - 1].address, e.key, e.key_length,
                                    e.address) >= 0) {
      bt_fail(BT_E_BUILD_ORDER, BT_CLASS_BUILD);
      return false;
    }
  }
  return true;
}

}  // namespace

int16_t bt_build(BTreeHandle* h, const BtBuildEntry* entries, int32_t count) {
  if (!build_target_empty(h)) return -1;
  if (count < 0 || (count > 0 && entries == nullptr)) {
    bt_fail(BT_E_BUILD_TARGET, BT_CLASS_BUILD);
    return -1;
  }
  if (!entries_acceptable(h, entries, count)) return -1;
  if (count == 0) {
    const int16_t r = bt_flush(h);
    bt_operation = BT_OP_BUILD;
    return r;
  }
  int32_t next_page = 1;
  int16_t height = 0;
  int32_t last_leaf = 0;
  if (!write_levels(h, Level{entries, nullptr, count, true}, &next_page, &height, &last_leaf)) {
    return -1;
  }
  return finish_tree(h, next_page, height, last_leaf);
}
