#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"
#include "engine/btree/insert_internal.h"
#include "engine/btree/node_search.h"
#include "platform/dosfs.h"
#include "tests/support/btree_builder.h"
#include "tests/support/node_orders.h"

namespace {

constexpr int16_t kPage = 128;

// A node in a plain buffer with a handle whose descriptor only gives the page
// size and comparator: everything the in-memory node operations use.
class MemNode : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.page_size = kPage;
    h_.tree = &tree_;
    h_.compare = bt_default_compare;
    tree_.order = bt_default_compare;
    buf_.assign(kPage, 0xAA);  // free space carries no meaning
    bt_init_leaf(node(), 0, 0, kPage);
  }
  uint8_t* node() { return buf_.data(); }
  void make_internal(int32_t leftmost) { bt_init_internal(node(), leftmost, 0, 0, kPage); }

  int16_t insert(const std::string& key, int32_t address, int16_t pos, int32_t child = 0,
                 int16_t dups = 1) {
    KeyEntry e = entry(key, address, child, dups);
    return bt_node_insert(&h_, &e, node(), pos);
  }
  // Insert at the position the search gives.
  void put(const std::string& key, int32_t address, int32_t child = 0) {
    int16_t pos = 0;
    KeyEntry e = entry(key, address, child, 1);
    ASSERT_NE(bt_search_node(&h_, &e, node(), &pos), 0);
    ASSERT_EQ(bt_node_insert(&h_, &e, node(), pos), 1);
  }
  KeyEntry entry(const std::string& key, int32_t address, int32_t child = 0, int16_t dups = 1) {
    keys_.push_back(key);
    const std::string& k = keys_.back();
    return KeyEntry{reinterpret_cast<const uint8_t*>(k.data()), static_cast<int16_t>(k.size()),
                    address, dups, child};
  }
  std::string key_at(int16_t i) {
    return std::string(reinterpret_cast<const char*>(slot_key(node(), i)),
                       static_cast<size_t>(slot_key_length(node(), i)));
  }
  std::vector<std::string> keys() {
    std::vector<std::string> out;
    for (int16_t i = 0; i < node_count(node()); ++i) out.push_back(key_at(i));
    return out;
  }
  // The packed layout: slot 0's key at the key-area start, each next key
  // right behind the previous one unless it shares its bytes, the last one
  // ending at the page end.
  void expect_packed() {
    const uint8_t* n = node();
    int16_t c = node_count(n);
    if (c <= 0) {
      EXPECT_EQ(node_key_start(n), kPage);
      return;
    }
    EXPECT_EQ(slot_key_offset(n, 0), node_key_start(n));
    for (int16_t i = 1; i < c; ++i) {
      int16_t prev_end = static_cast<int16_t>(slot_key_offset(n, i - 1) + slot_key_length(n, i - 1));
      if (slot_key_offset(n, i) != slot_key_offset(n, i - 1)) {
        EXPECT_EQ(slot_key_offset(n, i), prev_end) << "slot " << i;
      }
    }
    EXPECT_EQ(slot_key_offset(n, c - 1) + slot_key_length(n, c - 1), kPage);
  }

  TreeDescriptor tree_{};
  BTreeHandle h_{};
  std::vector<uint8_t> buf_;
  std::deque<std::string> keys_;
};

TEST_F(MemNode, SearchResultsAndPositions) {
  int16_t pos = 99;
  KeyEntry e = entry("M", 1);
  EXPECT_EQ(bt_search_node(&h_, &e, node(), &pos), 1);  // empty node
  EXPECT_EQ(pos, 0);

  put("B", 1);
  put("D", 1);
  put("D", 5);
  put("F", 1);
  struct Case {
    std::string key;
    int32_t address;
    int16_t result;
    int16_t pos;
  } cases[] = {
      {"A", 0, -1, 0}, {"B", 1, 0, 0}, {"C", 0, -1, 1}, {"d", 0, -1, 1},  // first of the run
      {"D", 1, 0, 1},  {"D", 3, -1, 2}, {"D", 5, 0, 2},  {"D", 6, -1, 3},
      {"F", 1, 0, 3},  {"F", 2, 1, 4},  {"Z", 0, 1, 4},
  };
  for (const Case& c : cases) {
    KeyEntry s = entry(c.key, c.address);
    EXPECT_EQ(bt_search_node(&h_, &s, node(), &pos), c.result) << c.key << "/" << c.address;
    EXPECT_EQ(pos, c.pos) << c.key << "/" << c.address;
  }
}

// The node search against a plain lower bound over (key, address) in the
// same order, for keys around the eight bytes the default order takes at a
// time: long equal beginnings, differences only in letter case, keys that
// end inside or just after the first word. Run in the default order (its
// comparison inline) and in a byte order given as a comparator.
TEST_F(MemNode, SearchAgreesWithALowerBoundInTheFileOrder) {
  std::vector<uint8_t> big(2048, 0);
  tree_.page_size = 2048;
  auto byte_order = [](const uint8_t* a, int16_t la, const uint8_t* b, int16_t lb) -> int16_t {
    const int n = la < lb ? la : lb;
    const int c = n > 0 ? std::memcmp(a, b, static_cast<size_t>(n)) : 0;
    if (c != 0) return c < 0 ? -1 : 1;
    return la == lb ? 0 : (la < lb ? -1 : 1);
  };
  const KeyComparator orders[] = {bt_default_compare, +byte_order};
  const char* parts[] = {"AB", "ab", "aB", "ABCDEFGH", "abcdefgh", "z", "Z", "{", "`", "0"};
  uint32_t seed = 11;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8) % 1000; };
  auto random_key = [&] {
    std::string k;
    const uint32_t pieces = next() % 5;
    for (uint32_t p = 0; p < pieces; ++p) k += parts[next() % 10];
    return k;
  };
  for (KeyComparator order : orders) {
    tree_.order = order;
    for (int round = 0; round < 40; ++round) {
      bt_init_leaf(big.data(), 0, 0, 2048);
      std::vector<std::pair<std::string, int32_t>> stored;
      auto less = [order](const std::pair<std::string, int32_t>& x,
                          const std::pair<std::string, int32_t>& y) {
        const int16_t r = order(reinterpret_cast<const uint8_t*>(x.first.data()),
                                static_cast<int16_t>(x.first.size()),
                                reinterpret_cast<const uint8_t*>(y.first.data()),
                                static_cast<int16_t>(y.first.size()));
        return r != 0 ? r < 0 : x.second < y.second;
      };
      for (int n = 0; n < 40; ++n) {
        std::pair<std::string, int32_t> item{random_key(), static_cast<int32_t>(next() % 7)};
        KeyEntry e = entry(item.first, item.second);
        int16_t pos = 0;
        if (bt_search_node(&h_, &e, big.data(), &pos) == 0) continue;
        if (bt_entry_fits(&h_, &e, big.data(), pos, 0,
                          static_cast<int16_t>(node_count(big.data()) - 1)) != 1) {
          break;
        }
        ASSERT_EQ(bt_node_insert(&h_, &e, big.data(), pos), 1);
        stored.insert(stored.begin() + pos, item);
      }
      ASSERT_GT(stored.size(), 20u);
      ASSERT_TRUE(std::is_sorted(stored.begin(), stored.end(), less));
      for (int probe = 0; probe < 60; ++probe) {
        const std::pair<std::string, int32_t> item{random_key(), static_cast<int32_t>(next() % 7)};
        KeyEntry e = entry(item.first, item.second);
        int16_t pos = -5;
        const int16_t r = bt_search_node(&h_, &e, big.data(), &pos);
        const auto at = std::lower_bound(stored.begin(), stored.end(), item, less);
        const bool equal = at != stored.end() && !less(item, *at);
        EXPECT_EQ(pos, at - stored.begin()) << item.first << "/" << item.second;
        EXPECT_EQ(r, equal ? 0 : (at == stored.end() ? 1 : -1)) << item.first;
      }
    }
  }
}

