// The leaf operations of the insertion step and the shifts for a leaf known
// sound (bt_sound_leaf_insert_if_fits, bt_sound_leaf_insert_known,
// bt_sound_leaf_drop_then_insert) against the general forms, which test
// every bound themselves: on leaves whose layout is sound, keys in order and
// out of order (a damaged file may hold them so under a sound layout), in
// every order the layer computes inline and one called through the tree's
// pointer, result, error and every byte of the page must be the same. Then
// the equal-key test of the default order for keys of 8 to 16 bytes, which
// takes both of its words at once, against the folded bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"
#include "engine/btree/node_search.h"
#include "engine/btree/sound_leaf.h"
#include "platform/le.h"
#include "tests/support/node_orders.h"

namespace {

class SoundLeaf : public NodeOrderTest {
 protected:
  SoundLeaf() : NodeOrderTest(1224) {}

  // Keys as the catalogs give them: ten decimal digits of nearby counters
  // (their first words tie), names in both letter cases with the bytes
  // around the letters, raw keys, short keys, and now and then an empty one.
  std::string random_key() {
    switch (next() % 5) {
      case 0:
      case 1: {
        char text[16];
        std::snprintf(text, sizeof text, "%010u", 4000000000u + next() % 5000);
        return std::string(text).substr(0, next() % 8 == 0 ? 4 + next() % 6 : 10);
      }
      case 2: {
        std::string k = next() % 2 ? "Report" : "rEPORT";
        const uint32_t extra = next() % 14;
        for (uint32_t i = 0; i < extra; ++i) k += "aQz@`[{9\x80"[next() % 9];
        return k;
      }
      case 3: return std::string("\xFE\xFF\x81", 1 + next() % 3) + std::string(next() % 12, 'r');
      default: return std::string(next() % 9, "xX0"[next() % 3]);
    }
  }

  // A sound leaf of ps bytes (free space random) filled in search order up
  // to a random fullness; keys repeat with other addresses and share bytes.
  void fill(std::vector<uint8_t>* page, int16_t ps) {
    page->assign(static_cast<size_t>(ps), 0);
    for (uint8_t& b : *page) b = static_cast<uint8_t>(next());
    bt_init_leaf(page->data(), 0, 0, ps);
    std::vector<std::string> used;
    const int tries = static_cast<int>(next() % 200);
    for (int n = 0; n < tries; ++n) {
      const std::string key = !used.empty() && next() % 4 == 0 ? used[next() % used.size()]
                                                               : random_key();
      const KeyEntry e = entry(key, static_cast<int32_t>(next() % 5) - 2);
      if (put_in_search_order(e, page->data())) used.push_back(key);
    }
    // Room of every size: a full leaf gives some entries back.
    for (int gone = static_cast<int>(next() % 4); gone > 0 && node_count(page->data()) > 0;
         --gone) {
      bt_node_remove(page->data(), static_cast<int16_t>(next() % node_count(page->data())));
    }
  }

  // Keys out of order under a sound layout: bytes of a key changed, or the
  // key bytes of two slots of one length exchanged.
  void disorder(std::vector<uint8_t>* page) {
    uint8_t* n = page->data();
    const int count = node_count(n);
    if (count < 2) return;
    for (int d = 1 + static_cast<int>(next() % 3); d > 0; --d) {
      uint8_t* s = n + BT_NODE_HEADER + (next() % static_cast<uint32_t>(count)) * BT_LEAF_SLOT;
      uint8_t* t = n + BT_NODE_HEADER + (next() % static_cast<uint32_t>(count)) * BT_LEAF_SLOT;
      const int off = le_get_i16(s);
      const int len = le_get_i16(s + 2);
      if (next() % 2 == 0) {
        if (len > 0) n[off + static_cast<int>(next() % static_cast<uint32_t>(len))] ^= 0x21;
      } else if (len == le_get_i16(t + 2) && le_get_i16(t) != off) {
        for (int b = 0; b < len; ++b) std::swap(n[off + b], n[le_get_i16(t) + b]);
      }
    }
  }

