// The walk over a run of entries with one key prefix gives the addresses the
// cursor walk (bt_find, then bt_next while the keys begin with the prefix)
// reads, on trees of every shape; on a damaged tree it ends with an error,
// having handed out only addresses the sound tree holds in that order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"
#include "engine/btree/prefix_walk.h"
#include "platform/dosfs.h"
#include "platform/le.h"
#include "tests/support/btree_builder.h"
#include "tests/support/leaf_chain_damage.h"

namespace {

class PrefixWalk : public IndexFileTest {};

const uint8_t* bytes_of(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The cursor walk; *ok false when a call failed.
std::vector<int32_t> cursor_walk(BTreeHandle* h, const std::string& prefix, bool* ok) {
  std::vector<int32_t> out;
  int32_t address = 0;
  int16_t r = bt_find(h, bytes_of(prefix), static_cast<int16_t>(prefix.size()), &address);
  while (r == 1 || r == BT_FOUND || r == BT_NOT_FOUND) {
    int16_t length = 0;
    std::string key(1024, '\0');
    if (bt_key_length(h, &length) != 1 ||
        bt_read_key(h, reinterpret_cast<uint8_t*>(key.data()), 1024) != 1) {
      r = -1;
      break;
    }
    key.resize(static_cast<size_t>(length));
    if (key.compare(0, prefix.size(), prefix) != 0) break;
    out.push_back(address);
    if (out.size() > 100000) break;
    r = bt_next(h, &address);
  }
  *ok = r != -1;
  return out;
}

struct Walked {
  int16_t result;
  std::vector<int32_t> addresses;
  int calls = 0;
};

bool collect(void* context, const int32_t* addresses, int32_t count) {
  Walked* w = static_cast<Walked*>(context);
  EXPECT_GE(count, 1);
  w->addresses.insert(w->addresses.end(), addresses, addresses + count);
  ++w->calls;
  return w->addresses.size() < 100000;
}

// The walk, with a check that it left the cursor where it stood.
Walked prefix_walk(BTreeHandle* h, const std::string& prefix) {
  const int16_t state = h->cursor_state;
  const int32_t page = h->cursor_page;
  const int16_t index = h->cursor_index;
  Walked w{};
  w.result = bt_prefix_addresses(h, bytes_of(prefix), static_cast<int16_t>(prefix.size()), collect, &w);
  EXPECT_EQ(h->cursor_state, state);
  EXPECT_EQ(h->cursor_page, page);
  EXPECT_EQ(h->cursor_index, index);
  return w;
}

// Keys in runs by their first byte (1, 2, 3, 5, 0x7F), in tree order: the
// run of 2 begins with the bare key "\x02", the run of 5 with the bare key
// twice, once at a negative address that sorts before the one a search for
// "\x05" starts from.
std::vector<BuildEntry> run_entries() {
  std::vector<BuildEntry> out;
  auto run = [&](char first, int count, int32_t base) {
    for (int i = 0; i < count; ++i) {
      char text[8];
      std::snprintf(text, sizeof text, "N%03d", i);
      out.push_back({std::string(1, first) + text, base + 7 * i});
    }
  };
  run('\x01', 7, 100);
  out.push_back({"\x02", 900});
  run('\x02', 5, 1000);
  run('\x03', 40, 2000);
  out.push_back({"\x05", -9});
  out.push_back({"\x05", 12});
  run('\x05', 4, 3000);
  run('\x7F', 11, 4000);
  return out;
}

// Every prefix worth walking: each run, absent ones between, before and
// after them, and longer prefixes inside a run.
const std::vector<std::string> kPrefixes = {
    std::string(1, '\x01'), std::string(1, '\x02'), std::string(1, '\x03'),
    std::string(1, '\x04'), std::string(1, '\x05'), std::string(1, '\x7F'),
    std::string(1, '\x00'), std::string(1, '\x7E'), std::string(1, '\xFE'),
    std::string("\x03N01"), std::string("\x05N"), std::string("\x03N039"),
    std::string("\x03N0399")};

TEST_F(PrefixWalk, GivesTheCursorWalksAddressesOnTreesOfEveryShape) {
  struct Case {
    const char* what;
    BuildShape shape;
    int16_t page_size;
  } cases[] = {
      {"one leaf", {}, 1024},
      {"two levels", {.per_leaf = 8}, 512},
      {"many levels", {.per_leaf = 3, .per_internal = 2}, 128},
      {"one entry per leaf", {.per_leaf = 1, .per_internal = 3}, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BTreeHandle* h = make_tree(run_entries(), c.shape, c.page_size, "X.IDX", 8);
    ASSERT_NE(h, nullptr);
    if (std::string(c.what) == "one leaf") {
      ASSERT_EQ(h->tree->height, 1);
    } else if (std::string(c.what) == "many levels") {
      ASSERT_GE(h->tree->height, 5);
    }
    BTreeHandle* other = bt_open(dos("X.IDX").c_str(), nullptr);
    ASSERT_NE(other, nullptr);
    for (const std::string& prefix : kPrefixes) {
      SCOPED_TRACE(::testing::PrintToString(prefix));
      bool ok = false;
      const std::vector<int32_t> expected = cursor_walk(other, prefix, &ok);
      ASSERT_TRUE(ok);
      const Walked got = prefix_walk(h, prefix);
      EXPECT_EQ(got.result, 1);
      EXPECT_EQ(got.addresses, expected);
    }
    // The runs as they were built (the bare "\x05" at -9 lies before the
    // start of the run of 5).
    EXPECT_EQ(prefix_walk(h, std::string(1, '\x03')).addresses.size(), 40u);
    EXPECT_EQ(prefix_walk(h, std::string(1, '\x02')).addresses.front(), 900);
    EXPECT_EQ(prefix_walk(h, std::string(1, '\x05')).addresses.front(), 12);
    EXPECT_TRUE(prefix_walk(h, std::string(1, '\x04')).addresses.empty());
    ASSERT_EQ(bt_close(other), 1);
    ASSERT_EQ(bt_close(h), 1);
    ASSERT_EQ(bt_shutdown(), 1);
    std::remove(drive_.host("X.IDX").c_str());
  }
}

TEST_F(PrefixWalk, GivesTheCursorWalksAddressesAfterDeletions) {
  const std::vector<BuildEntry> entries = run_entries();
  BTreeHandle* h = make_tree(entries, {.per_leaf = 3, .per_internal = 3}, 128);
  ASSERT_NE(h, nullptr);
  // Every third entry, then the whole run of 1 and most of the run of 3:
  // leaves emptied and freed, neighbours merged, levels lowered.
  for (size_t i = 0; i < entries.size(); ++i) {
    const BuildEntry& e = entries[i];
    const bool drop = i % 3 == 0 || e.key[0] == '\x01' || (e.key[0] == '\x03' && i % 5 != 0);
    if (!drop) continue;
    ASSERT_EQ(bt_delete(h, bytes_of(e.key), static_cast<int16_t>(e.key.size()), e.address), 1)
        << i;
  }
  ASSERT_EQ(bt_check_tree(h, nullptr, nullptr), 0);
  for (const std::string& prefix : kPrefixes) {
    SCOPED_TRACE(::testing::PrintToString(prefix));
    bool ok = false;
    const std::vector<int32_t> expected = cursor_walk(h, prefix, &ok);
    ASSERT_TRUE(ok);
    const Walked got = prefix_walk(h, prefix);
    EXPECT_EQ(got.result, 1);
    EXPECT_EQ(got.addresses, expected);
  }
  EXPECT_TRUE(prefix_walk(h, std::string(1, '\x01')).addresses.empty());
}

TEST_F(PrefixWalk, AnEmptyTreeGivesNothing) {
  BTreeHandle* h = make_tree({}, {});
  ASSERT_NE(h, nullptr);
  const Walked w = prefix_walk(h, "K");
  EXPECT_EQ(w.result, 1);
  EXPECT_EQ(w.calls, 0);
}

TEST_F(PrefixWalk, TheSinkStopsTheWalk) {
  BTreeHandle* h = make_tree(run_entries(), {.per_leaf = 3}, 128);
  ASSERT_NE(h, nullptr);
  int calls = 0;
  const auto once = [](void* context, const int32_t*, int32_t) {
    ++*static_cast<int*>(context);
    return false;
  };
  EXPECT_EQ(bt_prefix_addresses(h, bytes_of("\x03"), 1, once, &calls), 0);
  EXPECT_EQ(calls, 1);
}

// Leaves are pages 1..8 with three entries each (24 entries), page size 128.
TEST_F(PrefixWalk, ADamagedLeafChainEndsWithAnError) {
  // The leaf-chain damages every walk over leaves must end on, and counts
  // and slots a checked leaf must not take: one entry more or fewer than
  // its keys, and two slots sharing bytes.
  std::vector<LeafDamage> cases = leaf_chain_damages();
  cases.push_back({"leaf counting one entry more", 4,
                   [](uint8_t* p, int32_t) { le_put_i16(p + 12, 4); }});
  cases.push_back({"leaf counting one entry fewer", 4,
                   [](uint8_t* p, int32_t) { le_put_i16(p + 12, 2); }});
  cases.push_back({"slot keys overlapping", 6,
                   [](uint8_t* p, int32_t) { le_put_i16(p + 16 + 8, le_get_i16(p + 16)); }});
  std::vector<int32_t> sound;
  for (int i = 0; i < 24; ++i) sound.push_back(i + 1);
  for (const LeafDamage& c : cases) {
    SCOPED_TRACE(c.what);
    BTreeHandle* h = make_tree(bt_test_entries(leaf_chain_keys()), {.per_leaf = 3});
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->tree->last_leaf, 8);
    ASSERT_GT(h->tree->root, 8);
    ASSERT_TRUE(apply_leaf_damage(h, c));
    const Walked w = prefix_walk(h, "K");
    EXPECT_EQ(w.result, -1);
    EXPECT_EQ(bt_error, BT_E_DAMAGED);
    EXPECT_EQ(bt_error_class, 16);
    // What was handed out before the damage showed is what the sound tree
    // holds there.
    ASSERT_LE(w.addresses.size(), sound.size());
    EXPECT_TRUE(std::equal(w.addresses.begin(), w.addresses.end(), sound.begin()));
    ASSERT_EQ(bt_close(h), 1);
    ASSERT_EQ(bt_shutdown(), 1);
    std::remove(drive_.host("X.IDX").c_str());
  }
}

TEST_F(PrefixWalk, AFailingReadEndsWithAnError) {
  const std::vector<std::string> keys = leaf_chain_keys();
  for (int nth = 1; nth <= 4; ++nth) {
    SCOPED_TRACE(nth);
    BTreeHandle* h = make_cold_tree(bt_test_entries(keys), {.per_leaf = 3});
    ASSERT_NE(h, nullptr);
    plat_fault_arm(PLAT_OP_READ, nth, PLAT_FAULT_FAIL);
    const Walked w = prefix_walk(h, "K");
    plat_fault_clear();
    EXPECT_EQ(w.result, -1);
    EXPECT_EQ(bt_error, BT_E_FIX);
    ASSERT_EQ(bt_close(h), 1);
    ASSERT_EQ(bt_shutdown(), 1);
    std::remove(drive_.host("X.IDX").c_str());
  }
}

}  // namespace
