// The at-once registration of a shift between two leaves against the pass it
// stands for: on two copies of one tree, one leaf of a parent loses its slot
// after a unit moved between it and its neighbour; one copy registers it with
// bt_register_at_once (and the pass when that declines), the other removes
// the slot and runs the registration pass. Both copies must end with the same
// pages, the same outcome and the same error, on sound trees and on trees
// whose parents hold keys out of order, equal keys or broken level links.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "platform/le.h"
#include "tests/support/btree_builder.h"
#include "tests/support/shared_key_entries.h"

namespace {

constexpr int16_t kLayerPage = 512;

class RegisterAtOnce : public IndexFileTest {
 protected:
  std::mt19937 rng_{20261224};
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }

  // Keys that share bytes (see bt_test_shared_key_entries): one length or
  // many.
  std::vector<BuildEntry> entries(bool one_length) {
    return bt_test_shared_key_entries(rng_, {60, 140, one_length ? 6u : 0u, 12});
  }
};

// One case: the parent, the index c of the leaf x that shifted, the leaf zp
// that lost its slot and the other leaf hp, and the edits applied to both
// copies before the registration.
struct Plan {
  int32_t np;
  int16_t c;
  int32_t zp;
  int32_t hp;
  bool right;  // zp is x's right neighbour (else zp is x, hp its left one)
  int damage;  // 0 none; see apply()
  uint32_t seed;
};

int32_t child_at(const uint8_t* n, int16_t s) { return s < 0 ? node_leftmost(n) : slot_child(n, s); }

// The unit move and the damage of a plan, made the same way in either copy.
void apply(BTreeHandle* h, const Plan& p) {
  std::mt19937 r(p.seed);
  // Right shift: x's last entry goes to the front of z; left shift: z's
  // (= x's) first entry goes to the end of hp, when it fits there.
  const int32_t from = p.right ? p.hp : p.zp;
  const int32_t to = p.right ? p.zp : p.hp;
  uint8_t* f = bt_fix(h, from);
  uint8_t* t = bt_fix(h, to);
  ASSERT_NE(f, nullptr);
  ASSERT_NE(t, nullptr);
  const int16_t fc = node_count(f);
  if (fc > 1 && r() % 4 != 0) {
    const int16_t j = p.right ? static_cast<int16_t>(fc - 1) : 0;
    const std::string key(reinterpret_cast<const char*>(slot_key(f, j)),
                          static_cast<size_t>(slot_key_length(f, j)));
    KeyEntry e{reinterpret_cast<const uint8_t*>(key.data()), static_cast<int16_t>(key.size()),
               slot_address(f, j), 1, 0};
    const int16_t at = p.right ? 0 : node_count(t);
    if (bt_fit_test(h, &e, t, at, 28) == 1) {
      ASSERT_EQ(bt_node_insert(h, &e, t, at), 1);
      bt_node_remove(f, j);
    }
  }
  ASSERT_EQ(bt_unfix_changed(h, t), 1);
  ASSERT_EQ(bt_unfix_changed(h, f), 1);

  uint8_t* n = bt_fix(h, p.np);
  ASSERT_NE(n, nullptr);
  const int16_t count = node_count(n);
  switch (p.damage) {
    case 1:  // two separators of one length trade keys: out of order
      for (int swaps = 0; swaps < 3; ++swaps) {
        const auto a = static_cast<int16_t>(r() % count);
        const auto b = static_cast<int16_t>(r() % count);
        const int16_t la = slot_key_length(n, a);
        if (a == b || la != slot_key_length(n, b) || slots_share_bytes(n, a, b)) continue;
        std::string ka(reinterpret_cast<const char*>(slot_key(n, a)), static_cast<size_t>(la));
        std::memmove(n + slot_key_offset(n, a), slot_key(n, b), static_cast<size_t>(la));
        std::memcpy(n + slot_key_offset(n, b), ka.data(), static_cast<size_t>(la));
      }
      break;
    case 2:  // a slot of the parent names another child
      le_put_i32(node_slot(n, static_cast<int16_t>(r() % count)) + 8,
                 child_at(n, static_cast<int16_t>(static_cast<int>(r() % (count + 1)) - 1)));
      break;
    case 4: {  // a slot next to x's names a page past the file
      const int16_t s = static_cast<int16_t>(p.c - 1 + static_cast<int>(r() % 2));
      if (s >= 0 && s < count) le_put_i32(node_slot(n, s) + 8, h->tree->page_count + 5);
      break;
    }
    case 3: {  // a leaf's next link goes elsewhere (another page, itself, 0, past the file)
      const int16_t s = static_cast<int16_t>(static_cast<int>(r() % (count + 1)) - 1);
      const int32_t leaf = child_at(n, s);
      const int32_t targets[] = {0, leaf, p.zp, p.hp, h->tree->page_count + 3,
                                 static_cast<int32_t>(1 + r() % h->tree->page_count)};
      ASSERT_EQ(bt_unfix_changed(h, n), 1);
      uint8_t* d = bt_fix(h, leaf);
      ASSERT_NE(d, nullptr);
      node_set_next(d, targets[r() % 6]);
      ASSERT_EQ(bt_unfix_changed(h, d), 1);
      return;
    }
    default:
      break;
  }
  ASSERT_EQ(bt_unfix_changed(h, n), 1);
}

