// Deletion: refusals, emptied leaves and parents, the merge threshold, the
// order of merge attempts, root collapse and the cursors on removed and
// merged entries.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"
#include "platform/dosfs.h"
#include "tests/support/btree_builder.h"
#include "tests/support/btree_model.h"

namespace {

std::string K(const std::string& start, size_t len) {
  std::string s = start;
  s.resize(len, '.');
  return s;
}

const uint8_t* B(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
int16_t L(const std::string& s) { return static_cast<int16_t>(s.size()); }

class DeleteTest : public IndexFileTest {
 protected:
  // Entries with keys start + dots of `len` bytes and addresses 1, 2, ...
  BTreeHandle* tree(const std::vector<std::string>& starts, size_t len, int per_leaf,
                    int16_t page = 128, int per_internal = 1000) {
    std::vector<std::string> keys;
    for (const std::string& s : starts) keys.push_back(K(s, len));
    BuildShape shape;
    shape.per_leaf = per_leaf;
    shape.per_internal = per_internal;
    return make_tree(bt_test_entries(keys), shape, page, "X.IDX", 24);
  }
  int16_t del(BTreeHandle* h, const std::string& key, int32_t address) {
    return bt_delete(h, B(key), L(key), address);
  }
  std::vector<std::vector<uint8_t>> all_pages(BTreeHandle* h) {
    std::vector<std::vector<uint8_t>> out;
    for (int32_t p = 1; p <= h->tree->page_count; ++p) out.push_back(bt_test_read_page(h, p));
    return out;
  }
  size_t leaf_count(BTreeHandle* h) {
    LeafWalk w;
    EXPECT_TRUE(walk_leaves(h, &w)) << w.error;
    return w.leaves.size();
  }
};

TEST_F(DeleteTest, RefusalsChangeNothing) {
  BTreeHandle* h = make_tree({}, BuildShape(), 128, "E.IDX", 24);
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(-1, del(h, "A", 1));
  EXPECT_EQ(BT_E_EMPTY, bt_error);
  EXPECT_EQ(25, bt_error_class);
  EXPECT_EQ(BT_OP_DELETE, bt_operation);

  BTreeHandle* t = tree({"A", "B", "C", "D", "E", "F"}, 20, 3);
  ASSERT_NE(nullptr, t);
  const auto before = all_pages(t);
  // Absent: another address under a stored key, a key between, a key above.
  const std::pair<std::string, int32_t> absent[] = {
      {K("B", 20), 5}, {K("B5", 20), 2}, {K("Z", 20), 1}, {K("a", 20), 2}};
  for (const auto& e : absent) {
    EXPECT_EQ(-1, del(t, e.first, e.second)) << e.first;
    EXPECT_EQ(BT_E_NOT_FOUND, bt_error);
    EXPECT_EQ(27, bt_error_class);
  }
  EXPECT_EQ(before, all_pages(t));
}

TEST_F(DeleteTest, LastEntryEmptiesTheTreeAndItsPageIsReused) {
  BTreeHandle* h = make_tree({}, BuildShape(), 128, "X.IDX", 24);
  ASSERT_NE(nullptr, h);
  BTreeHandle* c = bt_open(dos("X.IDX").c_str(), nullptr);
  ASSERT_EQ(1, bt_insert(h, B("only"), 4, 9, 0));
  int32_t a = 0;
  ASSERT_EQ(BT_FOUND, bt_find(c, B("only"), 4, &a));
  ASSERT_EQ(1, del(h, "ONLY", 9));
  TreeDescriptor* t = h->tree;
  EXPECT_EQ(0, t->root);
  EXPECT_EQ(0, t->first_leaf);
  EXPECT_EQ(0, t->last_leaf);
  EXPECT_EQ(0, t->height);
  EXPECT_EQ(1, t->free_head);
  EXPECT_EQ(0, node_view(h, 1).leftmost);  // a free page
  EXPECT_EQ(BT_PAST_LAST, c->cursor_state);
  EXPECT_EQ("", tree_problems(h));

  ASSERT_EQ(1, bt_insert(h, B("again"), 5, 1, 0));
  EXPECT_EQ(1, t->page_count);
  EXPECT_EQ(1, t->root);
  EXPECT_EQ(0, t->free_head);
  EXPECT_EQ(1, t->height);
}

TEST_F(DeleteTest, EmptiedLeafAndChildlessParentAreFreed) {
  // Leaves [1 2] [3 4] [5] under [L1 L2] and [L3], under the root. Deleting 5
  // frees its leaf, then its parent (left without children), and the root,
  // left with one child, gives way to it.
  BTreeHandle* h = tree({"1", "2", "3", "4", "5"}, 4, 2, 128, 2);
  ASSERT_NE(nullptr, h);
  ASSERT_EQ(3, h->tree->height);
  TreeDescriptor* t = h->tree;
  const int32_t leaf5 = t->last_leaf;
  ASSERT_EQ(3, leaf5);
  const int32_t old_root = t->root;
  const int32_t parent5 = node_view(h, old_root).children.at(0);
  const int32_t parent12 = node_view(h, old_root).leftmost;
  ASSERT_EQ(1, del(h, K("5", 4), 5));
  EXPECT_EQ(2, t->height);
  EXPECT_EQ(parent12, t->root);
  EXPECT_EQ(2, t->last_leaf);
  EXPECT_EQ(0, node_view(h, t->last_leaf).next);
  EXPECT_EQ((std::vector<int32_t>{old_root, parent5, leaf5}), free_list(h));
  EXPECT_EQ("", tree_problems(h));
}

TEST_F(DeleteTest, MergeThresholdForHalfKilobytePages) {
  // T = 3 * (512 - 16) / 4 = 372. [A..E] (five entries of 89 bytes) keeps
  // exactly T after one removal and is left alone; after the next it is below
  // T and, as the leftmost child, takes in its right neighbour [F] only when
  // the two together stay below T: with F's key of 81 bytes they make 372,
  // with 80 bytes 371.
  struct Case {
    size_t f_length;
    bool merged;
  } cases[] = {{81, false}, {80, true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.f_length);
    std::vector<std::string> keys;
    for (const char* s : {"A", "B", "C", "D", "E"}) keys.push_back(K(s, 81));
    keys.push_back(K("F", c.f_length));
    BuildShape shape;
    shape.per_leaf = 5;
    BTreeHandle* h = make_tree(bt_test_entries(keys), shape, 512, "M" + std::to_string(n++) + ".IDX", 24);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(2u, leaf_count(h));
    ASSERT_EQ(1, del(h, keys[4], 5));
    EXPECT_EQ(372, bt_node_used(h, bt_test_read_page(h, 1).data()));
    EXPECT_EQ(2u, leaf_count(h));
    ASSERT_EQ(1, del(h, keys[3], 4));
    EXPECT_EQ(c.merged ? 1u : 2u, leaf_count(h));
    EXPECT_EQ(c.merged ? 1 : 2, h->tree->height);
    EXPECT_EQ("", tree_problems(h));
    EXPECT_EQ(1, bt_close(h));
  }
}

TEST_F(DeleteTest, InternalMergeCountsTheSeparatorItsLeftmostChildNeeds) {
  // Three levels on 128-byte pages (T = 84): the root over I1 = [L1 | L2] and
  // I2 = [L3 | L4], one entry per leaf. Deleting L4's entry leaves I2 with
  // only its leftmost child, and I2 is offered to I1. The two together take
  // I1's one slot, 12 bytes for the slot L3 needs, and L3's first key unless
  // it equals I1's last key, plus the 16-byte header.
  struct Case {
    const char* what;
    std::vector<std::string> keys;
    bool merged;
  } cases[] = {
      {"distinct keys, 16 + 32 + 12 + 23 = 83", {K("A", 20), K("B", 20), K("C", 23), K("D", 20)}, true},
      {"distinct keys, 16 + 32 + 12 + 24 = 84", {K("A", 20), K("B", 20), K("C", 24), K("D", 20)}, false},
      {"shared key, 16 + 55 + 12 = 83", {K("A", 20), K("M", 43), K("M", 43), K("Z", 20)}, true},
      {"shared key, 16 + 56 + 12 = 84", {K("A", 20), K("M", 44), K("M", 44), K("Z", 20)}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BuildShape shape;
    shape.per_leaf = 1;
    shape.per_internal = 2;
    BTreeHandle* h =
        make_tree(bt_test_entries(c.keys), shape, 128, "I" + std::to_string(n++) + ".IDX", 24);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(3, h->tree->height);
    ASSERT_EQ(1, del(h, c.keys[3], 4));
    EXPECT_EQ(c.merged ? 2 : 3, h->tree->height);
    EXPECT_EQ(3u, leaf_count(h));
    EXPECT_EQ("", tree_problems(h));
    EXPECT_EQ(1, bt_close(h));
  }
}

TEST_F(DeleteTest, NoRightMergeWhenTheLeftMergeDoesNotFit) {
  // Three leaves of four 89-byte entries (each exactly T = 372). After the
  // third is thinned to [I] and the middle one to [E F], the middle one does
  // not fit into the left neighbour, so its right neighbour, which would fit
  // into it, is not tried either.
  std::vector<std::string> starts;
  for (char ch = 'A'; ch <= 'L'; ++ch) starts.push_back(std::string(1, ch));
  BTreeHandle* h = tree(starts, 81, 4, 512);
  ASSERT_NE(nullptr, h);
  ASSERT_EQ(3u, leaf_count(h));
  for (const char* s : {"L", "K", "J", "H", "G"}) {
    ASSERT_EQ(1, del(h, K(s, 81), s[0] - 'A' + 1)) << s;
    EXPECT_EQ(3u, leaf_count(h)) << s;
  }
  EXPECT_EQ("", tree_problems(h));
  // From here the leftmost leaf offers itself to its right neighbour.
  ASSERT_EQ(1, del(h, K("F", 81), 6));
  EXPECT_EQ(3u, leaf_count(h));  // [A B C D] + [E] = 461
  ASSERT_EQ(1, del(h, K("A", 81), 1));
  EXPECT_EQ(3u, leaf_count(h));  // [B C D] + [E] = 372, not below T
  ASSERT_EQ(1, del(h, K("B", 81), 2));
  EXPECT_EQ(2u, leaf_count(h));  // [C D] + [E] = 283: merged
  ASSERT_EQ(1, del(h, K("D", 81), 4));
  EXPECT_EQ(1u, leaf_count(h));  // [C E] + [I]: merged, the root collapses
  EXPECT_EQ(1, h->tree->height);
  EXPECT_EQ("", tree_problems(h));
}

TEST_F(DeleteTest, MergeMovesCursorsIntoTheLeftNeighbourAndCollapsesTheRoot) {
  // [A B C] [D E F] with 12-byte entries (T = 84 for 128-byte pages): taking
  // F leaves [D E] at 40 bytes, and [A B C] + [D E] = 76 merge. The root is
  // then left with one child and gives way to it.
  BTreeHandle* h = tree({"A", "B", "C", "D", "E", "F"}, 4, 3);
  ASSERT_NE(nullptr, h);
  BTreeHandle* on_e = bt_open(dos("X.IDX").c_str(), nullptr);
  BTreeHandle* on_f = bt_open(dos("X.IDX").c_str(), nullptr);
  int32_t a = 0;
  ASSERT_EQ(BT_FOUND, bt_find(on_e, B(K("E", 4)), 4, &a));
  ASSERT_EQ(BT_FOUND, bt_find(on_f, B(K("F", 4)), 4, &a));
  const int32_t old_root = h->tree->root;
  ASSERT_EQ(1, del(h, K("F", 4), 6));
  EXPECT_EQ(1, h->tree->height);
  EXPECT_EQ(1, h->tree->root);
  EXPECT_EQ(1, h->tree->last_leaf);
  EXPECT_EQ((std::vector<int32_t>{old_root, 2}), free_list(h));
  EXPECT_EQ(1, on_e->cursor_page);
  EXPECT_EQ(4, on_e->cursor_index);  // index 1 + the neighbour's 3 entries
  EXPECT_EQ(BT_PAST_LAST, on_f->cursor_state);  // F was the last entry
  EXPECT_EQ("", tree_problems(h));
}

TEST_F(DeleteTest, CursorOnARemovedEntryEndsOnTheOneThatFollowed) {
  // Full leaves [A B C D] [E F G H]: none of these removals merges.
  BTreeHandle* h = tree({"A", "B", "C", "D", "E", "F", "G", "H"}, 20, 4);
  ASSERT_NE(nullptr, h);
  struct Case {
    const char* removed;
    int32_t address;
    int32_t page;
    int16_t index;
  } cases[] = {
      {"B", 2, 1, 1},  // inside a leaf: the next slot moves under the cursor
      {"D", 4, 2, 0},  // a leaf's last entry: the next leaf's first
  };
  for (const Case& c : cases) {
    BTreeHandle* cur = bt_open(dos("X.IDX").c_str(), nullptr);
    int32_t a = 0;
    ASSERT_EQ(BT_FOUND, bt_find(cur, B(K(c.removed, 20)), 20, &a));
    ASSERT_EQ(1, del(h, K(c.removed, 20), c.address)) << c.removed;
    EXPECT_EQ(c.page, cur->cursor_page) << c.removed;
    EXPECT_EQ(c.index, cur->cursor_index) << c.removed;
  }
  // The first entry of a leaf goes, its separator stays and still routes.
  const std::string sep = node_view(h, h->tree->root).keys.at(0);
  ASSERT_EQ(1, del(h, K("E", 20), 5));
  EXPECT_EQ(sep, node_view(h, h->tree->root).keys.at(0));
  BTreeHandle* f = bt_open(dos("X.IDX").c_str(), nullptr);
  int32_t a = 0;
  for (const char* s : {"A", "C", "F", "G", "H"}) {
    EXPECT_EQ(BT_FOUND, bt_find(f, B(K(s, 20)), 20, &a)) << s;
  }
  EXPECT_EQ(BT_NOT_FOUND, bt_find(f, B(K("E", 20)), 20, &a));
  EXPECT_EQ(6, a);
  EXPECT_EQ("", tree_problems(h));
}

TEST_F(DeleteTest, InternalNodesMergeAndTheTreeShrinksToEmpty) {
  // A tree four levels high on 64-byte pages, emptied from both ends in
  // turn: every level merges and collapses on the way, and every page ends on
  // the free list.
  std::vector<std::string> starts;
  for (int i = 0; i < 120; ++i) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%03d", i);
    starts.push_back(buf);
  }
  BTreeHandle* h = tree(starts, 3, 3, 64, 3);
  ASSERT_NE(nullptr, h);
  ASSERT_GE(h->tree->height, 4);
  int lo = 0;
  int hi = 119;
  for (int n = 0; lo <= hi; ++n) {
    const int i = n % 2 ? hi-- : lo++;
    ASSERT_EQ(1, del(h, starts[i], i + 1)) << i;
    ASSERT_EQ("", tree_problems(h)) << "after deleting " << i;
  }
  EXPECT_EQ(0, h->tree->root);
  EXPECT_EQ(0, h->tree->height);
  EXPECT_EQ(static_cast<size_t>(h->tree->page_count), free_list(h).size());
}

TEST_F(DeleteTest, PageFailuresLeaveNoPageFixed) {
  // Every page read fails once in turn on a cold file: a merge with root
  // collapse, and a run of deletes through a four-level tree that empties
  // leaves, frees parents and merges internal nodes.
  std::vector<std::string> starts;
  for (int i = 0; i < 60; ++i) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%03d", i);
    starts.push_back(buf);
  }
  auto make = [&](const std::vector<std::string>& keys, size_t len, int per_leaf, int16_t page,
                  int per_internal) {
    return [=, this](const std::string& name) {
      std::vector<std::string> full;
      for (const std::string& s : keys) full.push_back(K(s, len));
      BuildShape shape;
      shape.per_leaf = per_leaf;
      shape.per_internal = per_internal;
      return make_cold_tree(bt_test_entries(full), shape, page, name, 24);
    };
  };
  EXPECT_GE(fail_each_call(make({"A", "B", "C", "D", "E", "F"}, 4, 3, 128, 1000),
                           [&](BTreeHandle* h) { return del(h, K("F", 4), 6); }, PLAT_OP_READ),
            3);
  EXPECT_GE(fail_each_call(make(starts, 3, 3, 64, 3),
                           [&](BTreeHandle* h) {
                             for (int i = 0; i < 30; ++i) {
                               if (del(h, starts[i], i + 1) != 1) return static_cast<int16_t>(-1);
                             }
                             return static_cast<int16_t>(1);
                           },
                           PLAT_OP_READ),
            10);
}

TEST_F(DeleteTest, KeyAfterAnEmptyKeyTakesItsBytesAlong) {
  // An empty key has the offset of the key after it without sharing its
  // bytes: removing that key must still remove its bytes.
  BTreeHandle* h = make_tree(bt_test_entries({"", "abc", "abd"}), BuildShape(), 128, "X.IDX", 24);
  ASSERT_NE(nullptr, h);
  const NodeView before = node_view(h, 1);
  ASSERT_EQ(before.offsets[0], before.offsets[1]);
  ASSERT_EQ(1, del(h, "abc", 2));
  const NodeView after = node_view(h, 1);
  EXPECT_EQ((std::vector<std::string>{"", "abd"}), after.keys);
  EXPECT_EQ(128 - 3, after.key_start);
  EXPECT_EQ(after.offsets[0], after.offsets[1]);
  EXPECT_EQ("", tree_problems(h));
  ASSERT_EQ(1, del(h, "abd", 3));
  EXPECT_EQ(128, node_view(h, 1).key_start);
  EXPECT_EQ("", tree_problems(h));
}

}  // namespace