// Random nodes for the in-place forms of the insertion: keys of letters in
// both cases, bytes from 0x80, the 0x60 and 0x7B edges of the letters,
// lengths 0..20 and shared prefixes, with repeated keys that share bytes.
class RandomNodes : public MemNode {
 protected:
  uint32_t next() { return seed_ = seed_ * 1103515245u + 12345u, (seed_ >> 8) & 0xFFFFu; }
  std::string random_key() {
    static const char* const prefixes[] = {"", "", "SHARED", "shared", "Shared-9"};
    static const uint8_t bytes[] = {'a', 'A', 'z', 'Z', 'm', 'M', 0x60, 0x7B, 0x40, 0x5B,
                                    0x80, 0xE4, 0xC4, 0xFF, '0', '9', ' ', 0x00};
    if (!recent_.empty() && next() % 5 == 0) return recent_[next() % recent_.size()];
    std::string k = prefixes[next() % 5];
    const uint32_t len = next() % 21;
    while (k.size() < len) k += static_cast<char>(bytes[next() % sizeof bytes]);
    k.resize(std::min<size_t>(k.size(), 20));
    recent_.push_back(k);
    if (recent_.size() > 8) recent_.erase(recent_.begin());
    return k;
  }
  // A sound node of page size ps in `page` (free space random), filled in
  // search order until it is nearly full.
  void fill(std::vector<uint8_t>* page, int16_t ps, bool leaf, KeyComparator order) {
    tree_.page_size = ps;
    tree_.order = order;
    bt_test_empty_node(page, ps, leaf, [this] { return next(); });
    for (int n = 0; n < 200; ++n) {
      KeyEntry e = entry(random_key(), static_cast<int32_t>(next() % 5) - 2,
                         static_cast<int32_t>(next()), 1);
      int16_t pos = 0;
      if (bt_search_node(&h_, &e, page->data(), &pos) == 0) continue;
      if (bt_entry_fits(&h_, &e, page->data(), pos, 0,
                        static_cast<int16_t>(node_count(page->data()) - 1)) != 1) {
        if (next() % 4 == 0) break;
        continue;
      }
      ASSERT_EQ(bt_node_insert(&h_, &e, page->data(), pos), 1);
    }
    ASSERT_TRUE(bt_node_layout_sound(page->data(), ps));
  }
  // Puts node n out of order: the key bytes and addresses of a few pairs of
  // slots of one key length trade places; the layout stays packed.
  void disorder(uint8_t* n) {
    const int16_t count = node_count(n);
    for (int swaps = 0; swaps < 4; ++swaps) {
      const int16_t a = static_cast<int16_t>(next() % count);
      const int16_t b = static_cast<int16_t>(next() % count);
      const int16_t la = slot_key_length(n, a);
      if (la != slot_key_length(n, b) || slots_share_bytes(n, a, b)) continue;
      std::string ka(reinterpret_cast<const char*>(slot_key(n, a)), static_cast<size_t>(la));
      std::memmove(n + slot_key_offset(n, a), slot_key(n, b), static_cast<size_t>(la));
      std::memcpy(n + slot_key_offset(n, b), ka.data(), static_cast<size_t>(la));
      const int32_t addr = slot_address(n, a);
      le_put_i32(node_slot(n, a) + 4, slot_address(n, b));
      le_put_i32(node_slot(n, b) + 4, addr);
    }
  }
  // A search key for probe number `probe` in node n: every other one a key
  // of the node, every fourth one that key with its letters' case flipped;
  // the others random.
  std::string probe_key(const uint8_t* n, int probe) {
    std::string key = random_key();
    if (probe % 2 == 0) {
      const int16_t j = static_cast<int16_t>(next() % node_count(n));
      key.assign(reinterpret_cast<const char*>(slot_key(n, j)),
                 static_cast<size_t>(slot_key_length(n, j)));
      if (probe % 4 == 0) {
        for (char& c : key) {
          if (std::isalpha(static_cast<unsigned char>(c))) c = static_cast<char>(c ^ 0x20);
        }
      }
    }
    return key;
  }
  uint32_t seed_ = 7;
  std::vector<std::string> recent_;
};

// bt_node_replace_slot leaves the bytes that removing the slot and
// inserting the new entry at the same position leave, free space included,
// wherever its requirements hold.
TEST_F(RandomNodes, ReplaceSlotLeavesTheBytesOfRemoveThenInsert) {
  int replaced = 0;
  for (const int16_t ps : {128, 512}) {
    for (const bool leaf : {true, false}) {
      for (int round = 0; round < 150; ++round) {
        std::vector<uint8_t> page;
        fill(&page, ps, leaf, bt_default_compare);
        const uint8_t* n = page.data();
        const int16_t count = node_count(n);
        const int16_t slot = node_slot_size(n);
        for (int16_t k = 0; k < count; ++k) {
          const int16_t len = slot_key_length(n, k);
          if (len <= 0 || (k > 0 && slots_share_bytes(n, k - 1, k)) ||
              (k + 1 < count && slots_share_bytes(n, k, k + 1))) {
            continue;
          }
          KeyEntry e = entry(random_key(), static_cast<int32_t>(next()), static_cast<int32_t>(next()));
          if ((k > 0 && bt_equal_key(&h_, &e, n, static_cast<int16_t>(k - 1))) ||
              (k + 1 < count && bt_equal_key(&h_, &e, n, static_cast<int16_t>(k + 1))) ||
              BT_NODE_HEADER + count * slot > node_key_start(n) + len - e.key_length) {
            continue;
          }
          std::vector<uint8_t> removed = page;
          bt_node_remove(removed.data(), k);
          ASSERT_EQ(bt_node_insert(&h_, &e, removed.data(), k), 1);
          std::vector<uint8_t> in_place = page;
          bt_node_replace_slot(in_place.data(), k, &e);
          ASSERT_EQ(in_place, removed) << "page " << ps << " leaf " << leaf << " slot " << k;
          ++replaced;
        }
      }
    }
  }
  EXPECT_GT(replaced, 2000);
}

