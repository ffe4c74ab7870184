// The way down of bt_insert on trees whose internal levels are damaged: each
// kind of bad link ends the insert with its own result and error (or, where
// the tree still leads to a leaf, inserts there), marks nothing damaged that
// was not changed, and leaves no page fixed.
//
// The fixture: 128-byte pages and 20-byte keys (four entries fill a leaf),
// leaves built with three entries and internal nodes with three children,
// 27 keys: a tree of height 3 whose every leaf has room for one entry more.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"
#include "engine/pagecache/pagecache.h"
#include "platform/le.h"
#include "tests/support/btree_builder.h"

namespace {

std::string K(const std::string& start) {
  std::string s = start;
  s.resize(20, '.');
  return s;
}

class Descent : public IndexFileTest {
 protected:
  BTreeHandle* three_levels(const std::string& name) {
    std::vector<std::string> keys;
    for (char c = 'A'; c <= 'Z'; ++c) keys.push_back(K(std::string(1, c)));
    keys.push_back(K("ZZ"));
    BuildShape shape;
    shape.per_leaf = 3;
    shape.per_internal = 3;
    BTreeHandle* h = make_tree(bt_test_entries(keys), shape, 128, name, 24);
    if (h != nullptr) {
      EXPECT_EQ(h->tree->height, 3);
    }
    return h;
  }
  // The child of slot s (-1: leftmost) of internal node `page`.
  static int32_t child_of(BTreeHandle* h, int32_t page, int16_t s) {
    const std::vector<uint8_t> n = bt_test_read_page(h, page);
    return s < 0 ? node_leftmost(n.data()) : slot_child(n.data(), s);
  }
  static void set_child(BTreeHandle* h, int32_t page, int16_t s, int32_t child) {
    bt_test_edit_page(h, page, [&](uint8_t* n) {
      if (s < 0) {
        node_set_leftmost(n, child);
      } else {
        le_put_i32(node_slot(n, s) + 8, child);
      }
    });
  }
  static int32_t fixed_pages() {
    int32_t fixed = 0;
    for (const PageBuffer* b = bt_pool->lru; b != nullptr; b = b->more_recent) {
      fixed += b->fix_count;
    }
    return fixed;
  }
};

TEST_F(Descent, DamagedLinksOnTheWayDown) {
  // "A5" goes down the leftmost path (root, its leftmost child, that one's
  // leftmost leaf), "K5" through the root's slot 0.
  struct Case {
    const char* name;
    const char* key;
    std::function<void(BTreeHandle*)> plant;
    int16_t result;
    int16_t error;  // -1 (also for the class): the error variables as they were
    int16_t error_class;
  } cases[] = {
      {"child field of -1", "K5", [](BTreeHandle* h) { set_child(h, h->tree->root, 0, -1); },
       -1, -1, -1},
      {"leftmost field of 0 below the root", "A5",
       [](BTreeHandle* h) { set_child(h, child_of(h, h->tree->root, -1), -1, 0); }, -1,
       BT_E_DAMAGED, 21},
      {"child past the pages in use", "A5",
       [](BTreeHandle* h) { set_child(h, h->tree->root, -1, h->tree->page_count + 1); }, -1,
       BT_E_DAMAGED, 21},
      {"root with a leftmost field of 0", "A5",
       [](BTreeHandle* h) { set_child(h, h->tree->root, -1, 0); }, -1, BT_E_DAMAGED, 21},
      {"a cycle back to the root", "A5",
       [](BTreeHandle* h) {
         set_child(h, child_of(h, h->tree->root, -1), -1, h->tree->root);
       },
       -1, BT_E_DAMAGED, 21},
      {"a node that links to itself at the leaves' depth", "A5",
       [](BTreeHandle* h) {
         const int32_t mid = child_of(h, h->tree->root, -1);
         set_child(h, mid, -1, mid);
       },
       -1, BT_E_DAMAGED, 21},
      // A height that does not match the levels: the leaf is found all the
      // same, one level early or late, and takes the entry.
      {"height one too many", "K5", [](BTreeHandle* h) { h->tree->height = 4; }, 1, -1, -1},
      {"height one too few", "K5", [](BTreeHandle* h) { h->tree->height = 2; }, 1, -1, -1},
      {"height of one", "K5", [](BTreeHandle* h) { h->tree->height = 1; }, 1, -1, -1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BTreeHandle* h = three_levels("D" + std::to_string(n++) + ".IDX");
    ASSERT_NE(h, nullptr);
    c.plant(h);
    bt_error = 77;
    bt_error_class = 77;
    const std::string key = K(c.key);
    EXPECT_EQ(bt_insert(h, reinterpret_cast<const uint8_t*>(key.data()), 20, 5, 1), c.result);
    EXPECT_EQ(bt_error, c.error == -1 ? 77 : c.error);
    EXPECT_EQ(bt_error_class, c.error_class == -1 ? 77 : c.error_class);
    // Nothing was changed on the way down, so nothing is marked damaged.
    EXPECT_EQ(h->tree->damaged, 0);
    EXPECT_EQ(fixed_pages(), 0);
    if (c.result == 1) {
      int32_t address = 0;
      EXPECT_EQ(bt_find(h, reinterpret_cast<const uint8_t*>(key.data()), 20, &address), 2);
      EXPECT_EQ(address, 5);
    }
    EXPECT_EQ(bt_close(h), 1);
  }
}

// A page the layer frees keeps the slots of the node it was (only its
// leftmost field and links change). A find that reaches it through a bad
// link reads it as an internal node, with internal slots over the old leaf
// slots: even where such a page still carried its checked mark, it must be
// routed exactly as an unmarked page, every key tested against the page's
// bounds. (The layer itself takes the mark off a page it frees: below.)
TEST_F(Descent, AFreedPageIsRoutedAsIfUnmarked) {
  BTreeHandle* h = three_levels("F.IDX");
  ASSERT_NE(h, nullptr);
  // Into the leftmost leaf {A, B, C}, which the insert marks: A5 becomes its
  // slot 1, whose address the internal slot 1 read over it takes for its key
  // offset (108, where C's key begins) and length (30, past the page's end).
  // Tested against the bounds that key reads as empty and routes right; read
  // as it stands it would route left.
  const std::string key = K("A5");
  const uint8_t* kb = reinterpret_cast<const uint8_t*>(key.data());
  ASSERT_EQ(bt_insert(h, kb, 20, (30 << 16) | 108, 1), 1);
  const int32_t leaf = child_of(h, child_of(h, h->tree->root, -1), -1);
  CacheFile* file = h->tree->file;
  uint8_t* d = pc_fix(file, leaf).data;
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(pc_page_marked(file, d), 1);
  node_set_leftmost(d, 0);  // as bt_free_page leaves it, the mark kept
  ASSERT_EQ(pc_release(file, d, PC_CHANGED), 1);

  struct Outcome {
    int16_t result;
    int32_t address;
    int16_t error;
    int16_t error_class;
  };
  const auto find = [&] {
    Outcome o{};
    bt_error = 0;
    bt_error_class = 0;
    o.result = bt_find(h, kb, 20, &o.address);
    o.error = bt_error;
    o.error_class = bt_error_class;
    return o;
  };
  const Outcome marked = find();
  d = pc_fix(file, leaf).data;
  ASSERT_EQ(pc_page_marked(file, d), 1);
  pc_clear_mark(file, d);
  ASSERT_EQ(pc_release(file, d, PC_UNCHANGED), 1);
  const Outcome plain = find();
  EXPECT_EQ(marked.result, plain.result);
  EXPECT_EQ(marked.address, plain.address);
  EXPECT_EQ(marked.error, plain.error);
  EXPECT_EQ(marked.error_class, plain.error_class);
  EXPECT_EQ(fixed_pages(), 0);
  EXPECT_EQ(bt_close(h), 1);
}

// Freeing a page takes its checked mark: the page is no node any more.
TEST_F(Descent, AFreedPageLosesItsCheckedMark) {
  BTreeHandle* h = three_levels("M.IDX");
  ASSERT_NE(h, nullptr);
  const int32_t leaf = child_of(h, child_of(h, h->tree->root, -1), -1);
  uint8_t* d = bt_fix(h, leaf);
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(bt_node_sound(h, d));
  ASSERT_EQ(pc_page_marked(h->tree->file, d), 1);
  ASSERT_EQ(bt_free_page(h, leaf, d), 1);
  EXPECT_EQ(pc_page_marked(h->tree->file, d), 0);
  EXPECT_EQ(node_leftmost(d), 0);
  ASSERT_EQ(bt_unfix_changed(h, d), 1);
  EXPECT_EQ(fixed_pages(), 0);
  EXPECT_EQ(bt_close(h), 1);
}

// A child number outside the pages in use, whatever its sign or size, in a
// slot of the root or of the level above the leaves: the insert ends with
// BT_E_DAMAGED, class 21, before it reads that page (-1 alone ends it as a
// failed read would, above).
TEST_F(Descent, ChildNumbersOutsideThePagesInUse) {
  const int32_t numbers[] = {-2, INT32_MIN, 0, INT32_MAX, INT32_MAX - 1};
  int n = 0;
  for (const bool at_root : {true, false}) {
    for (const int32_t number : numbers) {
      SCOPED_TRACE(std::to_string(number) + (at_root ? " in the root" : " above the leaves"));
      BTreeHandle* h = three_levels("O" + std::to_string(n++) + ".IDX");
      ASSERT_NE(h, nullptr);
      // "K5" goes through the root's slot 0 and then that child's leftmost.
      const int32_t page = at_root ? h->tree->root : child_of(h, h->tree->root, 0);
      set_child(h, page, at_root ? 0 : -1, number);
      bt_error = 77;
      bt_error_class = 77;
      const std::string key = K("K5");
      EXPECT_EQ(bt_insert(h, reinterpret_cast<const uint8_t*>(key.data()), 20, 5, 1), -1);
      EXPECT_EQ(bt_error, BT_E_DAMAGED);
      EXPECT_EQ(bt_error_class, 21);
      EXPECT_EQ(h->tree->damaged, 0);
      EXPECT_EQ(fixed_pages(), 0);
      EXPECT_EQ(bt_close(h), 1);
    }
  }
}

}  // namespace
