// The fit test of a separator at its search position in an internal node
// with the neighbours' equal-key tests answered by the node search
// (bt_entry_fits_known, as the registration's insertion takes it), held to
// the fit test that compares the keys itself (bt_fit_test), and the search
// of a key prepared once held to bt_search_node, on internal nodes with keys
// in order, out of order, and with a broken layout.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"
#include "engine/btree/insert_internal.h"
#include "engine/btree/node_search.h"

namespace {

int16_t bytewise(const uint8_t* a, int16_t la, const uint8_t* b, int16_t lb) {
  const int n = la < lb ? la : lb;
  const int c = n > 0 ? std::memcmp(a, b, static_cast<size_t>(n)) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  return la == lb ? 0 : (la < lb ? -1 : 1);
}

class InternalFit : public ::testing::Test {
 protected:
  // Keys over a few stems and a small alphabet with both letter cases, so
  // that equal keys, keys equal but for case and shared prefixes are common.
  std::string key() {
    static const char bytes[] = {'a', 'A', 'z', 'Z', '0', '\x00', '\xE9', '\xC9', '\xFF'};
    static const char* const stems[] = {"", "Sep", "sEP", "0000012345"};
    std::string k = stems[rng_() % 4];
    const size_t len = rng_() % 18;
    while (k.size() < len) k += bytes[rng_() % sizeof bytes];
    k.resize(len);
    return k;
  }

  KeyEntry entry(const std::string& k) {
    return KeyEntry{reinterpret_cast<const uint8_t*>(k.data()), static_cast<int16_t>(k.size()),
                    static_cast<int32_t>(rng_() % 5) - 2, 1, static_cast<int32_t>(rng_() % 900)};
  }

  // An internal node of page size ps, filled at search positions until a
  // separator does not fit, so that the room left is often tight.
  std::vector<uint8_t> internal_node(int16_t ps) {
    std::vector<uint8_t> page(static_cast<size_t>(ps));
    for (uint8_t& b : page) b = static_cast<uint8_t>(rng_());
    bt_init_internal(page.data(), 7, 0, 0, ps);
    node_set_count(page.data(), 0);
    for (int n = static_cast<int>(rng_() % 50); n > 0; --n) {
      const std::string k = key();
      const KeyEntry e = entry(k);
      int16_t pos = 0;
      if (bt_search_node(&h_, &e, page.data(), &pos) == 0) continue;
      const int16_t count = node_count(page.data());
      if (bt_entry_fits(&h_, &e, page.data(), pos, 0, static_cast<int16_t>(count - 1)) != 1) break;
      EXPECT_EQ(bt_node_insert(&h_, &e, page.data(), pos), 1);
    }
    return page;
  }

  // Keys out of order with the layout kept (two keys of one length trade
  // their bytes), or a field that breaks the layout.
  void damage(uint8_t* n, int16_t ps) {
    const int16_t count = node_count(n);
    if (count < 2) return;
    const auto pick = [&] { return static_cast<int16_t>(rng_() % count); };
    switch (rng_() % 3) {
      case 0: {
        const int16_t a = pick();
        const int16_t b = pick();
        const int16_t la = slot_key_length(n, a);
        if (la == slot_key_length(n, b) && slot_key_offset(n, a) != slot_key_offset(n, b)) {
          std::vector<uint8_t> t(n + slot_key_offset(n, a), n + slot_key_offset(n, a) + la);
          std::memmove(n + slot_key_offset(n, a), n + slot_key_offset(n, b),
                       static_cast<size_t>(la));
          std::memcpy(n + slot_key_offset(n, b), t.data(), static_cast<size_t>(la));
        }
        break;
      }
      case 1:
        le_put_i16(node_slot(n, pick()), static_cast<int16_t>(rng_() % (ps + 30)));
        break;
      default:
        le_put_i16(node_slot(n, pick()) + 2, static_cast<int16_t>(rng_() % 30));
        break;
    }
  }

  std::mt19937 rng_{20261224};
  TreeDescriptor tree_{};
  BTreeHandle h_{};
};

// At every position the search gives short of the leftmost child, in the
// default order and bytewise: the fit test with the search's answers gives
// bt_fit_test's result on every node whose layout is sound (the insertion
// checks that first), and the search of the key prepared once gives
// bt_search_node's result and position on every node.
TEST_F(InternalFit, SearchAnswersGiveTheComparingFitTest) {
  h_.tree = &tree_;
  int tight = 0;
  int shared = 0;
  int damaged_sound = 0;  // probes of damaged nodes whose layout stayed sound
  for (const KeyComparator order : {bt_default_compare, +bytewise}) {
    tree_.order = order;
    for (const int16_t ps : {96, 256, 512}) {
      tree_.page_size = ps;
      for (int round = 0; round < 500; ++round) {
        std::vector<uint8_t> page = internal_node(ps);
        uint8_t* const n = page.data();
        if (round % 3 != 0) damage(n, ps);
        const bool sound = bt_node_layout_sound(n, ps);
        const int16_t count = node_count(n);
        for (int probe = 0; probe < 10; ++probe) {
          std::string k = key();
          if (probe % 2 == 0 && count > 0 && sound) {  // a separator's key, its case flipped at times
            const int16_t s = static_cast<int16_t>(rng_() % count);
            k.assign(reinterpret_cast<const char*>(slot_key(n, s)),
                     static_cast<size_t>(slot_key_length(n, s)));
            if (probe % 4 == 0 && !k.empty()) k[0] = static_cast<char>(k[0] ^ 0x20);
          }
          const KeyEntry e = entry(k);
          BtSearchKey prepared;
          bt_prepare_search(&h_, &e, &prepared);
          int16_t pos = -9;
          bool at = false;
          bool before = false;
          const int16_t r = bt_search_prepared(&h_, &prepared, n, &pos, &at, &before);
          int16_t plain_pos = -9;
          ASSERT_EQ(bt_search_node(&h_, &e, n, &plain_pos), r);
          ASSERT_EQ(plain_pos, pos);
          if (r == 0 || !sound) continue;
          const int16_t want = bt_fit_test(&h_, &e, n, pos, 21);
          ASSERT_EQ(bt_entry_fits_known(&h_, &e, n, pos, count, at, before), want)
              << "page " << ps << " round " << round << " position " << pos;
          const int16_t free_room =
              static_cast<int16_t>(node_key_start(n) - BT_NODE_HEADER - count * BT_INTERNAL_SLOT);
          if (free_room >= BT_INTERNAL_SLOT && free_room < BT_INTERNAL_SLOT + e.key_length) {
            ++tight;
            if (at || before) ++shared;
          }
          if (round % 3 != 0) ++damaged_sound;
        }
      }
    }
  }
  EXPECT_GT(tight, 1500);
  EXPECT_GT(shared, 300);
  EXPECT_GT(damaged_sound, 3000);
}

}  // namespace