// bt_node_drop_then_insert leaves the bytes that removing one entry of a
// leaf and then inserting the new one leave, free space included, for the
// first, the last and any other entry, and leaves the leaf alone where it
// does not apply.
TEST_F(RandomNodes, DropThenInsertLeavesTheBytesOfRemoveThenInsert) {
  int done = 0;
  int declined = 0;
  for (const int16_t ps : {128, 512}) {
    for (int round = 0; round < 300; ++round) {
      std::vector<uint8_t> page;
      fill(&page, ps, true, bt_default_compare);
      const int16_t count = node_count(page.data());
      if (count < 1) continue;
      for (int attempt = 0; attempt < 9; ++attempt) {
        const int16_t r = attempt % 3 == 0   ? 0
                          : attempt % 3 == 1 ? static_cast<int16_t>(count - 1)
                                             : static_cast<int16_t>(next() % count);
        KeyEntry e = entry(random_key(), static_cast<int32_t>(next() % 5) - 2);
        std::vector<uint8_t> removed = page;
        bt_node_remove(removed.data(), r);
        int16_t q = 0;
        if (bt_search_node(&h_, &e, removed.data(), &q) == 0) continue;
        std::vector<uint8_t> fused = page;
        if (!bt_node_drop_then_insert(&h_, &e, fused.data(), r, q)) {
          ASSERT_EQ(fused, page);
          ++declined;
          continue;
        }
        ASSERT_EQ(bt_entry_fits(&h_, &e, removed.data(), q, 0,
                                static_cast<int16_t>(node_count(removed.data()) - 1)),
                  1);
        ASSERT_EQ(bt_node_insert(&h_, &e, removed.data(), q), 1);
        ASSERT_EQ(fused, removed) << "page " << ps << " entry " << r << " position " << q;
        ++done;
      }
    }
  }
  EXPECT_GT(done, 1000);
  EXPECT_GT(declined, 50);
}

// bt_search_without_slot answers as bt_search_node does once the slot is
// removed, and leaves the node's bytes as they were, for keys in order and
// for keys out of order (a damaged node whose layout is still sound), in the
// default order and bytewise.
TEST_F(RandomNodes, SearchWithoutSlotAgreesWithSearchAfterRemoval) {
  auto byte_order = [](const uint8_t* a, int16_t la, const uint8_t* b, int16_t lb) -> int16_t {
    const int m = la < lb ? la : lb;
    const int c = m > 0 ? std::memcmp(a, b, static_cast<size_t>(m)) : 0;
    if (c != 0) return c < 0 ? -1 : 1;
    return la == lb ? 0 : (la < lb ? -1 : 1);
  };
  for (const KeyComparator order : {bt_default_compare, +byte_order}) {
    for (int round = 0; round < 120; ++round) {
      std::vector<uint8_t> page;
      fill(&page, 512, round % 2 == 0, order);
      uint8_t* n = page.data();
      const int16_t count = node_count(n);
      if (round % 3 == 2) disorder(n);  // out of order, layout still packed
      for (int16_t k = 0; k < count; ++k) {
        std::vector<uint8_t> removed = page;
        bt_node_remove(removed.data(), k);
        for (int probe = 0; probe < 12; ++probe) {
          KeyEntry e = entry(random_key(), static_cast<int32_t>(next() % 5) - 2);
          if (probe % 4 == 0) {  // an entry of the node itself
            const int16_t j = static_cast<int16_t>(next() % count);
            e = entry(std::string(reinterpret_cast<const char*>(slot_key(n, j)),
                                  static_cast<size_t>(slot_key_length(n, j))),
                      slot_address(n, j));
          }
          int16_t expected_pos = -9;
          int16_t pos = -9;
          const int16_t expected = bt_search_node(&h_, &e, removed.data(), &expected_pos);
          const std::vector<uint8_t> before = page;
          ASSERT_EQ(bt_search_without_slot(&h_, &e, n, k, &pos), expected) << round << "/" << k;
          ASSERT_EQ(pos, expected_pos) << round << "/" << k;
          ASSERT_EQ(page, before);
        }
      }
    }
  }
}

TEST_F(MemNode, InsertKeepsKeysPackedInSlotOrder) {
  for (const char* k : {"MM", "A", "ZZZZ", "QQQ", "C", "B"}) put(k, 1);
  EXPECT_EQ(keys(), (std::vector<std::string>{"A", "B", "C", "MM", "QQQ", "ZZZZ"}));
  expect_packed();
  EXPECT_EQ(node_key_start(node()), kPage - 12);
  EXPECT_EQ(bt_node_used(&h_, node()), 16 + 6 * 8 + 12);
  EXPECT_EQ(bt_node_free(&h_, node()), kPage - (16 + 6 * 8 + 12));
}

TEST_F(MemNode, EqualKeysShareBytes) {
  put("ABC", 4);
  const int16_t start = node_key_start(node());
  put("abc", 9);  // after ABC/4, equal key: shares
  put("Abc", 1);  // before ABC/4, equal key: shares with the slot at its position
  EXPECT_EQ(node_key_start(node()), start);
  ASSERT_EQ(node_count(node()), 3);
  EXPECT_EQ(slot_address(node(), 0), 1);
  EXPECT_EQ(slot_address(node(), 2), 9);
  for (int16_t i = 0; i < 3; ++i) {
    EXPECT_EQ(slot_key_offset(node(), i), start);
    EXPECT_EQ(key_at(i), "ABC");  // the shared bytes are the first stored key's
  }
  // Used bytes count the shared key once.
  EXPECT_EQ(bt_used_range(node(), 0, 2), 3 + 3 * 8);
  EXPECT_EQ(bt_used_range(node(), -5, 0), 3 + 8);
  EXPECT_EQ(bt_used_range(node(), 2, 1), 0);
}

TEST_F(MemNode, RemovingSharedKeys) {
  put("AA", 1);
  put("KEY", 1);
  put("KEY", 2);
  put("ZZ", 1);
  std::vector<uint8_t> before = buf_;
  const int16_t start = node_key_start(node());

  bt_node_remove(node(), 2);  // one of two sharing slots: key bytes stay
  EXPECT_EQ(node_key_start(node()), start);
  EXPECT_EQ(std::memcmp(node() + start, before.data() + start, kPage - start), 0);
  EXPECT_EQ(keys(), (std::vector<std::string>{"AA", "KEY", "ZZ"}));
  // The vacated slot at the end is zeroed.
  for (int i = 16 + 3 * 8; i < 16 + 4 * 8; ++i) EXPECT_EQ(node()[i], 0) << i;

  bt_node_remove(node(), 1);  // the last one: bytes go, AA moves up
  EXPECT_EQ(node_key_start(node()), start + 3);
  EXPECT_EQ(keys(), (std::vector<std::string>{"AA", "ZZ"}));
  for (int i = start; i < start + 3; ++i) EXPECT_EQ(node()[i], 0) << i;
  expect_packed();

  bt_node_remove(node(), 1);
  bt_node_remove(node(), 0);
  EXPECT_EQ(node_count(node()), 0);
  EXPECT_EQ(node_key_start(node()), kPage);
  bt_node_remove(node(), 0);  // nothing to remove
  EXPECT_EQ(node_count(node()), 0);
}

