// Walks along the leaf chain of a damaged file end with BT_E_DAMAGED instead
// of running for ever, and sound walks - also while the tree changes under
// them - never take a revisit for damage.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"
#include "engine/btree/walk.h"
#include "platform/dosfs.h"
#include "platform/le.h"
#include "tests/support/btree_builder.h"

namespace {

class Walk : public IndexFileTest {};

std::vector<std::string> keys(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    char b[16];
    std::snprintf(b, sizeof b, "K%03d", i);
    out.push_back(b);
  }
  return out;
}

// Steps with `step` until the walk stops; the addresses read and the last
// result. Gives up (with a failure) after `limit` steps.
int16_t walk(BTreeHandle* h, int16_t (*step)(BTreeHandle*, int32_t*), std::vector<int32_t>* seen,
             int limit = 10000) {
  for (int i = 0; i < limit; ++i) {
    int32_t address = 0;
    const int16_t r = step(h, &address);
    if (r != 1) return r;
    seen->push_back(address);
  }
  ADD_FAILURE() << "the walk did not end";
  return 0;
}

// Leaves are pages 1..5 with two entries each (addresses 1..10).
TEST_F(Walk, ALinkBackIntoTheChainEndsTheWalkAtTheFirstRevisit) {
  struct Case {
    const char* what;
    int32_t page;   // the leaf whose link is damaged
    int offset;     // 4: previous link, 8: next link
    int32_t value;  // where it leads
    bool forward;
    size_t entries;  // entries read before the walk stops; 0: only bounded
  } cases[] = {
      {"next link to itself (first leaf)", 1, 8, 1, true, 2},
      {"next link to itself", 3, 8, 3, true, 6},
      {"next link back to the leaf before", 3, 8, 2, true, 6},
      {"next link back to the first leaf", 5, 8, 1, true, 10},
      {"next link back three leaves", 5, 8, 2, true, 0},
      {"previous link to itself (last leaf)", 5, 4, 5, false, 2},
      {"previous link back to the leaf after", 2, 4, 3, false, 8},
      {"previous link back to the last leaf", 1, 4, 5, false, 10},
      {"previous link back three leaves", 1, 4, 4, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BTreeHandle* h = make_tree(bt_test_entries(keys(10)), {.per_leaf = 2});
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->tree->last_leaf, 5);
    ASSERT_TRUE(bt_test_edit_page(h, c.page, [&](uint8_t* p) { le_put_i32(p + c.offset, c.value); }));
    std::vector<int32_t> seen;
    int16_t r = 0;
    if (c.forward) {
      r = walk(h, bt_next, &seen);
    } else {
      int32_t address = 0;
      ASSERT_EQ(bt_last(h, &address), 1);
      seen.push_back(address);
      r = walk(h, bt_previous, &seen);
    }
    EXPECT_EQ(r, -1);
    EXPECT_EQ(bt_error, BT_E_DAMAGED);
    EXPECT_EQ(bt_error_class, c.forward ? 16 : 17);
    if (c.entries != 0) {
      EXPECT_EQ(seen.size(), c.entries);
      EXPECT_EQ(std::set<int32_t>(seen.begin(), seen.end()).size(), seen.size())
          << "an entry was read twice";
    } else {
      EXPECT_LE(seen.size(), 20u);
    }
    // The cursor stays on the entry it stood on; stepping again finds the
    // damage again.
    int32_t address = 0;
    EXPECT_EQ(bt_current_address(h, &address), 1);
    EXPECT_EQ(address, seen.back());
    EXPECT_EQ(c.forward ? bt_next(h, &address) : bt_previous(h, &address), -1);
    EXPECT_EQ(bt_error, BT_E_DAMAGED);
    ASSERT_EQ(bt_close(h), 1);
    ASSERT_EQ(bt_shutdown(), 1);
    std::remove(drive_.host("X.IDX").c_str());
  }
}

TEST_F(Walk, ALongCycleEndsWithinTheFileSize) {
  // 40 leaves; the last leads back to the second: a cycle of 39 leaves.
  BTreeHandle* h = make_tree(bt_test_entries(keys(40)), {.per_leaf = 1});
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->tree->last_leaf, 40);
  ASSERT_TRUE(bt_test_edit_page(h, 40, [](uint8_t* p) { le_put_i32(p + 8, 2); }));
  std::vector<int32_t> seen;
  EXPECT_EQ(walk(h, bt_next, &seen), -1);
  EXPECT_EQ(bt_error, BT_E_DAMAGED);
  // No more steps than the file has pages (the first entry takes none).
  EXPECT_LE(seen.size(), static_cast<size_t>(bt_file_pages(h->tree)) + 1);
}

