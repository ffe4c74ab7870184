// The node search for a node known sound (bt_search_prepared<true>, the
// insertion's search of its leaf) against the general search: on leaves and
// internal nodes whose layout is sound, in every order the layer computes
// inline and in one called through the tree's pointer, result, position,
// key_equal and before_equal must all be the same. The nodes include keys out
// of order, as a damaged file may hold them under a sound layout, since the
// page's checked mark vouches for the layout alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"
#include "engine/btree/insert_internal.h"
#include "engine/btree/node_search.h"
#include "platform/le.h"
#include "tests/support/node_orders.h"

namespace {

class SoundSearch : public NodeOrderTest {
 protected:
  SoundSearch() : NodeOrderTest(77) {}

  // Keys whose first words mostly tie: runs of decimal numbers as the
  // catalogs' counters give them, names in both letter cases, raw keys, and
  // short keys of under eight bytes among them.
  std::string random_key() {
    switch (next() % 4) {
      case 0: {
        char text[16];
        std::snprintf(text, sizeof text, "%010u", 5000000u + next() % 3000);
        return std::string(text).substr(0, 6 + next() % 5);
      }
      case 1: {
        std::string k = next() % 2 ? "FileName" : "filename";
        const uint32_t extra = next() % 12;
        for (uint32_t i = 0; i < extra; ++i) k += "aZm_9\x7B\x60"[next() % 7];
        return k;
      }
      case 2: return std::string("\xFE\xFE\x80", 1 + next() % 3) + std::string(next() % 10, 'x');
      default: return std::string(next() % 8, "AaBb0"[next() % 5]);
    }
  }

  // A sound node of either kind in `page` (ps bytes exactly, free space
  // random), filled in search order; keys repeat with other addresses.
  void fill(std::vector<uint8_t>* page, int16_t ps, bool leaf) {
    fill_in_search_order(page, ps, leaf, 250, [this] { return random_key(); });
  }

  // Damage that leaves the layout sound: key bytes overwritten (a key may
  // then sort before its left neighbour), addresses changed, or the key
  // bytes of two slots of one length exchanged.
  void disorder(std::vector<uint8_t>* page) {
    uint8_t* n = page->data();
    const int count = node_count(n);
    if (count < 2) return;
    const int16_t slot = node_slot_size(n);
    for (int d = 1 + static_cast<int>(next() % 3); d > 0; --d) {
      uint8_t* s = n + BT_NODE_HEADER + (next() % static_cast<uint32_t>(count)) * slot;
      uint8_t* t = n + BT_NODE_HEADER + (next() % static_cast<uint32_t>(count)) * slot;
      const int off = le_get_i16(s);
      const int len = le_get_i16(s + 2);
      switch (next() % 3) {
        case 0:
          if (len > 0) n[off + static_cast<int>(next() % static_cast<uint32_t>(len))] ^= 0x21;
          break;
        case 1: le_put_i32(s + 4, static_cast<int32_t>(next() % 5) - 2); break;
        default:
          if (len == le_get_i16(t + 2)) {
            for (int b = 0; b < len; ++b) std::swap(n[off + b], n[le_get_i16(t) + b]);
          }
          break;
      }
    }
  }