TEST_F(MemNode, RemoveFirstOfSharedPairKeepsBytes) {
  put("KEY", 1);
  put("KEY", 2);
  bt_node_remove(node(), 0);
  EXPECT_EQ(keys(), (std::vector<std::string>{"KEY"}));
  expect_packed();
}

TEST_F(MemNode, EmptyKeysAndMixedLengths) {
  put("", 2);
  put("", 1);
  put("X", 1);
  EXPECT_EQ(keys(), (std::vector<std::string>{"", "", "X"}));
  expect_packed();
  bt_node_remove(node(), 0);
  bt_node_remove(node(), 0);
  EXPECT_EQ(keys(), (std::vector<std::string>{"X"}));
  expect_packed();
}

// An empty key has the offset of the key after it without sharing its bytes:
// removing that key must take its bytes along.
TEST_F(MemNode, KeyAfterAnEmptyKeyTakesItsBytesAlong) {
  put("", 1);
  put("AB", 1);
  put("CD", 1);
  ASSERT_EQ(slot_key_offset(node(), 0), slot_key_offset(node(), 1));
  bt_node_remove(node(), 1);
  EXPECT_EQ(keys(), (std::vector<std::string>{"", "CD"}));
  EXPECT_EQ(node_key_start(node()), kPage - 2);
  EXPECT_EQ(slot_key_offset(node(), 0), kPage - 2);
  bt_node_remove(node(), 1);
  EXPECT_EQ(keys(), (std::vector<std::string>{""}));
  EXPECT_EQ(node_key_start(node()), kPage);
  EXPECT_EQ(slot_key_offset(node(), 0), kPage);
}

TEST_F(MemNode, InternalPositionMinusOneWithoutChildren) {
  make_internal(7);
  node_set_count(node(), 0);
  bt_node_remove(node(), -1);  // the only child goes
  EXPECT_EQ(node_count(node()), -1);
  EXPECT_EQ(node_leftmost(node()), 7);  // nothing else changes

  ASSERT_EQ(insert("IGNORED", 5, -1, 42), 1);  // count -1: child only, no key
  EXPECT_EQ(node_count(node()), 0);
  EXPECT_EQ(node_leftmost(node()), 42);
  EXPECT_EQ(node_key_start(node()), kPage);
}

TEST_F(MemNode, InternalRemoveMinusOnePromotesSlotZero) {
  make_internal(10);
  node_set_count(node(), 0);
  put("G", 1, 11);
  put("P", 1, 12);
  bt_node_remove(node(), -1);
  EXPECT_EQ(node_leftmost(node()), 11);
  ASSERT_EQ(node_count(node()), 1);
  EXPECT_EQ(key_at(0), "P");
  EXPECT_EQ(slot_child(node(), 0), 12);
  expect_packed();
}

TEST_F(MemNode, EntryFitsCountsSharingAndRange) {
  // An empty internal node takes a key of page size - 28 and not one byte more.
  make_internal(3);
  node_set_count(node(), 0);
  KeyEntry fits = entry(std::string(kPage - 28, 'k'), 1);
  KeyEntry too_long = entry(std::string(kPage - 27, 'k'), 1);
  EXPECT_EQ(bt_entry_fits(&h_, &fits, node(), 0, 0, -1), 1);
  EXPECT_EQ(bt_entry_fits(&h_, &too_long, node(), 0, 0, -1), 0);

  bt_init_leaf(node(), 0, 0, kPage);
  const std::string big(70, 'B');
  put("A", 1);
  put(big, 1);
  EXPECT_EQ(bt_node_free(&h_, node()), kPage - (16 + 16 + 1 + 70));  // 25
  KeyEntry eq = entry("a", 9);        // equal to slot 0: shared, needs a slot only
  KeyEntry other = entry("C", 1);     // needs slot + 1 byte
  KeyEntry wide = entry(std::string(17, 'Z'), 1);  // 8 + 17 = 25: just fits
  KeyEntry wider = entry(std::string(18, 'Z'), 1);
  EXPECT_EQ(bt_entry_fits(&h_, &eq, node(), 1, 0, 1), 1);
  EXPECT_EQ(bt_entry_fits(&h_, &other, node(), 1, 0, 1), 1);
  EXPECT_EQ(bt_entry_fits(&h_, &wide, node(), 2, 0, 1), 1);
  EXPECT_EQ(bt_entry_fits(&h_, &wider, node(), 2, 0, 1), 0);
  // Keeping only slot 1 frees slot 0's bytes; sharing with slot 0 no longer
  // counts when slot 0 is outside the kept range.
  EXPECT_EQ(bt_entry_fits(&h_, &wider, node(), 2, 1, 1), 1);
  KeyEntry exact = entry(std::string(26, 'Z'), 1);  // 8 + 26 = 34 = 112 - 78
  KeyEntry over = entry(std::string(27, 'Z'), 1);
  EXPECT_EQ(bt_entry_fits(&h_, &exact, node(), 2, 1, 1), 1);
  EXPECT_EQ(bt_entry_fits(&h_, &over, node(), 2, 1, 1), 0);
}

TEST_F(MemNode, IsDuplicateLooksOnlyAtNeighbours) {
  put("B", 1);
  put("M", 1);
  put("Y", 1);
  struct Case {
    std::string key;
    int16_t pos;
    int16_t dups;
    int16_t expected;
  } cases[] = {
      {"b", 0, 0, 1},  // position 0: slot 0 only
      {"M", 0, 0, 0},  // an equal key further on does not count
      {"b", 1, 0, 1},  // slot pos - 1
      {"m", 1, 0, 1},  // slot pos
      {"y", 3, 0, 1},  // position == count: the last slot only
      {"B", 3, 0, 0},
      {"b", 0, 1, 0},  // duplicates allowed
      {"Q", 2, 0, 0},
  };
  for (const Case& c : cases) {
    KeyEntry e = entry(c.key, 50, 0, c.dups);
    EXPECT_EQ(bt_is_duplicate(&h_, &e, node(), c.pos), c.expected) << c.key << " at " << c.pos;
  }
  KeyEntry e = entry("m", 77);
  EXPECT_EQ(bt_equal_key(&h_, &e, node(), 1), 1);
  EXPECT_EQ(bt_equal_key(&h_, &e, node(), 2), 0);
  EXPECT_EQ(bt_equal_keys(&h_, node(), 1, node(), 1), 1);
  EXPECT_EQ(bt_equal_keys(&h_, node(), 0, node(), 1), 0);
}

