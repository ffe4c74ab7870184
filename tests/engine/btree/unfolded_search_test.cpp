// Search keys the fold cannot order otherwise (at most sixteen bytes, each
// of 0x00-0x3F or 0x80-0xFF: digits, for one), which the node search and the
// routing compare with slot keys unfolded, against the same searches in the
// same order called through the tree's pointer, which compares whole keys
// byte by byte: every answer (result, position, key_equal, before_equal, the
// search without a slot, the routed child) must be the same, on sound nodes
// and on damaged ones, with slot keys that hold letters of either case and
// the bytes around them exactly where the search key's digits are.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"
#include "engine/btree/node_route.h"
#include "engine/btree/node_search.h"
#include "platform/le.h"
#include "tests/support/node_orders.h"

namespace {

// The default order and the registered raw-range order, each in a second
// function that the layer does not recognise and so calls through the
// tree's pointer.
int16_t default_through_pointer(const uint8_t* a, int16_t la, const uint8_t* b, int16_t lb) {
  return bt_default_compare(a, la, b, lb);
}
int16_t raw_range_through_pointer(const uint8_t* a, int16_t la, const uint8_t* b, int16_t lb) {
  return bt_test_raw_range(a, la, b, lb);
}

struct Answers {
  int16_t result = -9;
  int16_t pos = -9;
  bool equal = false;
  bool before = false;
  bool operator==(const Answers&) const = default;
};

class UnfoldedSearch : public NodeOrderTest {
 protected:
  UnfoldedSearch() : NodeOrderTest(5150) {}

  // A key the fold cannot order otherwise: decimal digits mostly, of 6 to
  // 18 bytes (past sixteen it is searched folded again), sometimes with a
  // byte of 0x00-0x3F or 0x80-0xFF among them.
  std::string digits() {
    char text[24];
    std::snprintf(text, sizeof text, "%018u", 4000000u + next() % 2000);
    std::string k = std::string(text).substr(18 - (6 + next() % 13));
    if (next() % 4 == 0) k[next() % k.size()] = "\x00 /:?\x80\xC1\xE1\xFE\xFF"[next() % 10];
    return k;
  }

  // A slot key: a digit key, or one with a byte at one of its places turned
  // into a letter of either case or one of the bytes around the letters.
  std::string slot_key() {
    std::string k = digits();
    if (next() % 2 == 0) {
      for (int n = 1 + static_cast<int>(next() % 2); n > 0; --n) {
        k[next() % k.size()] = "aAzZmM@[`{_^\x7F"[next() % 13];
      }
    }
    return k;
  }

  // Damage: a key byte turned into a letter or a digit (the key may then
  // sort out of place), addresses changed, and, leaving the layout
  // unsound, a key moved outside the page (it reads as the empty key).
  void damage(std::vector<uint8_t>* page, int16_t ps) {
    uint8_t* n = page->data();
    const int count = node_count(n);
    if (count < 1) return;
    const int16_t slot = node_slot_size(n);
    for (int d = 1 + static_cast<int>(next() % 3); d > 0; --d) {
      uint8_t* s = n + BT_NODE_HEADER + (next() % static_cast<uint32_t>(count)) * slot;
      const int off = le_get_i16(s);
      const int len = le_get_i16(s + 2);
      switch (next() % 4) {
        case 0:
        case 1:
          if (len > 0 && off >= BT_NODE_HEADER && off + len <= ps) {
            n[off + static_cast<int>(next() % static_cast<uint32_t>(len))] = "a5Z0"[next() % 4];
          }
          break;
        case 2: le_put_i32(s + 4, static_cast<int32_t>(next() % 5) - 2); break;
        default: le_put_i16(s, static_cast<int16_t>(ps - 2)); break;
      }
    }
  }

