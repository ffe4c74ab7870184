// The split of a leaf that takes the insertion step's answers about e's
// neighbours (bt_split_node with `known`) against the split that compares
// the keys itself: on two copies of one tree, a leaf is split for an entry at
// the position the step's search gives it, one copy with e carrying the
// search's answers, the other with e carrying none. Both copies must end with
// the same pages, the same outcome, the same error and the same descriptor,
// on sound leaves and on leaves whose keys or addresses are out of order, with
// entries equal to e's key under other addresses and keys that differ only in
// letter case.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"
#include "engine/btree/insert_internal.h"
#include "engine/btree/node_search.h"
#include "platform/le.h"
#include "tests/support/btree_builder.h"
#include "tests/support/shared_key_entries.h"

namespace {

class SplitKnown : public IndexFileTest {
 protected:
  std::mt19937 rng_{20261224};
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }

  static constexpr SharedKeyShape kShape{80, 160, 0, 14};

  // A key near slot s of leaf x: its key as it is, with letters of the other
  // case, one byte changed at the end, cut short, or a fresh key.
  std::string key_near(const uint8_t* x, int16_t s) {
    std::string k(reinterpret_cast<const char*>(slot_key(x, s)),
                  static_cast<size_t>(slot_key_length(x, s)));
    switch (below(5)) {
      case 0: return k;
      case 1:
        for (char& ch : k) {
          if (std::isalpha(static_cast<unsigned char>(ch))) ch ^= 0x20;
        }
        return k;
      case 2:
        if (!k.empty()) k.back() = static_cast<char>(k.back() + (below(2) == 0 ? 1 : -1));
        return k;
      case 3: return k.substr(0, k.size() / 2);
      default: return bt_test_shared_key(rng_, kShape);
    }
  }
};

// The leaf a round splits: its page, its parent and its index there.
struct Target {
  int32_t leaf;
  int32_t parent;
  int16_t index;
};

// Damage planted in the leaf before the split, the same in both copies: two
// unshared keys of one length trade places (keys out of order), or two slots
// trade addresses (equal keys out of address order).
void damage(BTreeHandle* h, int32_t page, int kind, uint32_t seed) {
  if (kind == 0) return;
  std::mt19937 r(seed);
  ASSERT_TRUE(bt_test_edit_page(h, page, [&](uint8_t* x) {
    const int16_t count = node_count(x);
    if (count < 2) return;
    for (int tries = 0; tries < 4; ++tries) {
      const auto a = static_cast<int16_t>(r() % count);
      const auto b = static_cast<int16_t>(r() % count);
      if (a == b) continue;
      if (kind == 2) {
        const int32_t address = slot_address(x, a);
        le_put_i32(node_slot(x, a) + 4, slot_address(x, b));
        le_put_i32(node_slot(x, b) + 4, address);
        continue;
      }
      const int16_t la = slot_key_length(x, a);
      if (la != slot_key_length(x, b) || slots_share_bytes(x, a, b)) continue;
      const bool shared_a = (a > 0 && slots_share_bytes(x, a - 1, a)) ||
                            (a + 1 < count && slots_share_bytes(x, a, a + 1));
      const bool shared_b = (b > 0 && slots_share_bytes(x, b - 1, b)) ||
                            (b + 1 < count && slots_share_bytes(x, b, b + 1));
      if (shared_a || shared_b) continue;
      std::string ka(reinterpret_cast<const char*>(slot_key(x, a)), static_cast<size_t>(la));
      std::memmove(x + slot_key_offset(x, a), slot_key(x, b), static_cast<size_t>(la));
      std::memcpy(x + slot_key_offset(x, b), ka.data(), static_cast<size_t>(la));
    }
  }));
}

// What a split left in one copy.
struct Outcome {
  int16_t result;
  int16_t error;
  int16_t error_class;
};

Outcome split(BTreeHandle* h, const Target& t, const KeyEntry& e, int16_t pos, bool known) {
  bt_error = BT_E_NONE;
  bt_error_class = 0;
  uint8_t* x = bt_fix(h, t.leaf);
  EXPECT_NE(x, nullptr);
  Outcome o{0, 0, 0};
  o.result = bt_split_node(h, &e, t.leaf, x, pos, t.parent, t.index, known);
  o.error = bt_error;
  o.error_class = bt_error_class;
  EXPECT_EQ(bt_unfix_changed(h, x), 1);
  return o;
}