TEST_F(MemNode, InitialisersWriteOnlyTheHeader) {
  std::vector<uint8_t> b(kPage, 0x5C);
  bt_init_leaf(b.data(), 3, 4, kPage);
  EXPECT_EQ(node_leftmost(b.data()), LEAF_MARK);
  EXPECT_EQ(node_prev(b.data()), 3);
  EXPECT_EQ(node_next(b.data()), 4);
  EXPECT_EQ(node_count(b.data()), 0);
  EXPECT_EQ(node_key_start(b.data()), kPage);
  EXPECT_EQ(b[16], 0x5C);
  bt_init_internal(b.data(), 9, 5, 6, kPage);
  EXPECT_EQ(node_leftmost(b.data()), 9);
  EXPECT_EQ(node_count(b.data()), -1);
  EXPECT_EQ(node_prev(b.data()), 5);
  EXPECT_EQ(node_next(b.data()), 6);
  EXPECT_EQ(b[16], 0x5C);
}

TEST_F(MemNode, DamagedSlotsDoNotLeaveThePage) {
  put("AAA", 1);
  put("BBB", 2);
  // Point slot 1 far outside the page: comparisons read it as an empty key,
  // insertion refuses the node instead of moving bytes outside it.
  le_put_i16(node_slot(node(), 1), 30000);
  int16_t pos = 0;
  KeyEntry e = entry("ZZZ", 1);
  bt_search_node(&h_, &e, node(), &pos);
  EXPECT_EQ(insert("AAB", 1, 1), -1);
  EXPECT_EQ(bt_error, BT_E_DAMAGED);
  // A count larger than the page can hold is bounded for the search.
  node_set_count(node(), 3000);
  bt_search_node(&h_, &e, node(), &pos);
  EXPECT_LE(pos, (kPage - 16) / 8);
}

// The node search held to a plain form of it: the three-way binary search
// over the bounded count, each slot read through bt_slot_key_view and
// compared byte by byte (or through the comparator), on random nodes that a
// damaged file may hold as well as sound ones: entries out of order, key
// offsets and lengths outside the page, counts beyond the page or negative,
// short pages. Position, result and the key-equal answer of the prepared
// search must agree everywhere.
namespace plain {

int16_t byte_order(const uint8_t* a, int16_t la, const uint8_t* b, int16_t lb) {
  auto fold = [](uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 0x20) : c; };
  const int n = la < lb ? la : lb;
  for (int i = 0; i < n; ++i) {
    if (fold(a[i]) != fold(b[i])) return fold(a[i]) < fold(b[i]) ? -1 : 1;
  }
  if (la <= 0 && lb <= 0) return 0;
  if (la == lb) return 0;
  return la < lb ? -1 : 1;
}

int16_t memcmp_order(const uint8_t* a, int16_t la, const uint8_t* b, int16_t lb) {
  const int n = la < lb ? la : lb;
  const int c = n > 0 ? std::memcmp(a, b, static_cast<size_t>(n)) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  if (la <= 0 && lb <= 0) return 0;
  return la == lb ? 0 : (la < lb ? -1 : 1);
}

// Two keys both beginning with 0xFE or 0xFF compare as memcmp_order does,
// every other pair as byte_order: the form of a raw-range order.
int16_t raw_range_order(const uint8_t* a, int16_t la, const uint8_t* b, int16_t lb) {
  if (la > 0 && lb > 0 && a[0] >= 0xFE && b[0] >= 0xFE) return memcmp_order(a, la, b, lb);
  return byte_order(a, la, b, lb);
}

int16_t search(const uint8_t* node, int16_t ps, KeyComparator order, const KeyEntry& e,
               int16_t* pos) {
  const int16_t slot = node_slot_size(node);
  const int16_t most = ps <= BT_NODE_HEADER ? 0 : static_cast<int16_t>((ps - BT_NODE_HEADER) / slot);
  const int16_t count = node_count(node) > most ? most : node_count(node);
  if (count <= 0) {
    *pos = 0;
    return 1;
  }
  int low = 0;
  int high = count - 1;
  while (high >= low) {
    const int mid = (low + high) / 2;
    const uint8_t* k;
    int16_t l;
    bt_slot_key_view(node, static_cast<int16_t>(mid), ps, &k, &l);
    int16_t r = order(e.key, e.key_length, k, l);
    if (r == 0) {
      const int32_t a = slot_address(node, static_cast<int16_t>(mid));
      r = e.address == a ? 0 : (e.address < a ? -1 : 1);
    }
    if (r < 0) {
      high = mid - 1;
    } else if (r == 0) {
      *pos = static_cast<int16_t>(mid);
      return 0;
    } else {
      low = mid + 1;
    }
  }
  *pos = static_cast<int16_t>(low);
  return low < count ? -1 : 1;
}

}  // namespace plain

