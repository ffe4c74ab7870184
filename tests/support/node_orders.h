// Orders and a fixture for tests that search and fill single nodes built in
// memory: the bytewise order (called through a tree's order pointer), the
// raw-range order as the databases register it, and a bare tree descriptor
// and handle (no file) with that order registered for the test's length.
#ifndef VORNA_TESTS_SUPPORT_NODE_ORDERS_H_
#define VORNA_TESTS_SUPPORT_NODE_ORDERS_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"

// Bytewise, unfolded: an order the layer calls through the pointer.
inline int16_t bt_test_bytewise(const uint8_t* a, int16_t la, const uint8_t* b, int16_t lb) {
  return bt_bytewise_order(a, la, b, lb);
}

// Keys starting with 0xFE or above compare bytewise among themselves, every
// other pair in the default order: the form registered as the raw-range
// order.
inline int16_t bt_test_raw_range(const uint8_t* a, int16_t la, const uint8_t* b, int16_t lb) {
  if (la > 0 && lb > 0 && a[0] >= 0xFE && b[0] >= 0xFE) return bt_bytewise_order(a, la, b, lb);
  return bt_default_compare(a, la, b, lb);
}

// `page` made an empty node of either kind, ps bytes exactly, its free space
// drawn from next() (an internal node's slots counted from 0, not a new
// root's).
template <typename Next>
inline void bt_test_empty_node(std::vector<uint8_t>* page, int16_t ps, bool leaf, Next next) {
  page->assign(static_cast<size_t>(ps), 0);
  for (uint8_t& b : *page) b = static_cast<uint8_t>(next());
  if (leaf) {
    bt_init_leaf(page->data(), 0, 0, ps);
  } else {
    bt_init_internal(page->data(), 7, 0, 0, ps);
    node_set_count(page->data(), 0);
  }
}

// h_ stands for a handle on tree_ (set page_size and order per case); the
// raw-range order is registered while the test runs. next() draws from a
// generator seeded by the test, so that a failure repeats.
class NodeOrderTest : public ::testing::Test {
 protected:
  explicit NodeOrderTest(uint32_t seed) : rng_(seed) {}
  void SetUp() override {
    h_.tree = &tree_;
    ASSERT_EQ(bt_register_raw_range_order(bt_test_raw_range, 0xFE), 1);
  }
  void TearDown() override { bt_register_raw_range_order(nullptr, 0); }

  uint32_t next() { return static_cast<uint32_t>(rng_()); }

  // A key entry over a copy of `key` that lives as long as the test.
  KeyEntry entry(const std::string& key, int32_t address, int32_t child = 0) {
    keys_.push_back(key);
    const std::string& k = keys_.back();
    return KeyEntry{reinterpret_cast<const uint8_t*>(k.data()), static_cast<int16_t>(k.size()),
                    address, 1, child};
  }

  // Puts e into `node` where the node search places it, when it is not there
  // yet and fits: true when it went in.
  bool put_in_search_order(const KeyEntry& e, uint8_t* node) {
    int16_t pos = 0;
    if (bt_search_node(&h_, &e, node, &pos) == 0) return false;
    if (bt_entry_fits(&h_, &e, node, pos, 0, static_cast<int16_t>(node_count(node) - 1)) != 1) {
      return false;
    }
    EXPECT_EQ(bt_node_insert(&h_, &e, node, pos), 1);
    return true;
  }

  // A node of either kind in `page` (ps bytes exactly, free space random),
  // put together in search order from `tries` keys that key() makes; one
  // time in four a key already in it comes again, with another address (all
  // from -2 to 2).
  template <typename Key>
  void fill_in_search_order(std::vector<uint8_t>* page, int16_t ps, bool leaf, int tries,
                            Key key) {
    bt_test_empty_node(page, ps, leaf, [this] { return next(); });
    std::vector<std::string> used;
    for (int n = 0; n < tries; ++n) {
      const std::string k = !used.empty() && next() % 4 == 0 ? used[next() % used.size()] : key();
      const KeyEntry e = entry(k, static_cast<int32_t>(next() % 5) - 2);
      if (put_in_search_order(e, page->data())) used.push_back(k);
    }
  }

  // A probe entry near the keys of node n, of which the first `count` slots
  // are read: one of those keys as it is, with its letter case turned, cut
  // short or lengthened by up to `grow` bytes of a fresh key, or else a fresh
  // key (`fresh()` makes one); an address from -spread to spread; sometimes
  // a negative length.
  template <typename Fresh>
  KeyEntry probe_near(const uint8_t* n, int count, int16_t ps, size_t grow, int32_t spread,
                      Fresh fresh) {
    std::string k = fresh();
    if (count > 0 && next() % 3 != 0) {
      const uint8_t* kb;
      int16_t kl;
      bt_slot_key_view(n, static_cast<int16_t>(next() % static_cast<uint32_t>(count)), ps, &kb,
                       &kl);
      k.assign(reinterpret_cast<const char*>(kb), static_cast<size_t>(kl));
      switch (next() % 5) {
        case 0:
          for (char& c : k) {
            if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') c = static_cast<char>(c ^ 0x20);
          }
          break;
        case 1: k.resize(k.size() / 2); break;
        case 2: k += fresh().substr(0, grow); break;
        default: break;
      }
    }
    KeyEntry e = entry(k, static_cast<int32_t>(next() % static_cast<uint32_t>(2 * spread + 1)) -
                              spread);
    if (next() % 25 == 0) e.key_length = -1;
    return e;
  }

  TreeDescriptor tree_{};
  BTreeHandle h_{};
  std::mt19937 rng_;
  std::deque<std::string> keys_;
};

#endif  // VORNA_TESTS_SUPPORT_NODE_ORDERS_H_
