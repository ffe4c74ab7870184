// Replacement of one entry by another: in place within one leaf, across
// leaves, the same entry, and the refusals made before anything changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"
#include "platform/dosfs.h"
#include "tests/support/btree_builder.h"
#include "tests/support/btree_model.h"

namespace {

std::string K(const std::string& start) {
  std::string s = start;
  s.resize(20, '.');
  return s;
}

const uint8_t* B(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

class ReplaceTest : public IndexFileTest {
 protected:
  void SetUp() override {
    IndexFileTest::SetUp();
    // Leaves [A B C] [D E F] [G H] of 28-byte entries on 128-byte pages: each
    // has room for one more entry.
    std::vector<std::string> keys;
    for (const char* s : {"A", "B", "C", "D", "E", "F", "G", "H"}) keys.push_back(K(s));
    BuildShape shape;
    shape.per_leaf = 3;
    h_ = make_tree(bt_test_entries(keys), shape, 128, "X.IDX", 24);
    ASSERT_NE(nullptr, h_);
  }
  int16_t replace(BTreeHandle* h, const std::string& old_key, int32_t old_address,
                  const std::string& new_key, int32_t new_address, int16_t dup = 1) {
    return bt_replace(h, B(old_key), static_cast<int16_t>(old_key.size()), old_address,
                      B(new_key), static_cast<int16_t>(new_key.size()), new_address, dup);
  }
  std::vector<std::vector<uint8_t>> all_pages() {
    std::vector<std::vector<uint8_t>> out;
    for (int32_t p = 1; p <= h_->tree->page_count; ++p) out.push_back(bt_test_read_page(h_, p));
    return out;
  }
  std::vector<std::string> keys() {
    LeafWalk w;
    EXPECT_TRUE(walk_leaves(h_, &w)) << w.error;
    std::vector<std::string> out;
    for (const WalkEntry& e : w.entries) out.push_back(e.entry.key + "/" + std::to_string(e.entry.address));
    return out;
  }
  BTreeHandle* h_ = nullptr;
};

TEST_F(ReplaceTest, WithinOneLeafTouchesNoOtherPage) {
  const auto before = all_pages();
  const int32_t pages = h_->tree->page_count;
  ASSERT_EQ(1, replace(h_, K("E"), 5, K("E5"), 50));
  EXPECT_EQ(BT_OP_REPLACE, bt_operation);
  EXPECT_EQ(pages, h_->tree->page_count);
  EXPECT_EQ(0, h_->tree->free_head);
  const auto after = all_pages();
  for (size_t p = 0; p < before.size(); ++p) {
    if (p + 1 != 2) {
      EXPECT_EQ(before[p], after[p]) << "page " << p + 1;
    }
  }
  EXPECT_EQ((std::vector<std::string>{K("D"), K("E5"), K("F")}), node_view(h_, 2).keys);
  EXPECT_EQ("", tree_problems(h_));
}

TEST_F(ReplaceTest, CursorOnTheOldEntryEndsOnTheOneThatFollowed) {
  BTreeHandle* c = bt_open(dos("X.IDX").c_str(), nullptr);
  int32_t a = 0;
  ASSERT_EQ(BT_FOUND, bt_find(c, B(K("E")), 20, &a));
  ASSERT_EQ(1, replace(h_, K("E"), 5, K("D5"), 50));  // same leaf, before the follower
  ASSERT_EQ(1, bt_current_address(c, &a));
  EXPECT_EQ(6, a);  // F
  ASSERT_EQ(BT_FOUND, bt_find(c, B(K("B")), 20, &a));
  ASSERT_EQ(1, replace(h_, K("B"), 2, K("G5"), 70));  // another leaf
  ASSERT_EQ(1, bt_current_address(c, &a));
  EXPECT_EQ(3, a);  // C
  EXPECT_EQ((std::vector<std::string>{K("A") + "/1", K("C") + "/3", K("D") + "/4", K("D5") + "/50",
                                      K("F") + "/6", K("G") + "/7", K("G5") + "/70", K("H") + "/8"}),
            keys());
  EXPECT_EQ("", tree_problems(h_));
}

TEST_F(ReplaceTest, SameEntryChangesNothingButMovesTheCallersCursorOn) {
  BTreeHandle* other = bt_open(dos("X.IDX").c_str(), nullptr);
  int32_t a = 0;
  ASSERT_EQ(BT_FOUND, bt_find(h_, B(K("c")), 20, &a));  // letter case does not matter
  ASSERT_EQ(BT_FOUND, bt_find(other, B(K("C")), 20, &a));
  const auto before = all_pages();
  ASSERT_EQ(1, replace(h_, K("C"), 3, K("c"), 3));
  EXPECT_EQ(before, all_pages());
  ASSERT_EQ(1, bt_current_address(h_, &a));
  EXPECT_EQ(4, a);  // D, on the next leaf
  ASSERT_EQ(1, bt_current_address(other, &a));
  EXPECT_EQ(3, a);
  // Not positioned: nothing at all happens, even for an absent entry.
  BTreeHandle* fresh = bt_open(dos("X.IDX").c_str(), nullptr);
  EXPECT_EQ(1, replace(fresh, K("Q"), 1, K("Q"), 1));
  // Positioned, absent: refused.
  EXPECT_EQ(-1, replace(h_, K("Q"), 1, K("Q"), 1));
  EXPECT_EQ(BT_E_NOT_FOUND, bt_error);
  EXPECT_EQ(20, bt_error_class);
  EXPECT_EQ(before, all_pages());
}

TEST_F(ReplaceTest, RefusalsComeBeforeAnyChange) {
  struct Case {
    const char* name;
    std::string old_key;
    int32_t old_address;
    std::string new_key;
    int32_t new_address;
    int16_t dup;
    int16_t code;
    int16_t error_class;
  } cases[] = {
      {"new entry exists", K("B"), 2, K("g"), 7, 1, BT_E_EXISTS, 21},
      {"equal key next to the new entry", K("B"), 2, K("e"), 9, 0, BT_E_DUPLICATE, 21},
      {"old entry absent", K("B"), 9, K("B5"), 9, 1, BT_E_NOT_FOUND, 20},
  };
  const auto before = all_pages();
  for (const Case& c : cases) {
    EXPECT_EQ(-1, replace(h_, c.old_key, c.old_address, c.new_key, c.new_address, c.dup)) << c.name;
    EXPECT_EQ(c.code, bt_error) << c.name;
    EXPECT_EQ(c.error_class, bt_error_class) << c.name;
    EXPECT_EQ(before, all_pages()) << c.name;
  }
  // An over-long new key: refused with the error variables as they were.
  bt_error = 77;
  bt_error_class = 88;
  EXPECT_EQ(-1, replace(h_, K("B"), 2, std::string(101, 'x'), 1));
  EXPECT_EQ(77, bt_error);
  EXPECT_EQ(88, bt_error_class);
  EXPECT_EQ(before, all_pages());
}

TEST_F(ReplaceTest, EmptyTreeReportsTheNewEntryAsExisting) {
  BTreeHandle* e = make_tree({}, BuildShape(), 128, "E.IDX", 24);
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(-1, bt_replace(e, B("a"), 1, 1, B("b"), 1, 2, 1));
  EXPECT_EQ(BT_E_EXISTS, bt_error);
  EXPECT_EQ(21, bt_error_class);
}

TEST_F(ReplaceTest, FullLeafFallsBackToInsertion) {
  // Fill the middle leaf, then replace within it by a longer key that no
  // longer fits after the old entry left: the insertion makes room.
  ASSERT_EQ(1, bt_insert(h_, B(K("E5")), 20, 55, 1));
  ASSERT_EQ(4, node_view(h_, 2).count);
  const std::string longer = K("E7") + std::string(20, '7');
  ASSERT_EQ(1, replace(h_, K("E"), 5, longer, 57));
  EXPECT_EQ((std::vector<std::string>{K("A") + "/1", K("B") + "/2", K("C") + "/3", K("D") + "/4",
                                      K("E5") + "/55", longer + "/57", K("F") + "/6", K("G") + "/7",
                                      K("H") + "/8"}),
            keys());
  EXPECT_EQ("", tree_problems(h_));
}

TEST_F(ReplaceTest, PageFailuresLeaveNoPageFixed) {
  // The new entry's leaf stays fixed through the nested delete and insert;
  // a failure anywhere in them must still release it.
  for (int16_t which : {static_cast<int16_t>(PLAT_OP_READ), static_cast<int16_t>(PLAT_OP_WRITE)}) {
    SCOPED_TRACE(which == PLAT_OP_READ ? "reads" : "writes");
    fail_each_call(
        [&](const std::string& name) {
          std::vector<std::string> keys;
          for (const char* s : {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L"}) {
            keys.push_back(K(s));
          }
          BuildShape shape;
          shape.per_leaf = 4;
          return make_cold_tree(bt_test_entries(keys), shape, 128, name, 24);
        },
        [&](BTreeHandle* h) { return replace(h, K("B"), 2, K("J5"), 50); }, which);
  }
}

}  // namespace