// The outcome of the registration in one copy: at once (and the pass when
// that declines) or by the pass after the slot's removal.
struct Outcome {
  int16_t result;
  int16_t error;
  int16_t error_class;
  int16_t at_once;  // bt_register_at_once's answer (copy A only)
};

Outcome register_z(BTreeHandle* h, const Plan& p, bool at_once) {
  bt_error = BT_E_NONE;
  bt_error_class = 0;
  uint8_t* n = bt_fix(h, p.np);
  EXPECT_NE(n, nullptr);
  const int16_t count = node_count(n);
  int16_t k = 0;
  while (k < count && slot_child(n, k) != p.zp) ++k;
  if (k == count) k = -1;
  Outcome o{0, 0, 0, 9};
  if (at_once) {
    uint8_t* z = bt_fix(h, p.zp);
    uint8_t* held = bt_fix(h, p.hp);
    // As a shift hands them over: both leaves laid out soundly.
    EXPECT_TRUE(bt_node_layout_sound(z, h->tree->page_size));
    EXPECT_TRUE(bt_node_layout_sound(held, h->tree->page_size));
    o.at_once = bt_register_at_once(h, p.np, n, p.c, k, p.zp, z, p.hp, held);
    EXPECT_EQ(bt_unfix(h, held), 1);
    EXPECT_EQ(bt_unfix(h, z), 1);
  } else if (k >= 0) {
    bt_node_remove(n, k);
  }
  EXPECT_EQ(bt_unfix_changed(h, n), 1);
  if (o.at_once == 1) {
    o.result = INSERT_DONE;
  } else if (o.at_once == -1) {
    o.result = -1;
  } else {
    o.result = bt_register_children(h, p.np, p.c, 0, 0);
  }
  o.error = bt_error;
  o.error_class = bt_error_class;
  return o;
}

TEST_F(RegisterAtOnce, LeavesThePagesOfTheRemovalAndThePass) {
  int settled = 0;
  int declined = 0;
  int failed = 0;
  int rounds = 0;
  for (int round = 0; round < 400; ++round) {
    const int16_t ps = round % 3 == 0 ? 512 : 128;
    const std::vector<BuildEntry> es = entries(round % 4 == 1);
    BuildShape shape;
    shape.per_leaf = 3 + static_cast<int>(below(12));
    shape.per_internal = 3 + static_cast<int>(below(10));
    const std::string a_name = "A" + std::to_string(round) + ".IDX";
    const std::string b_name = "B" + std::to_string(round) + ".IDX";
    BTreeHandle* a = make_tree(es, shape, ps, a_name, 16);
    BTreeHandle* b = make_tree(es, shape, ps, b_name, 16);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_GE(a->tree->height, 2);

    // A parent of leaves: the leftmost node of the level above the leaves,
    // or one of its right neighbours.
    int32_t np = a->tree->root;
    for (int16_t level = a->tree->height; level > 2; --level) {
      np = node_leftmost(bt_test_read_page(a, np).data());
    }
    for (uint32_t steps = below(4); steps > 0; --steps) {
      const int32_t next = node_next(bt_test_read_page(a, np).data());
      if (next == 0) break;
      np = next;
    }
    const std::vector<uint8_t> parent = bt_test_read_page(a, np);
    const int16_t count = node_count(parent.data());
    if (count < 1) continue;
    Plan p{np, 0, 0, 0, below(2) == 0, static_cast<int>(below(6)), static_cast<uint32_t>(rng_())};
    if (p.damage > 4) p.damage = 0;
    if (p.right) {
      p.c = static_cast<int16_t>(static_cast<int>(below(count)) - 1);  // -1 .. count - 2
      p.hp = child_at(parent.data(), p.c);
      p.zp = child_at(parent.data(), static_cast<int16_t>(p.c + 1));
    } else {
      p.c = static_cast<int16_t>(below(count));  // 0 .. count - 1
      p.zp = child_at(parent.data(), p.c);
      p.hp = child_at(parent.data(), static_cast<int16_t>(p.c - 1));
    }
    apply(a, p);
    apply(b, p);
    ASSERT_FALSE(HasFatalFailure());
    {
      // Only a parent the shift finds sound gets here.
      uint8_t* n = bt_fix(a, np);
      const bool sound = bt_node_sound(a, n);
      bt_unfix(a, n);
      if (!sound) continue;
    }
    ++rounds;
    const Outcome oa = register_z(a, p, true);
    const Outcome ob = register_z(b, p, false);
    EXPECT_EQ(oa.result, ob.result) << "round " << round;
    EXPECT_EQ(oa.error, ob.error) << "round " << round;
    EXPECT_EQ(oa.error_class, ob.error_class) << "round " << round;
    ASSERT_EQ(a->tree->page_count, b->tree->page_count);
    for (int32_t page = 1; page <= a->tree->page_count; ++page) {
      ASSERT_EQ(bt_test_read_page(a, page), bt_test_read_page(b, page))
          << "round " << round << " page " << page << " at once " << oa.at_once;
    }
    settled += oa.at_once == 1;
    declined += oa.at_once == 0;
    failed += oa.at_once == -1;
    bt_close(a);
    bt_close(b);
  }
  std::printf("[ at once  ] %d rounds: %d settled, %d declined, %d failed\n", rounds, settled,
              declined, failed);
  // Every answer of the at-once registration occurs.
  EXPECT_GT(rounds, 250);
  EXPECT_GT(settled, 60);
  EXPECT_GT(declined, 30);
  EXPECT_GT(failed, 3);
}

}  // namespace