  // A probe key near the node's keys (see probe_near).
  KeyEntry probe(const std::vector<uint8_t>& page, int16_t ps) {
    const uint8_t* n = page.data();
    return probe_near(n, node_count(n), ps, 2, 3, [this] { return random_key(); });
  }
};

TEST_F(SoundSearch, GivesEveryAnswerOfTheGeneralSearch) {
  const KeyComparator orders[] = {bt_default_compare, bt_test_raw_range, bt_test_bytewise};
  int found = 0;
  int equal_after = 0;
  int equal_before = 0;
  int disordered = 0;
  for (int round = 0; round < 3000; ++round) {
    const int16_t sizes[] = {40, 128, 512, 2048};
    const int16_t ps = sizes[next() % 4];
    tree_.page_size = ps;
    tree_.order = orders[round % 3];
    const bool leaf = next() % 4 != 0;
    std::vector<uint8_t> page;
    fill(&page, ps, leaf);
    if (next() % 3 == 0) {
      disorder(&page);
      ++disordered;
    }
    ASSERT_TRUE(bt_node_layout_sound(page.data(), ps)) << "round " << round;
    for (int p = 0; p < 30; ++p) {
      const KeyEntry e = probe(page, ps);
      BtSearchKey k;
      bt_prepare_search(&h_, &e, &k);
      int16_t want_pos = -9;
      bool want_equal = false;
      bool want_before = false;
      const int16_t want =
          bt_search_prepared(&h_, &k, page.data(), &want_pos, &want_equal, &want_before);
      int16_t pos = -9;
      bool equal = !want_equal;
      bool before = !want_before;
      ASSERT_EQ(bt_search_prepared<true>(&h_, &k, page.data(), &pos, &equal, &before), want)
          << "round " << round << " probe " << p;
      ASSERT_EQ(pos, want_pos) << "round " << round << " probe " << p;
      ASSERT_EQ(equal, want_equal) << "round " << round << " probe " << p;
      ASSERT_EQ(before, want_before) << "round " << round << " probe " << p;
      found += want == 0;
      equal_after += want != 0 && want_equal;
      equal_before += want_before;
    }
  }
  // Every answer was seen on both sides, on ordered and disordered nodes.
  EXPECT_GT(found, 1000);
  EXPECT_GT(equal_after, 1000);
  EXPECT_GT(equal_before, 1000);
  EXPECT_GT(disordered, 500);
}

// The search of a sound node without one of its slots (the at-once
// registration's search of a parent) against bt_search_without_slot: the
// same result, position and key_equal, and the same before_equal for an
// entry not found, on ordered and disordered nodes in every order, and no
// byte of the node changed.
TEST_F(SoundSearch, WithoutSlotGivesTheAnswersOfTheGeneralForm) {
  const KeyComparator orders[] = {bt_default_compare, bt_test_raw_range, bt_test_bytewise};
  int not_found = 0;
  int equal_after = 0;
  int equal_before = 0;
  for (int round = 0; round < 1500; ++round) {
    const int16_t sizes[] = {40, 128, 512, 2048};
    const int16_t ps = sizes[next() % 4];
    tree_.page_size = ps;
    tree_.order = orders[round % 3];
    std::vector<uint8_t> page;
    fill(&page, ps, next() % 4 == 0);
    if (next() % 3 == 0) disorder(&page);
    ASSERT_TRUE(bt_node_layout_sound(page.data(), ps)) << "round " << round;
    const int16_t count = node_count(page.data());
    if (count < 1) continue;
    const std::vector<uint8_t> bytes = page;
    for (int p = 0; p < 30; ++p) {
      const auto skip = static_cast<int16_t>(next() % static_cast<uint32_t>(count));
      const KeyEntry e = probe(page, ps);
      int16_t want_pos = -9;
      bool want_equal = false;
      bool want_before = false;
      const int16_t want =
          bt_search_without_slot(&h_, &e, page.data(), skip, &want_pos, &want_equal, &want_before);
      BtSearchKey k;
      bt_prepare_search(&h_, &e, &k);
      int16_t pos = -9;
      bool equal = !want_equal;
      bool before = !want_before;
      const std::string at = "round " + std::to_string(round) + " probe " + std::to_string(p);
      ASSERT_EQ(bt_search_prepared_without<true>(&h_, &k, page.data(), skip, &pos, &equal, &before),
                want)
          << at;
      ASSERT_EQ(pos, want_pos) << at;
      ASSERT_EQ(equal, want_equal) << at;
      if (want != 0) {
        ASSERT_EQ(before, want_before) << at;
      }
      ASSERT_EQ(page, bytes) << at;
      not_found += want != 0;
      equal_after += want != 0 && want_equal;
      equal_before += want != 0 && want_before;
    }
  }
  EXPECT_GT(not_found, 10000);
  EXPECT_GT(equal_after, 500);
  EXPECT_GT(equal_before, 500);
}

}  // namespace
