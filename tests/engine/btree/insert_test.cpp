// Insertion: the first leaf, refusals, the key-length limits, shifts into
// neighbours, splits, root growth and the cursors held across them.
//
// Most fixtures use 128-byte pages and 20-byte keys: a leaf entry takes 28
// bytes, so four entries fill a leaf exactly (16 + 4 * 28 = 128), and an
// internal slot takes 32 bytes, so an internal node holds at most three.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"
#include "platform/dosfs.h"
#include "tests/support/btree_builder.h"
#include "tests/support/btree_model.h"

namespace {

// A 20-byte key: the given start, padded with dots ('.' sorts below digits
// and letters).
std::string K(const std::string& start, size_t len = 20) {
  std::string s = start;
  s.resize(len, '.');
  return s;
}

std::vector<BuildEntry> keyed(const std::vector<std::string>& starts) {
  std::vector<std::string> keys;
  for (const std::string& s : starts) keys.push_back(K(s));
  return bt_test_entries(keys);
}

const uint8_t* B(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
int16_t L(const std::string& s) { return static_cast<int16_t>(s.size()); }

class InsertTest : public IndexFileTest {
 protected:
  BTreeHandle* tree(const std::vector<BuildEntry>& entries, int per_leaf, int16_t page = 128) {
    BuildShape shape;
    shape.per_leaf = per_leaf;
    return make_tree(entries, shape, page, "X.IDX", 24);
  }
  BTreeHandle* empty(int16_t page = 128) {
    return make_tree({}, BuildShape(), page, "X.IDX", 24);
  }
  int16_t insert(BTreeHandle* h, const std::string& key, int32_t address, int16_t dup = 1) {
    return bt_insert(h, B(key), L(key), address, dup);
  }
  // Checker clean and the leaf chain in order with exactly these keys.
  void expect_keys(BTreeHandle* h, const std::vector<std::string>& keys) {
    EXPECT_EQ("", tree_problems(h));
    LeafWalk w;
    ASSERT_TRUE(walk_leaves(h, &w)) << w.error;
    std::vector<std::string> got;
    for (const WalkEntry& e : w.entries) got.push_back(e.entry.key);
    EXPECT_EQ(keys, got);
  }
};

TEST_F(InsertTest, FirstInsertCreatesTheOneLeaf) {
  BTreeHandle* h = empty();
  ASSERT_NE(nullptr, h);
  ASSERT_EQ(1, insert(h, "abc", 7));
  TreeDescriptor* t = h->tree;
  EXPECT_EQ(1, t->page_count);  // the file grew by one page
  EXPECT_EQ(1, t->root);
  EXPECT_EQ(1, t->first_leaf);
  EXPECT_EQ(1, t->last_leaf);
  EXPECT_EQ(1, t->height);
  const NodeView v = node_view(h, 1);
  EXPECT_TRUE(v.leaf());
  EXPECT_EQ(0, v.prev);
  EXPECT_EQ(0, v.next);
  EXPECT_EQ(std::vector<std::string>{"abc"}, v.keys);
  EXPECT_EQ(std::vector<int32_t>{7}, v.addresses);
  EXPECT_EQ(128 - 3, v.key_start);
  expect_keys(h, {"abc"});
}

TEST_F(InsertTest, RefusalsChangeNothing) {
  // The same entry twice gives 18; an equal key (letter case aside) next to
  // the position with duplicates flag 0 gives 17, before or after it.
  struct Case {
    const char* key;
    int32_t address;
    int16_t dup;
    int16_t code;
  } cases[] = {
      {"ABC", 4, 1, BT_E_EXISTS},     {"abc", 4, 0, BT_E_EXISTS},
      {"abc", 2, 0, BT_E_DUPLICATE},  // before the stored ABC/4
      {"Abc", 9, 0, BT_E_DUPLICATE},  // after it
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "/" + std::to_string(c.address));
    BTreeHandle* h = make_tree({}, BuildShape(), 128, "R" + std::to_string(n++) + ".IDX", 24);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(1, insert(h, "ABC", 4));
    ASSERT_EQ(1, insert(h, "XYZ", 1));
    const std::vector<uint8_t> before = bt_test_read_page(h, 1);
    EXPECT_EQ(-1, insert(h, c.key, c.address, c.dup));
    EXPECT_EQ(c.code, bt_error);
    EXPECT_EQ(21, bt_error_class);
    EXPECT_EQ(before, bt_test_read_page(h, 1));
    EXPECT_EQ(1, h->tree->page_count);
    EXPECT_EQ(1, bt_close(h));
  }
}

TEST_F(InsertTest, EqualKeysShareOneCopyInAddressOrder) {
  BTreeHandle* h = empty();
  ASSERT_NE(nullptr, h);
  const int32_t addresses[] = {5, 3, -1, 9, 0};
  for (int32_t a : addresses) ASSERT_EQ(1, insert(h, a % 2 ? "abc" : "ABC", a, 1)) << a;
  const NodeView v = node_view(h, 1);
  EXPECT_EQ((std::vector<int32_t>{-1, 0, 3, 5, 9}), v.addresses);
  // One key copy for the whole run: every slot has the same offset.
  for (int16_t off : v.offsets) EXPECT_EQ(128 - 3, off);
  EXPECT_EQ(128 - 3, v.key_start);
  EXPECT_EQ("", tree_problems(h));
}

TEST_F(InsertTest, KeyLengthLimits) {
  // The layer limit: page size - 28 passes; one byte more and a negative
  // length are refused with the error variables left as they were.
  BTreeHandle* h = empty();
  ASSERT_NE(nullptr, h);
  const std::string longest(100, 'k');
  bt_error = 77;
  bt_error_class = 88;
  for (int16_t len : {static_cast<int16_t>(101), static_cast<int16_t>(-1)}) {
    EXPECT_EQ(-1, bt_insert(h, B(longest), len, 1, 1)) << len;
    EXPECT_EQ(77, bt_error);
    EXPECT_EQ(88, bt_error_class);
  }
  EXPECT_EQ(0, h->tree->root);
  ASSERT_EQ(1, insert(h, longest, 1));
  ASSERT_EQ(1, insert(h, std::string(100, 'm'), 2));  // splits: two full leaves
  EXPECT_EQ(2, h->tree->height);
  expect_keys(h, {longest, std::string(100, 'm')});
}

TEST_F(InsertTest, FileSmallerThanTheLayerRefusesKeysThatDoNotFitItsNodes) {
  ASSERT_EQ(1, bt_setup(24, 2048));
  ASSERT_EQ(1, bt_create_file(dos("S.IDX").c_str(), 128));
  BTreeHandle* h = bt_open(dos("S.IDX").c_str(), nullptr);
  ASSERT_NE(nullptr, h);
  const std::string key(101, 'q');
  EXPECT_EQ(-1, insert(h, key, 1));
  EXPECT_EQ(BT_E_KEY_TOO_LONG, bt_error);
  EXPECT_EQ(21, bt_error_class);
  EXPECT_EQ(0, h->tree->page_count);
  EXPECT_EQ(1, insert(h, key.substr(0, 100), 1));
  EXPECT_EQ(1, insert(h, std::string(100, 'r'), 2));
  EXPECT_EQ("", tree_problems(h));
  EXPECT_EQ(1, bt_close(h));
}

TEST_F(InsertTest, RightShiftIntoANeighbourWithRoom) {
  // [A B C D] is full, [E] has room: C5 goes in after D moved to the
  // neighbour's front. Nothing is allocated, and the neighbour's separator
  // is made afresh from its new first entry.
  BTreeHandle* h = tree(keyed({"A", "B", "C", "D", "E"}), 4);
  ASSERT_NE(nullptr, h);
  ASSERT_EQ(3, h->tree->page_count);
  BTreeHandle* on_d = bt_open(dos("X.IDX").c_str(), nullptr);
  BTreeHandle* on_c = bt_open(dos("X.IDX").c_str(), nullptr);
  int32_t a = 0;
  ASSERT_EQ(BT_FOUND, bt_find(on_d, B(K("D")), 20, &a));
  ASSERT_EQ(BT_FOUND, bt_find(on_c, B(K("C")), 20, &a));

  ASSERT_EQ(1, insert(h, K("C5"), 50));
  EXPECT_EQ(3, h->tree->page_count);
  EXPECT_EQ(0, h->tree->free_head);
  EXPECT_EQ((std::vector<std::string>{K("A"), K("B"), K("C"), K("C5")}), node_view(h, 1).keys);
  EXPECT_EQ((std::vector<std::string>{K("D"), K("E")}), node_view(h, 2).keys);
  const NodeView root = node_view(h, h->tree->root);
  EXPECT_EQ(1, root.leftmost);
  EXPECT_EQ(std::vector<std::string>{K("D")}, root.keys);
  EXPECT_EQ(std::vector<int32_t>{2}, root.children);
  // The cursor on D followed it into the neighbour; the one on C stayed.
  EXPECT_EQ(2, on_d->cursor_page);
  EXPECT_EQ(0, on_d->cursor_index);
  EXPECT_EQ(1, on_c->cursor_page);
  EXPECT_EQ(2, on_c->cursor_index);
  expect_keys(h, {K("A"), K("B"), K("C"), K("C5"), K("D"), K("E")});
}

TEST_F(InsertTest, LeftShiftMovesCursorsToTheFollowingEntry) {
  // Leaves [C D] and [E F G H] (full, the last child: no right shift). F5
  // goes in after E moved to the end of the left neighbour; a cursor that
  // stood on E stays in the node on the entry that followed it.
  BTreeHandle* h = tree(keyed({"A", "B", "C", "D", "E", "F", "G", "H"}), 4);
  ASSERT_NE(nullptr, h);
  ASSERT_EQ(1, bt_delete(h, B(K("A")), 20, 1));
  ASSERT_EQ(1, bt_delete(h, B(K("B")), 20, 2));
  ASSERT_EQ(2, node_view(h, 1).count);
  BTreeHandle* on_e = bt_open(dos("X.IDX").c_str(), nullptr);
  int32_t a = 0;
  ASSERT_EQ(BT_FOUND, bt_find(on_e, B(K("E")), 20, &a));
  const int32_t pages = h->tree->page_count;

  ASSERT_EQ(1, insert(h, K("F5"), 50));
  EXPECT_EQ(pages, h->tree->page_count);
  EXPECT_EQ((std::vector<std::string>{K("C"), K("D"), K("E")}), node_view(h, 1).keys);
  EXPECT_EQ((std::vector<std::string>{K("F"), K("F5"), K("G"), K("H")}), node_view(h, 2).keys);
  EXPECT_EQ(std::vector<std::string>{K("F")}, node_view(h, h->tree->root).keys);
  EXPECT_EQ(2, on_e->cursor_page);
  EXPECT_EQ(0, on_e->cursor_index);
  ASSERT_EQ(1, bt_current_address(on_e, &a));
  EXPECT_EQ(6, a);  // F
  expect_keys(h, {K("C"), K("D"), K("E"), K("F"), K("F5"), K("G"), K("H")});
}

TEST_F(InsertTest, LeftmostChildSplitsInsteadOfShiftingLeft) {
  // Both leaves full: the leftmost child cannot shift left, its right
  // neighbour has no room, so it splits; the neighbour is left as it was.
  BTreeHandle* h = tree(keyed({"A", "B", "C", "D", "E", "F", "G", "H"}), 4);
  ASSERT_NE(nullptr, h);
  const std::vector<uint8_t> right = bt_test_read_page(h, 2);
  BTreeHandle* on_d = bt_open(dos("X.IDX").c_str(), nullptr);
  int32_t a = 0;
  ASSERT_EQ(BT_FOUND, bt_find(on_d, B(K("D")), 20, &a));
  ASSERT_EQ(1, insert(h, K("B5"), 50));
  const int32_t y = h->tree->page_count;
  EXPECT_EQ(4, y);
  // Only the neighbour's previous link changed (to the new node).
  std::vector<uint8_t> now = bt_test_read_page(h, 2);
  std::copy(right.begin() + 4, right.begin() + 8, now.begin() + 4);
  EXPECT_EQ(right, now);
  // The new node sits between the split node and its former next node.
  EXPECT_EQ(y, node_view(h, 1).next);
  EXPECT_EQ(1, node_view(h, y).prev);
  EXPECT_EQ(2, node_view(h, y).next);
  EXPECT_EQ(y, node_view(h, 2).prev);
  EXPECT_EQ(2, h->tree->last_leaf);
  // The cursor on D followed its entry into the new node.
  EXPECT_EQ(y, on_d->cursor_page);
  ASSERT_EQ(1, bt_current_address(on_d, &a));
  EXPECT_EQ(4, a);
  expect_keys(h, {K("A"), K("B"), K("B5"), K("C"), K("D"), K("E"), K("F"), K("G"), K("H")});
}

TEST_F(InsertTest, RootLeafSplitAddsALevelAndANewLastLeaf) {
  BTreeHandle* h = tree(keyed({"A", "B", "C", "D"}), 4);
  ASSERT_NE(nullptr, h);
  ASSERT_EQ(1, insert(h, K("E"), 5));
  TreeDescriptor* t = h->tree;
  EXPECT_EQ(2, t->height);
  const NodeView root = node_view(h, t->root);
  EXPECT_FALSE(root.leaf());
  EXPECT_EQ(1, root.leftmost);
  ASSERT_EQ(1u, root.children.size());
  const int32_t y = root.children[0];
  EXPECT_EQ(y, t->last_leaf);
  EXPECT_EQ(1, t->first_leaf);
  EXPECT_EQ(y, node_view(h, 1).next);
  EXPECT_EQ(1, node_view(h, y).prev);
  // The separator is the new leaf's first entry.
  EXPECT_EQ(node_view(h, y).keys[0], root.keys[0]);
  EXPECT_EQ(node_view(h, y).addresses[0], root.addresses[0]);
  expect_keys(h, {K("A"), K("B"), K("C"), K("D"), K("E")});
}

TEST_F(InsertTest, FullRootSplitsIntoAThirdLevel) {
  // Four full leaves under a root with three slots: a split below makes the
  // root overflow, and a new root goes on top.
  std::vector<std::string> starts;
  for (char c = 'A'; c <= 'P'; ++c) starts.push_back(std::string(1, c));
  BTreeHandle* h = tree(keyed(starts), 4);
  ASSERT_NE(nullptr, h);
  ASSERT_EQ(2, h->tree->height);
  ASSERT_EQ(3, node_view(h, h->tree->root).count);
  ASSERT_EQ(1, insert(h, K("A5"), 99));
  EXPECT_EQ(3, h->tree->height);
  std::vector<std::string> want;
  for (const std::string& s : starts) {
    want.push_back(K(s));
    if (s == "A") want.push_back(K("A5"));
  }
  expect_keys(h, want);
  int32_t a = 0;
  BTreeHandle* f = bt_open(dos("X.IDX").c_str(), nullptr);
  for (const std::string& k : want) EXPECT_EQ(BT_FOUND, bt_find(f, B(k), 20, &a)) << k;
}

TEST_F(InsertTest, InternalSplitPointEvensTheBytes) {
  // Leaves [A-D] [E-H] [I-L] [M-P] under a root with the separators E, I, M
  // (three 32-byte slots). A5 splits [A-D] into [A A5 B] and [C D]; C does
  // not fit into the root, which splits with C staying in it: the old root
  // keeps C and E (64 bytes), the new node takes [I-L] as its leftmost child
  // (I's separator is not stored there) and M (32 bytes), and the new root
  // on top registers it with I.
  std::vector<std::string> starts;
  for (char c = 'A'; c <= 'P'; ++c) starts.push_back(std::string(1, c));
  BTreeHandle* h = tree(keyed(starts), 4);
  ASSERT_NE(nullptr, h);
  const int32_t old_root = h->tree->root;
  ASSERT_EQ(1, insert(h, K("A5"), 99));
  ASSERT_EQ(3, h->tree->height);
  auto first_key = [&](int32_t page) { return node_view(h, page).keys.at(0); };
  const NodeView top = node_view(h, h->tree->root);
  EXPECT_EQ(old_root, top.leftmost);
  EXPECT_EQ((std::vector<std::string>{K("I")}), top.keys);
  const NodeView left = node_view(h, old_root);
  EXPECT_EQ((std::vector<std::string>{K("C"), K("E")}), left.keys);
  EXPECT_EQ(K("A"), first_key(left.leftmost));
  EXPECT_EQ(K("C"), first_key(left.children.at(0)));
  const NodeView right = node_view(h, top.children.at(0));
  EXPECT_EQ((std::vector<std::string>{K("M")}), right.keys);
  EXPECT_EQ(K("I"), first_key(right.leftmost));
  EXPECT_EQ((std::vector<std::string>{K("A"), K("A5"), K("B")}), node_view(h, 1).keys);
  EXPECT_EQ("", tree_problems(h));
}

TEST_F(InsertTest, NewNodesTakeFreedPagesFirst) {
  BTreeHandle* h = tree(keyed({"A", "B", "C", "D", "E"}), 4);
  ASSERT_NE(nullptr, h);
  ASSERT_EQ(1, bt_delete(h, B(K("E")), 20, 5));  // frees leaf 2, then the root
  ASSERT_EQ(2u, free_list(h).size());
  const int32_t head = h->tree->free_head;
  const int32_t pages = h->tree->page_count;
  ASSERT_EQ(1, insert(h, K("E"), 5));  // splits leaf 1, grows a root
  EXPECT_EQ(pages, h->tree->page_count);
  EXPECT_EQ(0, h->tree->free_head);
  EXPECT_EQ(head, node_view(h, 1).next);  // the split took the last page freed
  expect_keys(h, {K("A"), K("B"), K("C"), K("D"), K("E")});
}

TEST_F(InsertTest, SplitPointEvensTheBytesAndCountsSharedKeysOnce) {
  // A full root leaf of 128-byte pages (112 usable bytes) splits; the split
  // point is chosen by byte counts, a key shared with its neighbour in the
  // same half costing only its 8-byte slot. A run of the key M (addresses
  // 11..18) after A takes 28 + 28 + 7 * 8 = 112 bytes.
  const std::vector<std::string> run = {"A", "M", "M", "M", "M", "M", "M", "M", "M"};
  const std::vector<int32_t> run_addresses = {1, 11, 12, 13, 14, 15, 16, 17, 18};
  struct Case {
    const char* what;
    std::vector<std::string> starts;
    std::vector<int32_t> addresses;
    std::string key;
    int32_t address;
    std::vector<int32_t> left;
    std::vector<int32_t> right;
  } cases[] = {
      // E above every entry goes into the new node; the run is cut where both
      // halves hold 80 bytes.
      {"new entry last, after a run", run, run_addresses, "Z", 30, {1, 11, 12, 13, 14},
       {15, 16, 17, 18, 30}},
      // E stays in the old node; the entries after it count in full.
      {"new entry second", {"A", "B", "C", "D"}, {1, 2, 3, 4}, "A5", 5, {1, 5, 2}, {3, 4}},
      // E joins the run at its front and shares its bytes: the old node takes
      // two more run entries at 8 bytes each (72 against 68 bytes).
      {"new entry at the front of a run", run, run_addresses, "M", 10, {1, 10, 11, 12},
       {13, 14, 15, 16, 17, 18}},
  };
  int file = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> keys;
    for (const std::string& s : c.starts) keys.push_back(K(s));
    BuildShape shape;
    shape.per_leaf = static_cast<int>(keys.size());
    BTreeHandle* h = make_tree(bt_test_entries(keys, c.addresses), shape, 128,
                               "S" + std::to_string(++file) + ".IDX", 24);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(1, h->tree->height);
    ASSERT_EQ(0, bt_node_free(h, bt_test_read_page(h, 1).data()));
    ASSERT_EQ(1, insert(h, K(c.key), c.address));
    EXPECT_EQ(2, h->tree->height);
    const NodeView left = node_view(h, 1);
    EXPECT_EQ(c.left, left.addresses);
    EXPECT_EQ(c.right, node_view(h, left.next).addresses);
    EXPECT_EQ("", tree_problems(h));
  }
}