TEST(NodeSearch, AgreesWithThePlainSearchOnSoundAndDamagedNodes) {
  std::mt19937 rng(99);
  static const char alphabet[] = {'a', 'A', 'z', 'Z', '`', '@', '[', '{', '0', '5',
                                  '\x00', '\x7F', '\x80', '\xE1', '\xFE', '\xFF'};
  auto key = [&](const std::string& base) {
    std::string k = base.substr(0, rng() % (base.size() + 1));
    const size_t length = rng() % 21;
    if (k.empty() && rng() % 3 == 0) k = rng() % 2 ? "\xFE" : "\xFF";
    while (k.size() < length) k += alphabet[rng() % sizeof alphabet];
    k.resize(length);
    return k;
  };
  TreeDescriptor t{};
  BTreeHandle h{};
  h.tree = &t;
  // The tree's order and the plain form it is held to; the raw-range order
  // registered, so that the layer computes it inline.
  ASSERT_EQ(bt_register_raw_range_order(plain::raw_range_order, 0xFE), 1);
  struct Unregister {
    ~Unregister() { bt_register_raw_range_order(nullptr, 0); }
  } unregister;
  const std::pair<KeyComparator, KeyComparator> orders[] = {
      {bt_default_compare, plain::byte_order},
      {plain::memcmp_order, plain::memcmp_order},
      {plain::raw_range_order, plain::raw_range_order}};
  int before_equal_seen = 0;
  for (int round = 0; round < 6000; ++round) {
    const KeyComparator order = orders[round % 3].second;
    t.order = orders[round % 3].first;
    const int16_t sizes[] = {24, 40, 128, 512};
    const int16_t ps = sizes[rng() % 4];
    t.page_size = ps;
    std::vector<uint8_t> page(static_cast<size_t>(ps));  // exact size: reads past it are seen
    const bool leaf = rng() % 2;
    if (leaf) {
      bt_init_leaf(page.data(), 0, 0, ps);
    } else {
      bt_init_internal(page.data(), 7, 0, 0, ps);
    }
    const int16_t slot = node_slot_size(page.data());
    // Random slots over random key bytes: keys of a common stem in order,
    // then damage of several kinds.
    const std::string stem = key("ABCDEFGHIJKLMNOPQRST");
    const int most = (ps - BT_NODE_HEADER) / slot;
    const int count = most > 0 ? static_cast<int>(rng() % (most + 1)) : 0;
    const int area = BT_NODE_HEADER + count * slot;
    for (int i = area; i < ps; ++i) {
      page[static_cast<size_t>(i)] = static_cast<uint8_t>(alphabet[rng() % sizeof alphabet]);
    }
    std::vector<std::pair<int, int>> spans;  // offset, length
    for (int i = 0; i < count; ++i) {
      int off = area + static_cast<int>(rng() % static_cast<uint32_t>(ps - area + 1));
      int len = std::min(static_cast<int>(rng() % 21), ps - off);
      switch (rng() % 16) {
        case 0: off = static_cast<int>(rng() % 40) - 8; break;    // before or in the header
        case 1: len = -static_cast<int>(rng() % 4) - 1; break;    // negative length
        case 2: len = ps - off + 1 + static_cast<int>(rng() % 4); break;  // past the page end
        case 3: off = 30000; break;
        default: break;
      }
      spans.emplace_back(off, len);
    }
    // Sound-looking order most of the time: sort the readable keys.
    auto read = [&](const std::pair<int, int>& s) {
      if (s.first < BT_NODE_HEADER || s.second < 0 || s.first + s.second > ps) return std::string();
      return std::string(reinterpret_cast<const char*>(page.data()) + s.first,
                         static_cast<size_t>(s.second));
    };
    if (rng() % 4 != 0) {
      std::stable_sort(spans.begin(), spans.end(), [&](const auto& x, const auto& y) {
        const std::string a = read(x);
        const std::string b = read(y);
        return order(reinterpret_cast<const uint8_t*>(a.data()), static_cast<int16_t>(a.size()),
                     reinterpret_cast<const uint8_t*>(b.data()),
                     static_cast<int16_t>(b.size())) < 0;
      });
    }
    for (int i = 0; i < count; ++i) {
      uint8_t* s = page.data() + BT_NODE_HEADER + i * slot;
      le_put_i16(s, static_cast<int16_t>(spans[static_cast<size_t>(i)].first));
      le_put_i16(s + 2, static_cast<int16_t>(spans[static_cast<size_t>(i)].second));
      le_put_i32(s + 4, static_cast<int32_t>(rng() % 4));
    }
    switch (rng() % 8) {
      case 0: node_set_count(page.data(), static_cast<int16_t>(most + 1 + rng() % 50)); break;
      case 1: node_set_count(page.data(), static_cast<int16_t>(-static_cast<int>(rng() % 3))); break;
      default: node_set_count(page.data(), static_cast<int16_t>(count)); break;
    }
    for (int probe = 0; probe < 20; ++probe) {
      std::string k = key(probe % 2 && count > 0 ? read(spans[rng() % spans.size()]) : stem);
      if (rng() % 5 == 0) {
        for (char& c : k) {
          if (std::isalpha(static_cast<unsigned char>(c))) c = static_cast<char>(c ^ 0x20);
        }
      }
      std::vector<uint8_t> bytes(k.begin(), k.end());
      const int16_t len = rng() % 20 == 0 ? int16_t{-1} : static_cast<int16_t>(bytes.size());
      const KeyEntry e{bytes.data(), len, static_cast<int32_t>(rng() % 5) - 1, 1, 0};
      int16_t want_pos = -9;
      const int16_t want = plain::search(page.data(), ps, order, e, &want_pos);
      int16_t pos = -9;
      ASSERT_EQ(bt_search_node(&h, &e, page.data(), &pos), want) << "round " << round;
      ASSERT_EQ(pos, want_pos) << "round " << round;
      BtSearchKey prepared;
      bt_prepare_search(&h, &e, &prepared);
      bool equal = false;
      pos = -9;
      ASSERT_EQ(bt_search_prepared(&h, &prepared, page.data(), &pos, &equal), want);
      ASSERT_EQ(pos, want_pos);
      // The slot under the position, read as the search reads it (a key
      // outside the page as an empty key).
      bool want_equal = false;
      if (want != 1) {
        const uint8_t* sk;
        int16_t sl;
        bt_slot_key_view(page.data(), pos, ps, &sk, &sl);
        want_equal = order(e.key, e.key_length, sk, sl) == 0;
      }
      ASSERT_EQ(equal, want_equal) << "round " << round << " key '" << k << "' pos " << pos;
      // The slot before the position, for an entry not found.
      bool before = true;
      pos = -9;
      ASSERT_EQ(bt_search_prepared(&h, &prepared, page.data(), &pos, &equal, &before), want);
      ASSERT_EQ(pos, want_pos);
      ASSERT_EQ(equal, want_equal);
      bool want_before = false;
      if (want != 0 && pos > 0) {
        const uint8_t* sk;
        int16_t sl;
        bt_slot_key_view(page.data(), static_cast<int16_t>(pos - 1), ps, &sk, &sl);
        want_before = order(e.key, e.key_length, sk, sl) == 0;
      }
      ASSERT_EQ(before, want_before) << "round " << round << " key '" << k << "' pos " << pos;
      if (want_before) ++before_equal_seen;
    }
  }
  EXPECT_GT(before_equal_seen, 1000);
}

// ---- Operations that fix pages ------------------------------------------------------

class NodeFile : public IndexFileTest {};

std::vector<std::string> letters(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(std::string(1, static_cast<char>('A' + i)));
  return out;
}

TEST_F(NodeFile, ChildForKeyRoutesBySeparators) {
  // Height 2: leaves {A,B} {C,D} {E,F}; root separators C/3 and E/5.
  BTreeHandle* h = make_tree(bt_test_entries(letters(6)), {.per_leaf = 2, .per_internal = 3});
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->tree->height, 2);
  const int32_t root = h->tree->root;
  struct Case {
    std::string key;
    int32_t address;
    int32_t child;
    int16_t index;
  } cases[] = {
      {"A", 0, 1, -1}, {"C", 2, 1, -1},  // below separator C/3: leftmost child
      {"C", 3, 2, 0},                    // equal to the separator: its own child
      {"D", 9, 2, 0},  {"E", 5, 3, 1}, {"Z", 0, 3, 1},
  };
  for (const Case& c : cases) {
    KeyEntry e{reinterpret_cast<const uint8_t*>(c.key.data()),
               static_cast<int16_t>(c.key.size()), c.address, 1, 0};
    int16_t index = 77;
    EXPECT_EQ(bt_child_for_key(h, &e, root, &index), c.child) << c.key;
    EXPECT_EQ(index, c.index) << c.key;
  }
  int32_t leaf = 0;
  ASSERT_EQ(bt_leftmost_leaf(h, root, &leaf), 1);
  EXPECT_EQ(leaf, 1);
  ASSERT_EQ(bt_leftmost_leaf(h, 3, &leaf), 1);  // a leaf is its own leftmost leaf
  EXPECT_EQ(leaf, 3);
}