TEST_F(Walk, ARingLinkedBothWaysEndsWithinTheFileSize) {
  // The last of 10 leaves leads to the first, and the first back to the last:
  // every link agrees with its neighbour's, only the count of steps ends it.
  BTreeHandle* h = make_tree(bt_test_entries(keys(10)), {.per_leaf = 1});
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(bt_test_edit_page(h, 10, [](uint8_t* p) { le_put_i32(p + 8, 1); }));
  ASSERT_TRUE(bt_test_edit_page(h, 1, [](uint8_t* p) { le_put_i32(p + 4, 10); }));
  std::vector<int32_t> seen;
  EXPECT_EQ(walk(h, bt_next, &seen), -1);
  EXPECT_EQ(bt_error, BT_E_DAMAGED);
  EXPECT_LE(seen.size(), static_cast<size_t>(bt_file_pages(h->tree)) + 1);
  EXPECT_GE(seen.size(), 10u);
}

TEST_F(Walk, SoundWalksBothWaysAndAfterFindsAreNotDamage) {
  BTreeHandle* h = make_tree(bt_test_entries(keys(30)), {.per_leaf = 3});
  ASSERT_NE(h, nullptr);
  for (int round = 0; round < 3; ++round) {
    std::vector<int32_t> seen;
    EXPECT_EQ(walk(h, bt_next, &seen), BT_PAST_LAST);
    EXPECT_EQ(seen.size(), 30u);
    seen.clear();
    EXPECT_EQ(walk(h, bt_previous, &seen), BT_BEFORE_FIRST);
    EXPECT_EQ(seen.size(), 30u);
    // Back and forth over one leaf boundary, then from a found entry.
    int32_t address = 0;
    for (int i = 0; i < 4; ++i) ASSERT_EQ(bt_next(h, &address), 1);
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(bt_previous(h, &address), 1);
      EXPECT_EQ(bt_previous(h, &address), 1);
      EXPECT_EQ(bt_next(h, &address), 1);
      EXPECT_EQ(bt_next(h, &address), 1);
    }
    EXPECT_EQ(address, 4);
    const std::string k = keys(30)[static_cast<size_t>(round * 7)];
    EXPECT_EQ(bt_find(h, reinterpret_cast<const uint8_t*>(k.data()), 4, &address), BT_FOUND);
    seen.clear();
    EXPECT_EQ(walk(h, bt_next, &seen), BT_PAST_LAST);
    EXPECT_EQ(seen.size(), static_cast<size_t>(30 - round * 7 - 1));
    seen.clear();
    EXPECT_EQ(walk(h, bt_previous, &seen), BT_BEFORE_FIRST);
    EXPECT_EQ(seen.size(), 30u);
  }
}

TEST_F(Walk, AWalkWhileTheTreeChangesIsNotDamage) {
  // Entries are deleted behind the cursor and inserted ahead of it, so
  // leaves are freed and their pages taken again further on.
  BTreeHandle* h = make_tree(bt_test_entries(keys(60)), {.per_leaf = 4}, 128, "X.IDX", 16);
  ASSERT_NE(h, nullptr);
  BTreeHandle* changer = bt_open(dos("X.IDX").c_str(), nullptr);
  ASSERT_NE(changer, nullptr);
  int32_t address = 0;
  int steps = 0;
  int next_key = 0;
  int16_t r = 1;
  while ((r = bt_next(h, &address)) == 1 && steps < 2000) {
    ++steps;
    if (address <= 60 && steps % 3 != 0) {
      const std::string behind = keys(60)[static_cast<size_t>(address - 1)];
      ASSERT_EQ(bt_delete(changer, reinterpret_cast<const uint8_t*>(behind.data()), 4, address), 1);
    }
    if (next_key < 100) {
      char k[16];
      std::snprintf(k, sizeof k, "Z%03d", next_key++);
      ASSERT_EQ(bt_insert(changer, reinterpret_cast<const uint8_t*>(k), 4, 1000 + next_key, 0), 1);
    }
  }
  EXPECT_EQ(r, BT_PAST_LAST) << "error " << bt_error << " class " << bt_error_class;
  EXPECT_GT(steps, 30);
  EXPECT_EQ(bt_check_tree(changer, nullptr, nullptr), 0);
}

}  // namespace
