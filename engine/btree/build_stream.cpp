// The streaming form of the bottom-up construction (see build.h).
//
// The leaf level is cut as it comes: a leaf is written as soon as a third
// one has begun, since only the last two leaves of the level are evened out
// afterwards; the last two are cut with the whole-level cut at the end, which
// on a run beginning at a leaf start gives what it gives on the whole level.
// Leaves take pages 1, 2, ... in order, as bt_build gives them; the levels
// above are then written from the low entries by the same code bt_build uses.
#include <string>
#include <vector>

#include "engine/btree/btree_internal.h"
#include "engine/btree/build.h"
#include "engine/btree/build_internal.h"

using namespace bt_build_internal;

namespace {

// The entries not yet written, each with its own copy of its key.
struct Window {
  std::vector<std::string> keys;
  std::vector<int32_t> addresses;
  std::vector<int32_t> starts;  // window positions where a leaf begins
  int32_t used = 0;             // bytes of the last leaf begun

  std::vector<BtBuildEntry> entries() const {
    std::vector<BtBuildEntry> out;
    out.reserve(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
      out.push_back({reinterpret_cast<const uint8_t*>(keys[i].data()),
                     static_cast<int16_t>(keys[i].size()), addresses[i]});
    }
    return out;
  }
};

struct Leaves {
  int32_t written = 0;           // pages 1..written
  std::vector<uint8_t> low_keys;  // the low entry of each leaf, keys packed
  std::vector<int16_t> low_lengths;
  std::vector<int32_t> low_addresses;
};

// Writes window entries [first, end) as the next leaf; `last` when no leaf
// follows it.
bool write_leaf(BTreeHandle* h, const std::vector<BtBuildEntry>& items, int32_t first, int32_t end,
                bool last, Leaves* leaves) {
  const Level lv{items.data(), nullptr, static_cast<int32_t>(items.size()), true};
  const int32_t page = leaves->written + 1;
  if (!write_node(h, lv, first, end, page, leaves->written == 0 ? 0 : page - 1,
                  last ? 0 : page + 1)) {
    return false;
  }
  const BtBuildEntry& low = items[static_cast<size_t>(first)];
  leaves->low_keys.insert(leaves->low_keys.end(), low.key, low.key + low.key_length);
  leaves->low_lengths.push_back(low.key_length);
  leaves->low_addresses.push_back(low.address);
  ++leaves->written;
  return true;
}

// Writes the first leaf of the window, which has two leaves begun after it,
// and drops its entries.
bool write_first_leaf(BTreeHandle* h, Window* w, Leaves* leaves) {
  const int32_t end = w->starts[1];
  if (!write_leaf(h, w->entries(), 0, end, false, leaves)) return false;
  w->keys.erase(w->keys.begin(), w->keys.begin() + end);
  w->addresses.erase(w->addresses.begin(), w->addresses.begin() + end);
  w->starts.erase(w->starts.begin());
  for (int32_t& s : w->starts) s -= end;
  return true;
}

// Adds one entry to the window, cutting greedily as cut_level does.
bool add_entry(BTreeHandle* h, const BtBuildEntry& e, Window* w, Leaves* leaves) {
  const int32_t n = static_cast<int32_t>(w->keys.size());
  bool fits = false;
  if (n > 0) {
    const BtBuildEntry prev{reinterpret_cast<const uint8_t*>(w->keys.back().data()),
                            static_cast<int16_t>(w->keys.back().size()), w->addresses.back()};
    const int32_t add = BT_LEAF_SLOT + (same_bytes(prev, e) ? 0 : e.key_length);
    if (w->used + add <= h->tree->page_size) {
      w->used += add;
      fits = true;
    }
  }
  if (!fits) {
    w->starts.push_back(n);
    w->used = BT_NODE_HEADER + BT_LEAF_SLOT + e.key_length;
  }
  w->keys.emplace_back(reinterpret_cast<const char*>(e.key), static_cast<size_t>(e.key_length));
  w->addresses.push_back(e.address);
  return w->starts.size() < 3 || write_first_leaf(h, w, leaves);
}

// The last one or two leaves, cut as the whole level's last two are.
bool write_last_leaves(BTreeHandle* h, const Window& w, Leaves* leaves) {
  const std::vector<BtBuildEntry> items = w.entries();
  const Level lv{items.data(), nullptr, static_cast<int32_t>(items.size()), true};
  int32_t starts[2] = {0, 0};
  std::vector<int32_t> all(items.size());
  const int32_t nodes = cut_level(lv, h->tree->page_size, all.data());
  if (nodes < 1 || nodes > 2) {
    bt_fail(BT_E_BUILD_ORDER, BT_CLASS_BUILD);  // cannot happen: the window holds two leaves
    return false;
  }
  for (int32_t i = 0; i < nodes; ++i) starts[i] = all[static_cast<size_t>(i)];
  for (int32_t i = 0; i < nodes; ++i) {
    const int32_t end = i + 1 < nodes ? starts[i + 1] : lv.count;
    if (!write_leaf(h, items, starts[i], end, i + 1 == nodes, leaves)) return false;
  }
  return true;
}

// The levels above the leaves, from their low entries, then the header.
int16_t write_upper_levels(BTreeHandle* h, const Leaves& leaves) {
  int32_t next_page = leaves.written + 1;
  int16_t height = 1;
  const int32_t last_leaf = leaves.written;
  if (leaves.written > 1) {
    std::vector<BtBuildEntry> lows;
    std::vector<int32_t> pages;
    size_t at = 0;
    for (size_t i = 0; i < leaves.low_lengths.size(); ++i) {
      lows.push_back({leaves.low_keys.data() + at, leaves.low_lengths[i], leaves.low_addresses[i]});
      pages.push_back(static_cast<int32_t>(i) + 1);
      at += static_cast<size_t>(leaves.low_lengths[i]);
    }
    int32_t unused = 0;
    const Level lv{lows.data(), pages.data(), static_cast<int32_t>(lows.size()), false};
    if (!write_levels(h, lv, &next_page, &height, &unused)) return -1;
  }
  return finish_tree(h, next_page, height, last_leaf);
}

}  // namespace