TEST_F(SplitKnown, LeavesThePagesOfTheSplitThatComparesKeys) {
  int rounds = 0;
  int unfit = 0;
  int beside_equal = 0;
  int damaged = 0;
  for (int round = 0; round < 500; ++round) {
    const int16_t ps = round % 3 == 0 ? 512 : 128;
    const std::vector<BuildEntry> es = bt_test_shared_key_entries(rng_, kShape);
    BuildShape shape;
    if (below(3) == 0) shape.per_leaf = 3 + static_cast<int>(below(12));
    shape.per_internal = 3 + static_cast<int>(below(10));
    BTreeHandle* a = make_tree(es, shape, ps, "A" + std::to_string(round) + ".IDX", 16);
    BTreeHandle* b = make_tree(es, shape, ps, "B" + std::to_string(round) + ".IDX", 16);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);

    // A leaf reached by random children, with its parent (none for a root
    // leaf: the split then registers nothing either way).
    Target t{a->tree->root, 0, 0};
    for (int16_t level = a->tree->height; level > 1; --level) {
      const std::vector<uint8_t> n = bt_test_read_page(a, t.leaf);
      const int16_t c = static_cast<int16_t>(static_cast<int>(below(node_count(n.data()) + 1)) - 1);
      t.parent = t.leaf;
      t.index = c;
      t.leaf = c < 0 ? node_leftmost(n.data()) : slot_child(n.data(), c);
    }
    const int kind = static_cast<int>(below(4)) % 3;  // none twice as often
    const uint32_t seed = static_cast<uint32_t>(rng_());
    damage(a, t.leaf, kind, seed);
    damage(b, t.leaf, kind, seed);
    ASSERT_FALSE(HasFatalFailure());

    // e near one of the leaf's keys, at the position the insertion step's
    // search gives it in the leaf, found sound, with that search's answers.
    const std::vector<uint8_t> x = bt_test_read_page(a, t.leaf);
    const int16_t count = node_count(x.data());
    if (count < 2 || !bt_node_layout_sound(x.data(), a->tree->page_size)) {
      bt_close(a);
      bt_close(b);
      continue;
    }
    const std::string key = key_near(x.data(), static_cast<int16_t>(below(count)));
    KeyEntry e{reinterpret_cast<const uint8_t*>(key.data()), static_cast<int16_t>(key.size()),
               static_cast<int32_t>(below(60)) - 2, 1, 0};
    BtSearchKey k;
    bt_prepare_search(a, &e, &k);
    int16_t pos = 0;
    bool key_equal = false;
    bool before_equal = false;
    if (bt_search_prepared<true>(a, &k, x.data(), &pos, &key_equal, &before_equal) == 0) {
      bt_close(a);
      bt_close(b);
      continue;  // the step refuses an entry that is there already
    }
    // After shifts that moved nothing, the position and the fit test the
    // split would be preceded by are the step's own.
    int16_t again = 0;
    ASSERT_EQ(bt_insert_position(a, &e, x.data(), &again), 1);
    ASSERT_EQ(again, pos) << "round " << round;
    const int16_t fits = bt_entry_fits_known(a, &e, x.data(), pos, count, key_equal, before_equal);
    ASSERT_EQ(bt_fit_test(a, &e, x.data(), pos, 21), fits) << "round " << round;
    KeyEntry known = e;
    known.equal_after = key_equal ? 1 : 0;
    known.equal_before = before_equal ? 1 : 0;

    ++rounds;
    unfit += fits == 0;
    beside_equal += key_equal || before_equal;
    damaged += kind != 0;
    const Outcome oa = split(a, t, known, pos, true);
    const Outcome ob = split(b, t, e, pos, false);
    EXPECT_EQ(oa.result, ob.result) << "round " << round;
    EXPECT_EQ(oa.error, ob.error) << "round " << round;
    EXPECT_EQ(oa.error_class, ob.error_class) << "round " << round;
    EXPECT_EQ(a->tree->last_leaf, b->tree->last_leaf) << "round " << round;
    EXPECT_EQ(a->tree->changes, b->tree->changes) << "round " << round;
    ASSERT_EQ(a->tree->page_count, b->tree->page_count) << "round " << round;
    for (int32_t page = 1; page <= a->tree->page_count; ++page) {
      ASSERT_EQ(bt_test_read_page(a, page), bt_test_read_page(b, page))
          << "round " << round << " page " << page;
    }
    bt_close(a);
    bt_close(b);
  }
  std::printf("[ split    ] %d rounds: %d unfit, %d beside an equal key, %d damaged\n", rounds,
              unfit, beside_equal, damaged);
  EXPECT_GT(rounds, 350);
  EXPECT_GT(unfit, 100);
  EXPECT_GT(beside_equal, 50);
  EXPECT_GT(damaged, 80);
}

}  // namespace