TEST_F(NodeFile, AccessorsReadAndWriteOneField) {
  BTreeHandle* h = make_tree(bt_test_entries(letters(6)), {.per_leaf = 2, .per_internal = 3});
  ASSERT_NE(h, nullptr);
  int32_t v = 0;
  int16_t c = 0;
  ASSERT_EQ(bt_get_leftmost(h, 4, &v), 1);
  EXPECT_EQ(v, 1);
  ASSERT_EQ(bt_get_leftmost(h, 2, &v), 1);
  EXPECT_EQ(v, LEAF_MARK);
  ASSERT_EQ(bt_get_next(h, 2, &v), 1);
  EXPECT_EQ(v, 3);
  ASSERT_EQ(bt_get_prev(h, 2, &v), 1);
  EXPECT_EQ(v, 1);
  ASSERT_EQ(bt_get_count(h, 4, &c), 1);
  EXPECT_EQ(c, 2);
  ASSERT_EQ(bt_set_next(h, 2, 77), 1);
  ASSERT_EQ(bt_set_prev(h, 2, 66), 1);
  std::vector<uint8_t> p = bt_test_read_page(h, 2);
  EXPECT_EQ(node_next(p.data()), 77);
  EXPECT_EQ(node_prev(p.data()), 66);
  EXPECT_EQ(node_count(p.data()), 2);  // nothing else changed
}

TEST_F(NodeFile, FixFailuresCarryTheirClasses) {
  BTreeHandle* h = make_cold_tree(bt_test_entries(letters(6)), {.per_leaf = 2, .per_internal = 3});
  ASSERT_NE(h, nullptr);
  int32_t v = 0;
  int16_t c = 0;
  KeyEntry e{reinterpret_cast<const uint8_t*>("A"), 1, 0, 1, 0};
  int16_t index = 0;
  struct Case {
    const char* what;
    std::function<int32_t()> call;
    int16_t error_class;
  } cases[] = {
      {"get_leftmost", [&] { return bt_get_leftmost(h, 1, &v); }, 24},
      {"get_next", [&] { return bt_get_next(h, 1, &v); }, 39},
      {"get_prev", [&] { return bt_get_prev(h, 1, &v); }, 40},
      {"get_count", [&] { return bt_get_count(h, 1, &c); }, 41},
      {"set_next", [&] { return bt_set_next(h, 1, 5); }, 32},
      {"set_prev", [&] { return bt_set_prev(h, 1, 5); }, 33},
      {"child_for_key", [&] { return bt_child_for_key(h, &e, 4, &index); }, 30},
      {"leftmost_leaf", [&] { return bt_leftmost_leaf(h, 4, &v); }, 31},
  };
  for (const Case& k : cases) {
    bt_error = 0;
    bt_error_class = 0;
    plat_fault_arm(PLAT_OP_READ, 1, PLAT_FAULT_FAIL);
    EXPECT_EQ(k.call(), -1) << k.what;
    EXPECT_EQ(bt_error, BT_E_FIX) << k.what;
    EXPECT_EQ(bt_error_class, k.error_class) << k.what;
    plat_fault_clear();
  }
  // A page past the end of the file cannot be fixed either.
  EXPECT_EQ(bt_get_count(h, 99, &c), -1);
  EXPECT_EQ(bt_error, BT_E_FIX);
}

TEST_F(NodeFile, InsertAtMinusOneTakesLowEntryOfOldLeftmostChild) {
  // Leaves {C,D} {E,F}; the root has leftmost child 1 and separator E/3.
  BTreeHandle* h = make_tree(bt_test_entries({"C", "D", "E", "F"}), {.per_leaf = 2});
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> root = bt_test_read_page(h, h->tree->root);
  KeyEntry e{reinterpret_cast<const uint8_t*>("A"), 1, 9, 1, 42};
  ASSERT_EQ(bt_node_insert(h, &e, root.data(), -1), 1);
  EXPECT_EQ(node_leftmost(root.data()), 42);
  ASSERT_EQ(node_count(root.data()), 2);
  // The old leftmost child (page 1) got its low entry C/1 as separator.
  EXPECT_EQ(slot_child(root.data(), 0), 1);
  EXPECT_EQ(slot_key_length(root.data(), 0), 1);
  EXPECT_EQ(*slot_key(root.data(), 0), 'C');
  EXPECT_EQ(slot_address(root.data(), 0), 1);
  EXPECT_EQ(*slot_key(root.data(), 1), 'E');
  EXPECT_EQ(slot_child(root.data(), 1), 2);

  int16_t result = 5;
  KeyEntry low{reinterpret_cast<const uint8_t*>("C"), 1, 0, 1, 0};
  std::vector<uint8_t> r2 = bt_test_read_page(h, h->tree->root);
  ASSERT_EQ(bt_compare_low(h, &low, r2.data(), &result), 1);
  EXPECT_EQ(result, -1);  // C/0 below C/1
  low.address = 1;
  ASSERT_EQ(bt_compare_low(h, &low, r2.data(), &result), 1);
  EXPECT_EQ(result, 0);
  node_set_count(r2.data(), -1);
  ASSERT_EQ(bt_compare_low(h, &low, r2.data(), &result), 1);
  EXPECT_EQ(result, -1);  // no child: counts as a greater low entry
}

TEST_F(NodeFile, InsertAtMinusOneFixFailureLeavesNodeUnchanged) {
  BTreeHandle* h =
      make_cold_tree(bt_test_entries({"C", "D", "E", "F"}), {.per_leaf = 2}, 128, "X.IDX", 8);
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> root = bt_test_read_page(h, h->tree->root);
  const std::vector<uint8_t> before = root;
  KeyEntry e{reinterpret_cast<const uint8_t*>("A"), 1, 9, 1, 42};
  plat_fault_arm(PLAT_OP_READ, 1, PLAT_FAULT_FAIL);  // bt_leftmost_leaf's fix of page 1
  EXPECT_EQ(bt_node_insert(h, &e, root.data(), -1), -1);
  EXPECT_EQ(bt_error, BT_E_FIX);
  EXPECT_EQ(bt_error_class, 31);
  EXPECT_EQ(root, before);
  plat_fault_clear();
}

TEST_F(NodeFile, LeftmostLeafStopsOnACycle) {
  BTreeHandle* h = make_tree(bt_test_entries(letters(6)), {.per_leaf = 2, .per_internal = 3});
  ASSERT_NE(h, nullptr);
  const int32_t root = h->tree->root;
  ASSERT_TRUE(bt_test_edit_page(h, root, [&](uint8_t* p) { node_set_leftmost(p, root); }));
  int32_t leaf = 0;
  EXPECT_EQ(bt_leftmost_leaf(h, root, &leaf), -1);
  EXPECT_EQ(bt_error, BT_E_DAMAGED);
}