int16_t bt_build_stream(BTreeHandle* h, BtEntrySource next, void* context) {
  if (!build_target_empty(h)) return -1;
  if (next == nullptr) {
    bt_fail(BT_E_BUILD_SOURCE, BT_CLASS_BUILD);
    return -1;
  }
  Window w;
  Leaves leaves;
  BtBuildEntry e{nullptr, 0, 0};
  std::string previous;
  int32_t previous_address = 0;
  bool any = false;
  int16_t got;
  while ((got = next(context, &e)) == 1) {
    if (!entry_acceptable(h, e)) return -1;
    if (any && bt_compare_entries(h, reinterpret_cast<const uint8_t*>(previous.data()),
                                  static_cast<int16_t>(previous.size()), previous_address, e.key,
                                  e.key_length, e.address) >= 0) {
      bt_fail(BT_E_BUILD_ORDER, BT_CLASS_BUILD);
      return -1;
    }
    previous.assign(reinterpret_cast<const char*>(e.key), static_cast<size_t>(e.key_length));
    previous_address = e.address;
    any = true;
    if (!add_entry(h, e, &w, &leaves)) return -1;
    bt_operation = BT_OP_BUILD;
  }
  bt_operation = BT_OP_BUILD;
  if (got < 0) {
    bt_fail(BT_E_BUILD_SOURCE, BT_CLASS_BUILD);
    return -1;
  }
  if (!any) {
    const int16_t r = bt_flush(h);
    bt_operation = BT_OP_BUILD;
    return r;
  }
  if (!write_last_leaves(h, w, &leaves)) return -1;
  return write_upper_levels(h, leaves);
}