  Answers search(const KeyEntry& e, const uint8_t* n, bool sound) {
    BtSearchKey k;
    bt_prepare_search(&h_, &e, &k);
    Answers a;
    a.result = sound ? bt_search_prepared<true>(&h_, &k, n, &a.pos, &a.equal, &a.before)
                     : bt_search_prepared(&h_, &k, n, &a.pos, &a.equal, &a.before);
    return a;
  }
  Answers search_without(const KeyEntry& e, const uint8_t* n, int16_t skip) {
    BtSearchKey k;
    bt_prepare_search(&h_, &e, &k);
    Answers a;
    a.result = bt_search_prepared_without(&h_, &k, n, skip, &a.pos, &a.equal);
    return a;
  }
  int32_t route(const KeyEntry& e, const uint8_t* n, bool sound) {
    BtSearchKey k;
    bt_prepare_search(&h_, &e, &k);
    if (!sound) return bt_route_prepared(&h_, &k, n);
    if (k.mode == BT_SEARCH_FOLDED) return bt_route_index(bt_router(&k, BtFoldedOrder{&k}), n, true);
    if (k.mode == BT_SEARCH_RAW) return bt_route_index(bt_router(&k, BtRawOrder{&k}), n, true);
    return bt_route_index(bt_router(&k, BtPointerOrder{&k, tree_.order}), n, true);
  }
};

TEST_F(UnfoldedSearch, AnswersAsTheOrderThroughItsPointer) {
  const std::pair<KeyComparator, KeyComparator> orders[] = {
      {bt_default_compare, default_through_pointer},
      {bt_test_raw_range, raw_range_through_pointer}};
  int unfolded = 0;
  int found = 0;
  int equal_after = 0;
  int equal_before = 0;
  int damaged = 0;
  for (int round = 0; round < 3000; ++round) {
    const int16_t sizes[] = {64, 128, 512, 2048};
    const int16_t ps = sizes[next() % 4];
    tree_.page_size = ps;
    const auto& [inline_order, pointer_order] = orders[round % 2];
    tree_.order = inline_order;
    const bool leaf = next() % 3 != 0;
    std::vector<uint8_t> page;
    fill_in_search_order(&page, ps, leaf, 200, [this] { return slot_key(); });
    if (next() % 3 == 0) {
      damage(&page, ps);
      ++damaged;
    }
    const uint8_t* n = page.data();
    const bool sound = bt_node_layout_sound(n, ps);
    const int count = node_count(n);
    for (int p = 0; p < 30; ++p) {
      const KeyEntry e = probe_near(n, count, ps, 3, 3, [this] { return digits(); });
      tree_.order = inline_order;
      BtSearchKey k;
      bt_prepare_search(&h_, &e, &k);
      unfolded += k.mode == BT_SEARCH_RAW && inline_order == bt_default_compare;
      const Answers got = search(e, n, false);
      const Answers got_sound = sound ? search(e, n, true) : Answers{};
      const int16_t skip = count > 0 ? static_cast<int16_t>(next() % static_cast<uint32_t>(count)) : 0;
      const bool without = sound && count > 0;
      const Answers got_without = without ? search_without(e, n, skip) : Answers{};
      const int32_t routed = leaf ? 0 : route(e, n, false);
      const int32_t routed_sound = leaf || !sound ? 0 : route(e, n, true);

      tree_.order = pointer_order;
      const Answers want = search(e, n, false);
      const std::string at = "round " + std::to_string(round) + " probe " + std::to_string(p) +
                             " key '" + std::string(reinterpret_cast<const char*>(e.key),
                                                    e.key_length > 0 ? e.key_length : 0) + "'";
      ASSERT_EQ(got, want) << at;
      if (sound) {
        ASSERT_EQ(got_sound, want) << at;
      }
      if (without) {
        ASSERT_EQ(got_without, search_without(e, n, skip)) << at << " without " << skip;
      }
      if (!leaf) {
        const int32_t want_route = want.result == 0 ? want.pos : want.pos - 1;
        ASSERT_EQ(routed, want_route) << at;
        if (sound) {
          ASSERT_EQ(routed_sound, want_route) << at;
        }
      }
      found += want.result == 0;
      equal_after += want.result != 0 && want.equal;
      equal_before += want.before;
    }
  }
  // The unfolded form was taken, and every answer was seen.
  EXPECT_GT(unfolded, 10000);
  EXPECT_GT(found, 1000);
  EXPECT_GT(equal_after, 1000);
  EXPECT_GT(equal_before, 1000);
  EXPECT_GT(damaged, 500);
}

}  // namespace
