// The routing of the descents (node_route.h) against the node search it
// stands for: on sound internal nodes and on damaged ones, in every order the
// layer computes inline and in one called through the tree's pointer, the
// child index must be the one bt_search_node's result and position give,
// also in the form for nodes whose layout is known sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"
#include "engine/btree/node_route.h"
#include "engine/btree/node_search.h"
#include "platform/le.h"
#include "tests/support/node_orders.h"

namespace {

class Route : public NodeOrderTest {
 protected:
  Route() : NodeOrderTest(2024) {}

  // Keys of letters in both cases, the 0x60 and 0x7B edges of the letters,
  // bytes from 0x80 (raw keys among them), digits; lengths 0..20 over a few
  // shared stems, so that first words tie and longer keys decide later.
  std::string random_key() {
    static const char* const stems[] = {"", "", "0000012", "ABCDEFGH", "abcdefgh", "AbCdEfGhIjKl",
                                        "\xFE\xFE", "\xFF"};
    static const uint8_t bytes[] = {'a', 'A', 'z', 'Z', 'm', 'M', 0x60, 0x7B, 0x40, 0x5B,
                                    0x80, 0xE4, 0xC4, 0xFE, 0xFF, '0', '9', ' ', 0x00};
    std::string k = stems[next() % 8];
    const uint32_t len = next() % 21;
    while (k.size() < len) k += static_cast<char>(bytes[next() % sizeof bytes]);
    k.resize(std::min<size_t>(k.size(), len));
    return k;
  }

  // A sound internal node in `page` (ps bytes exactly, free space random),
  // filled in search order; keys repeat with other addresses and share bytes.
  void fill(std::vector<uint8_t>* page, int16_t ps) {
    page->assign(static_cast<size_t>(ps), 0);
    for (uint8_t& b : *page) b = static_cast<uint8_t>(next());
    bt_init_internal(page->data(), 7, 0, 0, ps);
    node_set_count(page->data(), 0);
    std::vector<std::string> used;
    for (int n = 0; n < 300; ++n) {
      const std::string key = !used.empty() && next() % 4 == 0 ? used[next() % used.size()]
                                                               : random_key();
      const KeyEntry e = entry(key, static_cast<int32_t>(next() % 7) - 3,
                               static_cast<int32_t>(next() % 1000) + 1);
      if (put_in_search_order(e, page->data())) used.push_back(key);
    }
  }

  // Damage of the kinds a file may carry: slots out of order, key offsets
  // and lengths outside the page or negative, counts past the page or
  // negative.
  void damage(std::vector<uint8_t>* page, int16_t ps) {
    uint8_t* n = page->data();
    const int count = node_count(n);
    const int kinds = 1 + static_cast<int>(next() % 3);
    for (int d = 0; d < kinds; ++d) {
      const int i = count > 0 ? static_cast<int>(next() % static_cast<uint32_t>(count)) : 0;
      uint8_t* s = n + BT_NODE_HEADER + i * BT_INTERNAL_SLOT;
      switch (next() % 6) {
        case 0:
          if (count > 1) {
            const int j = static_cast<int>(next() % static_cast<uint32_t>(count));
            uint8_t* t = n + BT_NODE_HEADER + j * BT_INTERNAL_SLOT;
            for (int b = 0; b < BT_INTERNAL_SLOT; ++b) std::swap(s[b], t[b]);
          }
          break;
        case 1: le_put_i16(s, static_cast<int16_t>(next() % 40) - 8); break;
        case 2: le_put_i16(s + 2, static_cast<int16_t>(-1 - static_cast<int>(next() % 3))); break;
        case 3: le_put_i16(s + 2, static_cast<int16_t>(ps - le_get_i16(s) + 1 + next() % 4)); break;
        case 4: le_put_i16(s, 30000); break;
        default:
          node_set_count(n, next() % 2 ? static_cast<int16_t>((ps - BT_NODE_HEADER) / 12 + 1 +
                                                              next() % 40)
                                       : static_cast<int16_t>(-static_cast<int>(next() % 3)));
          break;
      }
    }
  }

  // A probe key near the node's keys (see probe_near).
  KeyEntry probe(const std::vector<uint8_t>& page, int16_t ps) {
    const uint8_t* n = page.data();
    const int count = std::min<int>(node_count(n), (ps - BT_NODE_HEADER) / BT_INTERNAL_SLOT);
    return probe_near(n, count, ps, 3, 4, [this] { return random_key(); });
  }

  int32_t route_sound(const BtSearchKey& k, const uint8_t* node) {
    if (k.mode == BT_SEARCH_FOLDED) return bt_route_index(bt_router(&k, BtFoldedOrder{&k}), node, true);
    if (k.mode == BT_SEARCH_RAW) return bt_route_index(bt_router(&k, BtRawOrder{&k}), node, true);
    return bt_route_index(bt_router(&k, BtPointerOrder{&k, tree_.order}), node, true);
  }
};

TEST_F(Route, TakesTheChildTheNodeSearchGivesOnSoundAndDamagedNodes) {
  const KeyComparator orders[] = {bt_default_compare, bt_test_raw_range, bt_test_bytewise};
  int decided = 0;
  int routed_sound = 0;
  for (int round = 0; round < 3000; ++round) {
    const int16_t sizes[] = {40, 128, 512, 2048};
    const int16_t ps = sizes[next() % 4];
    tree_.page_size = ps;
    tree_.order = orders[round % 3];
    std::vector<uint8_t> page;
    fill(&page, ps);
    const bool damaged = next() % 3 == 0;
    if (damaged) damage(&page, ps);
    const bool sound = bt_node_layout_sound(page.data(), ps);
    for (int p = 0; p < 30; ++p) {
      const KeyEntry e = probe(page, ps);
      int16_t pos = -9;
      const int16_t r = bt_search_node(&h_, &e, page.data(), &pos);
      const int16_t want = r == 0 ? pos : static_cast<int16_t>(pos - 1);
      BtSearchKey k;
      bt_prepare_search(&h_, &e, &k);
      const int32_t got = bt_route_prepared(&h_, &k, page.data());
      ASSERT_EQ(got, want) << "round " << round << " probe " << p << (damaged ? " damaged" : "")
                           << " page " << ps << " order " << round % 3;
      // A node whose layout is sound (as the page's checked mark tells the
      // descents) routes the same without the bounds tests.
      if (sound) {
        ASSERT_EQ(route_sound(k, page.data()), want) << "round " << round << " probe " << p;
        ++routed_sound;
      }
      const int32_t child = want < 0 ? node_leftmost(page.data()) : slot_child(page.data(), want);
      ASSERT_EQ(bt_routed_child(page.data(), got), child);
      if (r == 0) ++decided;
    }
  }
  // Exact entries were found too, not only positions between entries; most
  // nodes were sound.
  EXPECT_GT(decided, 1000);
  EXPECT_GT(routed_sound, 30000);
}

}  // namespace