  // A leaf for one case: page size, order and fill drawn, sometimes
  // disordered; always sound.
  std::vector<uint8_t> leaf(int round) {
    const int16_t sizes[] = {40, 64, 128, 512, 2048};
    const KeyComparator orders[] = {bt_default_compare, bt_test_raw_range, bt_test_bytewise};
    tree_.page_size = sizes[next() % 5];
    tree_.order = orders[round % 3];
    std::vector<uint8_t> page;
    fill(&page, tree_.page_size);
    if (next() % 3 == 0) disorder(&page);
    EXPECT_TRUE(bt_node_layout_sound(page.data(), tree_.page_size)) << "round " << round;
    return page;
  }

  // With `in_page` (and a leaf that has entries), e takes the key of one of
  // the leaf's slots, to be read in place: that key's offset, else -1.
  int in_page_key(const std::vector<uint8_t>& page, bool in_page, KeyEntry* e) {
    const int16_t count = node_count(page.data());
    if (!in_page || count <= 0) return -1;
    const int16_t j = static_cast<int16_t>(next() % static_cast<uint32_t>(count));
    e->key_length = slot_key_length(page.data(), j);
    return slot_key_offset(page.data(), j);
  }

  // Runs the general form and the sound one, each on its own copy of `page`
  // (e's key read in place in that copy when in_off >= 0), and holds the
  // sound one to the general one: result, error and every byte. The general
  // result and bytes through *want and *after.
  template <typename General, typename Sound>
  void expect_same(const std::vector<uint8_t>& page, KeyEntry e, int in_off, General general,
                   Sound sound, int16_t* want, std::vector<uint8_t>* after,
                   const std::string& where) {
    std::vector<uint8_t> g = page;
    std::vector<uint8_t> s = page;
    if (in_off >= 0) e.key = g.data() + in_off;
    bt_fail(0, 0);
    *want = general(&e, g.data());
    const int16_t want_error = bt_error;
    const int16_t want_class = bt_error_class;
    if (in_off >= 0) e.key = s.data() + in_off;
    bt_fail(0, 0);
    ASSERT_EQ(sound(&e, s.data()), *want) << where;
    ASSERT_EQ(bt_error, want_error) << where;
    ASSERT_EQ(bt_error_class, want_class) << where;
    ASSERT_EQ(s, g) << where;
    *after = std::move(g);
  }
};

// Every position from -1 to count + 1, keys of the leaf (other addresses,
// letter case turned, cut or lengthened), fresh keys, negative and huge
// lengths, and keys lying in the leaf itself (a unit's key where a damaged
// level chain names the leaf its own neighbour): the same result, error and
// bytes as bt_leaf_insert_if_fits, whether e shares a neighbour's bytes, has
// bytes of its own, or is left out for want of room.
TEST_F(SoundLeaf, InsertIfFitsMatchesTheGeneralForm) {
  int shared = 0;
  int own = 0;
  int left_out = 0;
  int tight = 0;
  int front = 0;
  int inside = 0;
  for (int round = 0; round < 2500; ++round) {
    const std::vector<uint8_t> page = leaf(round);
    const int16_t ps = tree_.page_size;
    const int16_t count = node_count(page.data());
    for (int p = 0; p < 24; ++p) {
      KeyEntry e = probe_near(page.data(), count, ps, 3, 3, [this] { return random_key(); });
      if (p % 11 == 10) e.key_length = static_cast<int16_t>(INT16_MAX - next() % 12);
      // The front (the right shift's units), the search position (next to
      // the equal keys), or anywhere.
      int16_t pos = p % 4 == 0 ? 0 : static_cast<int16_t>(next() % (count + 3)) - 1;
      if (p % 4 == 1) bt_search_node(&h_, &e, page.data(), &pos);
      // A key inside the page: each copy reads its own bytes.
      const int in_off = in_page_key(page, p % 7 == 6, &e);
      int16_t want = 0;
      std::vector<uint8_t> general;
      ASSERT_NO_FATAL_FAILURE(expect_same(
          page, e, in_off,
          [&](const KeyEntry* k, uint8_t* n) { return bt_leaf_insert_if_fits(&h_, k, n, pos); },
          [&](const KeyEntry* k, uint8_t* n) {
            return bt_sound_leaf_insert_if_fits(&h_, k, n, pos);
          },
          &want, &general,
          "round " + std::to_string(round) + " probe " + std::to_string(p) + " position " +
              std::to_string(pos)));
      const int32_t room = node_key_start(page.data()) - BT_NODE_HEADER - count * BT_LEAF_SLOT;
      if (want == 1 && node_key_start(general.data()) == node_key_start(page.data())) ++shared;
      if (want == 1 && node_key_start(general.data()) != node_key_start(page.data())) ++own;
      left_out += want == 0;
      tight += count > 0 && room >= BT_LEAF_SLOT && room < BT_LEAF_SLOT + e.key_length;
      front += want == 1 && pos == 0 && count > 0;
      inside += in_off >= 0 && want == 1;
    }
  }
  EXPECT_GT(shared, 2000);
  EXPECT_GT(own, 8000);
  EXPECT_GT(left_out, 5000);
  EXPECT_GT(tight, 2500);
  EXPECT_GT(front, 3000);
  EXPECT_GT(inside, 1000);
}

// The insertion step's form that takes the search's answers: at the search
// position with its answers, and anywhere with answers drawn at random
// (both forms take them as given), keys of the leaf, fresh ones, negative
// lengths and keys in the leaf itself: the same result, error and bytes as
// bt_leaf_insert_known, including the refusal when e does not fit.
TEST_F(SoundLeaf, InsertKnownMatchesTheGeneralForm) {
  int shared = 0;
  int own = 0;
  int refused = 0;
  for (int round = 0; round < 2500; ++round) {
    const std::vector<uint8_t> page = leaf(round);
    const int16_t ps = tree_.page_size;
    const int16_t count = node_count(page.data());
    for (int p = 0; p < 16; ++p) {
      KeyEntry e = probe_near(page.data(), count, ps, 3, 3, [this] { return random_key(); });
      int16_t pos = static_cast<int16_t>(next() % (count + 3)) - 1;
      bool at = next() % 2 == 0;
      bool before = next() % 2 == 0;
      if (p % 2 == 0) {
        BtSearchKey k;
        bt_prepare_search(&h_, &e, &k);
        if (bt_search_prepared<true>(&h_, &k, page.data(), &pos, &at, &before) == 0) continue;
      }
      const int in_off = in_page_key(page, p % 5 == 4, &e);
      int16_t want = 0;
      std::vector<uint8_t> general;
      ASSERT_NO_FATAL_FAILURE(expect_same(
          page, e, in_off,
          [&](const KeyEntry* k, uint8_t* n) {
            return bt_leaf_insert_known(&h_, k, n, pos, at, before);
          },
          [&](const KeyEntry* k, uint8_t* n) {
            return bt_sound_leaf_insert_known(&h_, k, n, pos, at, before);
          },
          &want, &general,
          "round " + std::to_string(round) + " probe " + std::to_string(p) + " position " +
              std::to_string(pos)));
      if (want != 1) {
        ++refused;
      } else if (node_key_start(general.data()) == node_key_start(page.data())) {
        ++shared;
      } else {
        ++own;
      }
    }
  }
  EXPECT_GT(shared, 2000);
  EXPECT_GT(own, 8000);
  EXPECT_GT(refused, 2000);
}

// Each entry dropped (the shifts drop the first or the last), e at every
// position of what is left, with the keys compared and with the answers of
// the search the shifts pass along: the same decision and bytes as
// bt_node_drop_then_insert, and those of the removal and insertion done
// one after the other.
TEST_F(SoundLeaf, DropThenInsertMatchesTheGeneralForm) {
  int done = 0;
  int refused = 0;
  for (int round = 0; round < 2500; ++round) {
    const std::vector<uint8_t> page = leaf(round);
    const int16_t ps = tree_.page_size;
    const int16_t count = node_count(page.data());
    if (count < 1) continue;
    for (int p = 0; p < 16; ++p) {
      KeyEntry e = probe_near(page.data(), count, ps, 3, 3, [this] { return random_key(); });
      const int16_t r = p % 3 == 0   ? 0
                        : p % 3 == 1 ? static_cast<int16_t>(count - 1)
                                     : static_cast<int16_t>(next() % count);
      std::vector<uint8_t> removed = page;
      bt_node_remove(removed.data(), r);
      int16_t q = static_cast<int16_t>(next() % (count + 1)) - 1;
      bool after = next() % 2 == 0;
      bool before = next() % 2 == 0;
      if (p % 2 == 0) {  // at the search position, with the search's answers
        BtSearchKey k;
        bt_prepare_search(&h_, &e, &k);
        if (bt_search_prepared(&h_, &k, removed.data(), &q, &after, &before) == 0) continue;
      }
      e.equal_after = after ? 1 : 0;
      e.equal_before = before ? 1 : 0;
      for (const bool known : {false, true}) {
        std::vector<uint8_t> general = page;
        std::vector<uint8_t> sound = page;
        const bool want = bt_node_drop_then_insert(&h_, &e, general.data(), r, q, known);
        ASSERT_EQ(bt_sound_leaf_drop_then_insert(&h_, &e, sound.data(), r, q, known), want)
            << "round " << round << " probe " << p << " entry " << r << " position " << q;
        ASSERT_EQ(sound, general) << "round " << round << " probe " << p;
        if (!want) {
          ++refused;
          continue;
        }
        if (p % 2 == 0) {
          std::vector<uint8_t> stepwise = removed;
          ASSERT_EQ(bt_node_insert(&h_, &e, stepwise.data(), q), 1);
          ASSERT_EQ(sound, stepwise) << "round " << round << " probe " << p;
        }
        ++done;
      }
    }
  }
  EXPECT_GT(done, 6000);
  EXPECT_GT(refused, 15000);
}

// The default order's equal-key test for keys of 8 to 16 bytes, whose two
// words overlap below 16: one or two bytes changed at every place, by the
// letter-case bit (a letter, or a byte beside the letters such as '@' and
// '`'), by another bit, or both, against the keys' bytes with a-z taken as
// A-Z.
TEST(DefaultEqual, KeysOfOneOrTwoWordsAgainstTheFoldedBytes) {
  const auto folded = [](const std::string& k) {
    std::string f = k;
    for (char& c : f) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
    }
    return f;
  };
  const char bases[] = {'a', 'A', 'z', 'Z', '@', '`', '[', '{', '0', '\x80', '\xC1', '\xE1'};
  const uint8_t flips[] = {0x20, 0x01, 0x21, 0x40};
  int equal = 0;
  int differ = 0;
  for (size_t len = 8; len <= 16; ++len) {
    for (const char base : bases) {
      const std::string a(len, base);
      for (size_t place = 0; place < len; ++place) {
        for (const uint8_t flip : flips) {
          for (size_t second = 0; second <= len; ++second) {  // len: no second change
            std::string b = a;
            b[place] = static_cast<char>(b[place] ^ flip);
            if (second < len) b[second] = static_cast<char>(b[second] ^ 0x20);
            const bool want = folded(a) == folded(b);
            const auto* pa = reinterpret_cast<const uint8_t*>(a.data());
            const auto* pb = reinterpret_cast<const uint8_t*>(b.data());
            const int16_t l = static_cast<int16_t>(len);
            ASSERT_EQ(bt_default_equal(pa, l, pb, l), want)
                << "length " << len << " base " << int(base) << " place " << place << " flip "
                << int(flip) << " second " << second;
            ASSERT_EQ(bt_default_equal(pb, l, pa, l), want);
            ASSERT_EQ(bt_default_order(pa, l, pb, l) == 0, want);
            want ? ++equal : ++differ;
          }
        }
      }
    }
  }
  EXPECT_GT(equal, 5000);
  EXPECT_GT(differ, 5000);
}

}  // namespace