TEST_F(InsertTest, ManyEqualKeysAcrossLeavesStayFindable) {
  // A run of equal keys (letter case varying) spreads over many leaves and
  // levels; every entry stays reachable by its key and address.
  BTreeHandle* h = empty(64);
  ASSERT_NE(nullptr, h);
  for (int32_t a = 300; a > 0; --a) ASSERT_EQ(1, insert(h, a % 3 ? "run" : "RUN", a)) << a;
  EXPECT_GE(h->tree->height, 4);
  EXPECT_EQ("", tree_problems(h));
  BTreeHandle* f = bt_open(dos("X.IDX").c_str(), nullptr);
  for (int32_t a = 1; a <= 300; ++a) {
    int32_t got = a;
    ASSERT_EQ(BT_FOUND, bt_find_entry(f, B("Run"), 3, &got)) << a;
  }
  int32_t first = 0;
  EXPECT_EQ(BT_FOUND, bt_find(f, B("rUN"), 3, &first));
  EXPECT_EQ(1, first);
}

TEST_F(InsertTest, PageFailuresLeaveNoPageFixed) {
  // Every read of a page and every immediate write fails once in turn, on a
  // cold file (no page cached): through a right shift, and through a split
  // whose registration makes the root split and grow a level. Each failure
  // is reported, and every page fixed on the way is released.
  std::vector<std::string> sixteen;
  for (char c = 'A'; c <= 'P'; ++c) sixteen.push_back(std::string(1, c));
  struct Case {
    const char* name;
    std::vector<std::string> starts;
    const char* inserted;
  } cases[] = {{"first leaf", {}, "A"},
               {"right shift", {"A", "B", "C", "D", "E"}, "C5"},
               {"split and root growth", sixteen, "A5"}};
  for (const Case& c : cases) {
    for (int16_t which : {static_cast<int16_t>(PLAT_OP_READ), static_cast<int16_t>(PLAT_OP_WRITE)}) {
      SCOPED_TRACE(std::string(c.name) + (which == PLAT_OP_READ ? ", reads" : ", writes"));
      const int32_t n = fail_each_call(
          [&](const std::string& name) {
            BuildShape shape;
            shape.per_leaf = 4;
            return make_cold_tree(keyed(c.starts), shape, 128, name, 24);
          },
          [&](BTreeHandle* h) { return insert(h, K(c.inserted), 99); }, which);
      if (which == PLAT_OP_READ && !c.starts.empty()) {
        EXPECT_GE(n, 3);
      }
    }
  }
}