// The key-equal and before-equal answers of bt_search_without_slot are
// bt_equal_key's for the slot at the returned position (none past the last
// entry) and the slot before it (none at position 0) once the slot is
// removed, in the default order, bytewise and in a raw-range form through
// the order pointer, on leaves and internal nodes, sound and out of order,
// with probes that are the node's own keys and keys that differ only in
// letter case.
TEST_F(RandomNodes, SearchWithoutSlotTellsWhetherTheKeysBesideItsPositionAreEqual) {
  int equal_seen = 0;
  int before_seen = 0;
  for (const KeyComparator order :
       {bt_default_compare, plain::memcmp_order, plain::raw_range_order}) {
    for (int round = 0; round < 80; ++round) {
      std::vector<uint8_t> page;
      fill(&page, 512, round % 2 == 0, order);
      uint8_t* n = page.data();
      const int16_t count = node_count(n);
      if (round % 3 == 2) disorder(n);
      for (int16_t k = 0; k < count; ++k) {
        std::vector<uint8_t> removed = page;
        bt_node_remove(removed.data(), k);
        for (int probe = 0; probe < 10; ++probe) {
          const std::string key = probe_key(n, probe);
          const KeyEntry e = entry(key, static_cast<int32_t>(next() % 5) - 2);
          int16_t pos = -9;
          bool key_equal = true;  // both set by the search
          bool before_equal = true;
          bt_search_without_slot(&h_, &e, n, k, &pos, &key_equal, &before_equal);
          const bool expected =
              pos >= 0 && pos < count - 1 && bt_equal_key(&h_, &e, removed.data(), pos) == 1;
          const bool before_expected =
              pos > 0 && bt_equal_key(&h_, &e, removed.data(), static_cast<int16_t>(pos - 1)) == 1;
          ASSERT_EQ(key_equal, expected) << round << "/" << k << "/" << probe;
          ASSERT_EQ(before_equal, before_expected) << round << "/" << k << "/" << probe;
          if (expected) ++equal_seen;
          if (before_expected) ++before_seen;
        }
      }
    }
  }
  EXPECT_GT(equal_seen, 100);
  EXPECT_GT(before_seen, 100);
}

// The key-offset move against a plain walk over the same slots: every run
// length (both slot sizes, any first slot, deltas that wrap past 16 bits)
// changes exactly the offset fields of the run and nothing else.
TEST(KeyOffsetMove, MatchesPlainWalkOnEveryRun) {
  std::mt19937 rng(20261224);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> delta(-32768, 32767);
  for (const int16_t slot : {BT_LEAF_SLOT, BT_INTERNAL_SLOT}) {
    for (int16_t n = 0; n <= 120; ++n) {
      for (const int16_t first : {0, 1, 3, 7}) {
        std::vector<uint8_t> page(BT_NODE_HEADER + (first + n + 1) * slot + 16);
        for (uint8_t& b : page) b = static_cast<uint8_t>(byte(rng));
        const int16_t d = static_cast<int16_t>(delta(rng));
        std::vector<uint8_t> want = page;
        for (int16_t k = first; k < first + n; ++k) {
          uint8_t* at = want.data() + BT_NODE_HEADER + k * slot;
          le_put_i16(at, static_cast<int16_t>(static_cast<uint16_t>(le_get_i16(at)) +
                                              static_cast<uint16_t>(d)));
        }
        bt_move_key_offsets(page.data(), n, slot, d, first);
        ASSERT_EQ(page, want) << "slot " << slot << " n " << n << " first " << first;
      }
    }
  }
}

// The one-pass slides of leaf slots against memmove and then the key-offset
// move over the moved slots, for every run length and a few places.
TEST(KeyOffsetMove, SlidesMatchMoveThenOffsets) {
  std::mt19937 rng(1224);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> delta(-32768, 32767);
  for (int16_t n = 0; n <= 70; ++n) {
    for (const int16_t first : {0, 1, 2, 5}) {
      std::vector<uint8_t> page(BT_NODE_HEADER + (first + n + 2) * BT_LEAF_SLOT);
      for (uint8_t& b : page) b = static_cast<uint8_t>(byte(rng));
      const int16_t d = static_cast<int16_t>(delta(rng));
      const size_t run = static_cast<size_t>(n) * BT_LEAF_SLOT;

      std::vector<uint8_t> down = page;
      std::vector<uint8_t> want = page;
      uint8_t* w = want.data() + BT_NODE_HEADER + first * BT_LEAF_SLOT;
      std::memmove(w, w + BT_LEAF_SLOT, run);
      bt_move_key_offsets(want.data(), n, BT_LEAF_SLOT, d, first);
      bt_slide_leaf_slots_down(down.data(), first, n, d);
      ASSERT_EQ(down, want) << "down n " << n << " first " << first;

      std::vector<uint8_t> up = page;
      want = page;
      w = want.data() + BT_NODE_HEADER + first * BT_LEAF_SLOT;
      std::memmove(w + BT_LEAF_SLOT, w, run);
      bt_move_key_offsets(want.data(), n, BT_LEAF_SLOT, d, static_cast<int16_t>(first + 1));
      bt_slide_leaf_slots_up(up.data(), first, n, d);
      ASSERT_EQ(up, want) << "up n " << n << " first " << first;
    }
  }
}

// Keys of every length from 1 to 24 go in whole, at the front, the middle and
// the end, also when the key's bytes are read from the node's own key area
// (which moves under them).
TEST_F(MemNode, KeysOfEveryLengthGoInWhole) {
  const std::string text = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (size_t len = 1; len <= 24; ++len) {
    SetUp();
    put("A", 1);
    put("Z", 2);
    const std::string key = text.substr(1, len);  // sorts after "A", before "Z"
    put(key, 3);
    const std::string front = "0" + key.substr(0, len / 2);
    put(front, 4);
    EXPECT_EQ(keys(), (std::vector<std::string>{front, "A", key, "Z"})) << "length " << len;
    expect_packed();

    // A key read from inside the node: the tail of slot 0's key.
    SetUp();
    put("B" + text.substr(0, len), 1);
    put("C", 2);
    const int16_t at = static_cast<int16_t>(slot_key_offset(node(), 0) + 1);
    KeyEntry e{node() + at, static_cast<int16_t>(len), 5, 1, 0};  // "A..." of length len
    ASSERT_EQ(bt_node_insert(&h_, &e, node(), 0), 1);
    EXPECT_EQ(keys(), (std::vector<std::string>{text.substr(0, len), "B" + text.substr(0, len), "C"}))
        << "length " << len;
    expect_packed();
  }
}

}  // namespace
