/*
 * Builds small index trees through the fixture and holds bt_check_tree to them: sound trees must
 * give 0 problems, damaged ones a count and matching messages. Damage goes in either as changed
 * bytes in a page or as changed fields of the in-memory tree descriptor, and the checker then runs
 * on the same handle. The fixture gathers the checker's messages through a callback, so a test can
 * compare their number with the returned count and search their text. The last test adds searches
 * and cursor walks over randomly damaged pages.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"
#include "engine/pagecache/pagecache.h"
#include "platform/dosfs.h"
#include "tests/support/btree_builder.h"

namespace {

// The sink handed to bt_check_tree. The context pointer must be the vector that check() passes;
// each message is copied into a std::string, so its buffer need not outlive the call.
void collect(void* context, const char* message) {
  static_cast<std::vector<std::string>*>(context)->push_back(message);
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// Keys step by two, so numbered(3) gives K0000, K0002, K0004. The odd values stay free for planted
// separators that must fall between two entries, and the zero padding makes byte order equal
// number order. A format must take exactly one int.
std::vector<std::string> numbered(int n, const char* format = "K%04d") {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    char b[32];
    std::snprintf(b, sizeof b, format, i * 2);
    out.push_back(b);
  }
  return out;
}

class Check : public IndexFileTest {
 protected:
  int32_t check(BTreeHandle* h) {
    // Messages of an earlier check would otherwise add to this one's and break the comparison of
    // line count with returned count.
    lines_.clear();
    return bt_check_tree(h, collect, &lines_);
  }
  std::vector<std::string> lines_;
};

TEST_F(Check, AcceptsBuiltTreesOfSeveralHeights) {
  // The height follows from the shape: 40 entries at 3 per leaf make 14 leaves, then 5, 2 and 1
  // nodes at 3 children each, hence 4 levels. An empty tree has height 0.
  struct Case {
    int entries;
    BuildShape shape;
    int16_t page_size;
    int16_t height;
  } cases[] = {
      {0, {}, 128, 0},
      {1, {}, 128, 1},
      {5, {.per_leaf = 2}, 128, 2},
      {40, {.per_leaf = 3, .per_internal = 3}, 128, 4},
      {300, {}, 128, 3},  // filled by bytes
      {2000, {}, 512, 3},
      {200, {.per_leaf = 2, .per_internal = 2}, 256, 8},
  };
  int file = 0;
  for (const Case& c : cases) {
    // One page size is in force for the whole layer, not per handle, so going from 128 to 512
    // takes a shutdown first. Neighbouring cases of equal size skip it, as does a size of 0.
    if (bt_page_size() != 0 && bt_page_size() != c.page_size) {
      ASSERT_EQ(bt_shutdown(), 1);
    }
    const std::string name = "T" + std::to_string(file++) + ".IDX";
    BTreeHandle* h = make_tree(bt_test_entries(numbered(c.entries)), c.shape, c.page_size, name);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->tree->height, c.height) << c.entries;
    EXPECT_EQ(check(h), 0) << c.entries << "\n" << joined(lines_);
    // The leaf chain holds exactly the entries, in order.
    const std::vector<BuildEntry> want = bt_test_entries(numbered(c.entries));
    const std::vector<BuildEntry> got = bt_test_scan(h);
    // Fatal on purpose, since the loop below indexes got by want's size.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].key, want[i].key);
      EXPECT_EQ(got[i].address, want[i].address);
    }
  }
}

TEST_F(Check, AcceptsSharedKeysEmptyKeysAndFreePages) {
  // Equal keys are told apart by address alone, so the addresses rise within each run: 1, 2 for
  // the empty keys and 10 to 59 for the fifty "dup" keys. At seven entries per leaf that run
  // crosses several leaves.
  std::vector<std::string> keys = {"", ""};
  std::vector<int32_t> addresses = {1, 2};
  for (int i = 0; i < 50; ++i) {
    keys.push_back(i % 2 ? "dup" : "DUP");  // equal by the comparator: shared bytes
    addresses.push_back(10 + i);
  }
  keys.push_back("Z");
  // A negative address is legal, and as the key decides first, Z still sorts last.
  addresses.push_back(-5);
  BTreeHandle* h = make_tree(bt_test_entries(keys, addresses), {.per_leaf = 7, .per_internal = 3});
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(check(h), 0) << joined(lines_);

  // Two pages appended as free pages, chained from the header.
  TreeDescriptor* t = h->tree;
  // Each new page stores the old list head in its previous-link field and then becomes the head,
  // so the list runs from the newest page back. Writing at once puts the page in the file, which
  // must hold as many pages as page_count claims.
  for (int i = 0; i < 2; ++i) {
    const int32_t p = t->page_count + 1;
    uint8_t* data = pc_fix_new_page(t->file, p);
    ASSERT_NE(data, nullptr);
    node_set_prev(data, t->free_head);
    ASSERT_EQ(pc_release(t->file, data, PC_WRITE_NOW), 1);
    t->page_count = p;
    t->free_head = p;
  }
  EXPECT_EQ(check(h), 0) << joined(lines_);
}

// One planted fault per case on a tree of height 3: leaves of three entries
// K0000..K0034 on pages 1..6, internal nodes of three children on 7 and 8,
// root 9 with separator K0018 (the low entry of page 8's subtree).
struct Damage {
  const char* what;
  // Takes the handle, not a page, because some cases change the descriptor, such as its height or
  // free_head, and leave the pages alone.
  std::function<void(BTreeHandle*)> plant;
  const char* expect;  // a part of some reported line
};

// A failed ASSERT leaves only this function; the caller carries on, with the test marked as
// failed.
void edit(BTreeHandle* h, int32_t page, const std::function<void(uint8_t*)>& change) {
  ASSERT_TRUE(bt_test_edit_page(h, page, change));
}

// Swaps key bytes only. The slots keep their offsets, lengths and addresses, so nothing but the
// key order changes.
void swap_bytes(uint8_t* a, uint8_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i) std::swap(a[i], b[i]);
}

TEST_F(Check, FindsPlantedDamage) {
  const Damage cases[] = {
      {"bad check word", [](BTreeHandle* h) { edit(h, 0, [](uint8_t* p) { p[24] ^= 1; }); },
       "check word"},
      {"swapped entries",
       [](BTreeHandle* h) {
         edit(h, 2, [](uint8_t* p) { swap_bytes(p + slot_key_offset(p, 0), p + slot_key_offset(p, 1), 5); });
       },
       "out of order"},
      {"entries out of order across a leaf boundary",
       [](BTreeHandle* h) {
         // Page 1 ends with K0004, so K0002 is too low here, yet page 2 stays in order within
         // itself: K0002, K0008, K0010.
         edit(h, 2, [](uint8_t* p) { std::memcpy(p + slot_key_offset(p, 0), "K0002", 5); });
       },
       "not above the last entry"},
      {"broken next link", [](BTreeHandle* h) { edit(h, 2, [](uint8_t* p) { node_set_next(p, 4); }); },
       "next link 4, expected 3"},
      {"broken previous link on an internal level",
       [](BTreeHandle* h) { edit(h, 8, [](uint8_t* p) { node_set_prev(p, 0); }); },
       "previous link 0, expected 7"},
      {"overlapping keys",
       [](BTreeHandle* h) { edit(h, 3, [](uint8_t* p) { le_put_i16(node_slot(p, 1), slot_key_offset(p, 0) + 2); }); },
       "overlapping"},
      {"gap in the key area",
       [](BTreeHandle* h) { edit(h, 3, [](uint8_t* p) { node_set_key_start(p, node_key_start(p) - 1); }); },
       "slot 0's key at"},
      {"shared offset between different keys",
       [](BTreeHandle* h) {
         edit(h, 3, [](uint8_t* p) {
           le_put_i16(node_slot(p, 1), slot_key_offset(p, 0));
           le_put_i16(node_slot(p, 1) + 2, 3);  // "K00": a prefix of slot 0's key
         });
       },
       "share key bytes but their keys differ"},
      {"separator above its subtree",
       [](BTreeHandle* h) {
         // The root's separator rises from K0018 to K0019, while page 4 still begins with K0018.
         edit(h, 9, [](uint8_t* p) { p[slot_key_offset(p, 0) + 4] = '9'; });  // K0019
       },
       "page 4: first entry is below separator 0 of page 9"},
      {"separator below the leftmost subtree",
       [](BTreeHandle* h) { edit(h, 7, [](uint8_t* p) { p[slot_key_offset(p, 0) + 4] = '3'; }); },
       "page 1: last entry is not below separator 0 of page 7"},
      {"duplicate entry",
       [](BTreeHandle* h) {
         // Both the key and the address must be copied: with only the key equal, the two slots
         // would still be different entries.
         edit(h, 1, [](uint8_t* p) {
           std::memcpy(p + slot_key_offset(p, 2), p + slot_key_offset(p, 1), 5);
           le_put_i32(node_slot(p, 2) + 4, slot_address(p, 1));
         });
       },
       "hold the same entry"},
      {"wrong entry count",
       [](BTreeHandle* h) { edit(h, 4, [](uint8_t* p) { node_set_count(p, 0); }); },
       "leaf with entry count 0"},
      {"count beyond the page",
       [](BTreeHandle* h) { edit(h, 4, [](uint8_t* p) { node_set_count(p, 30000); }); },
       "do not fit the page"},
      {"key offset outside the page",
       [](BTreeHandle* h) { edit(h, 5, [](uint8_t* p) { le_put_i16(node_slot(p, 1), 30000); }); },
       "outside the key area"},
      {"child cycle", [](BTreeHandle* h) { edit(h, 8, [](uint8_t* p) { node_set_leftmost(p, 9); }); },
       "reached a second time"},
      {"child out of range",
       [](BTreeHandle* h) { edit(h, 8, [](uint8_t* p) { le_put_i32(node_slot(p, 0) + 8, 999); }); },
       "child page 999 outside"},
      {"free page inside the tree",
       [](BTreeHandle* h) { edit(h, 6, [](uint8_t* p) { node_set_leftmost(p, 0); }); },
       "a free page"},
      {"leaf above the bottom", [](BTreeHandle* h) { h->tree->height = 4; }, "leaf at depth 3"},
      {"first leaf wrong", [](BTreeHandle* h) { h->tree->first_leaf = 2; }, "first leaf is 1"},
      {"last leaf wrong", [](BTreeHandle* h) { h->tree->last_leaf = 5; }, "last leaf is 6"},
      {"page count beyond the file", [](BTreeHandle* h) { h->tree->page_count = 500; },
       "the file holds only pages up to 9"},
      {"page on neither list",
       [](BTreeHandle* h) {
         // The page exists in the file and is counted, but no node names it and free_head does not
         // lead to it.
         uint8_t* d = pc_fix_new_page(h->tree->file, 10);
         pc_release(h->tree->file, d, PC_WRITE_NOW);
         h->tree->page_count = 10;
       },
       "page 10 is neither"},
      {"tree page on the free list", [](BTreeHandle* h) { h->tree->free_head = 3; },
       "both in the tree and on the free list"},
      {"free list cycle",
       [](BTreeHandle* h) {
         // The page's link names itself, so following the free list comes back to page 10 at once.
         uint8_t* d = pc_fix_new_page(h->tree->file, 10);
         node_set_prev(d, 10);
         pc_release(h->tree->file, d, PC_WRITE_NOW);
         h->tree->page_count = 10;
         h->tree->free_head = 10;
       },
       "free list returns to page 10"},
      {"empty tree with leaves", [](BTreeHandle* h) { h->tree->root = 0; }, "empty tree with height"},
  };
  int file = 0;
  for (const Damage& d : cases) {
    const std::string name = "D" + std::to_string(file++) + ".IDX";
    BTreeHandle* h = make_tree(bt_test_entries(numbered(18)), {.per_leaf = 3, .per_internal = 3},
                               128, name);
    ASSERT_NE(h, nullptr);
    // The cases name pages by number, which holds only for this layout: leaves 1 to 6, internal
    // nodes 7 and 8, root 9.
    ASSERT_EQ(h->tree->root, 9);
    // A clean result before planting ties the later reports to the planted fault.
    ASSERT_EQ(check(h), 0) << joined(lines_);
    d.plant(h);
    const int32_t problems = check(h);
    EXPECT_GT(problems, 0) << d.what;
    EXPECT_EQ(problems, static_cast<int32_t>(lines_.size())) << d.what;
    // One fault may raise several messages, so it is enough that the expected text occurs
    // somewhere among them.
    EXPECT_NE(joined(lines_).find(d.expect), std::string::npos)
        << d.what << ": expected '" << d.expect << "' in\n" << joined(lines_);
    ASSERT_EQ(bt_close(h), 1);
  }
}

TEST_F(Check, RefusesBadHandles) {
  BTreeHandle* h = make_tree({});
  ASSERT_NE(h, nullptr);
  // The copy agrees with h in every field, so it can be refused only because it is not the handle
  // that was opened.
  BTreeHandle fake = *h;
  EXPECT_EQ(bt_check_tree(&fake, collect, &lines_), -1);
  EXPECT_EQ(bt_error, BT_E_BAD_HANDLE);
  EXPECT_EQ(bt_check_tree(h, nullptr, nullptr), 0);  // no sink is allowed
}

// Random bytes written over random places of random pages: the checker, the
// search and the cursor must report or fail, never crash or loop.
TEST_F(Check, SurvivesRandomDamage) {
  // The fixed seed repeats the same damage on every run, so a failing round can be reproduced.
  std::mt19937 rng(12345);
  for (int round = 0; round < 60; ++round) {
    const std::string name = "R" + std::to_string(round) + ".IDX";
    // The shape varies with the round: 4 to 8 entries per leaf and 2 to 4 for per_internal.
    BTreeHandle* h = make_tree(bt_test_entries(numbered(60)),
                               {.per_leaf = 4 + round % 5, .per_internal = 2 + round % 3}, 128,
                               name);
    ASSERT_NE(h, nullptr);
    const int32_t pages = h->tree->page_count;
    const int hits = 1 + static_cast<int>(rng() % 6);
    for (int k = 0; k < hits; ++k) {
      // Starts at 1, so the header page 0 is left intact.
      const int32_t page = 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(pages));
      edit(h, page, [&](uint8_t* p) {
        const int n = 1 + static_cast<int>(rng() % 4);
        const int at = static_cast<int>(rng() % 128);
        // The second bound keeps the write inside the 128-byte page: with at = 126 and n = 4, only
        // bytes 126 and 127 change.
        for (int i = 0; i < n && at + i < 128; ++i) p[at + i] = static_cast<uint8_t>(rng());
      });
    }
    const int32_t problems = bt_check_tree(h, nullptr, nullptr);
    // Zero problems is acceptable, since a random byte may equal the one it replaces; only the
    // failure result -1 is ruled out.
    EXPECT_GE(problems, 0);
    int32_t address = 0;
    for (int i = 0; i < 10; ++i) {
      const std::string key = numbered(60)[static_cast<size_t>(rng() % 60)];
      // The result is ignored because a search through damaged nodes may miss or fail; it only has
      // to return.
      bt_find(h, reinterpret_cast<const uint8_t*>(key.data()), 5, &address);
    }
    BTreeHandle* s = bt_open(dos(name).c_str(), nullptr);
    ASSERT_NE(s, nullptr);
    uint8_t buf[16];
    // A sound tree ends after 60 entries. The cap of 200 ends the walk when damaged links lead
    // back to earlier leaves.
    for (int i = 0; i < 200 && bt_next(s, &address) == 1; ++i) bt_read_key(s, buf, 16);
    // Walks back from wherever the forward walk stopped, under the same cap.
    for (int i = 0; i < 200 && bt_previous(s, &address) == 1; ++i) {
    }
    ASSERT_EQ(bt_close(s), 1);
    ASSERT_EQ(bt_close(h), 1);
  }
}

}  // namespace