TEST_F(InsertTest, DamagedFilesAreRefusedWithoutHarm) {
  // Planted damage that an insertion or deletion meets: a free list that
  // names a live node, a child page of 0, a leaf whose key area starts
  // inside its slots. Each is reported as a damaged tree; nothing crashes.
  struct Case {
    const char* name;
    std::function<void(BTreeHandle*)> plant;
    int16_t insert_class;
    int16_t delete_class;
  } cases[] = {
      {"free list names a live leaf", [](BTreeHandle* h) { h->tree->free_head = 1; }, 23, 0},
      {"child page 0",
       [](BTreeHandle* h) {
         bt_test_edit_page(h, h->tree->root, [](uint8_t* n) { le_put_i32(node_slot(n, 0) + 8, 0); });
       },
       21, 24},
      {"key area inside the slots",
       [](BTreeHandle* h) { bt_test_edit_page(h, 2, [](uint8_t* n) { node_set_key_start(n, 20); }); },
       21, 27},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuildShape shape;
    shape.per_leaf = 4;
    BTreeHandle* h = make_tree(keyed({"A", "B", "C", "D", "E", "F", "G", "H"}), shape, 128,
                               "D" + std::to_string(n++) + ".IDX", 24);
    ASSERT_NE(nullptr, h);
    c.plant(h);
    EXPECT_EQ(-1, insert(h, K("F5"), 50));
    EXPECT_EQ(BT_E_DAMAGED, bt_error);
    EXPECT_EQ(c.insert_class, bt_error_class);
    if (c.delete_class != 0) {
      EXPECT_EQ(-1, bt_delete(h, B(K("F")), 20, 6));
      EXPECT_EQ(BT_E_DAMAGED, bt_error);
      EXPECT_EQ(c.delete_class, bt_error_class);
    }
    h->tree->free_head = 0;
    EXPECT_EQ(1, bt_close(h));
  }
}

}  // namespace
