/*
 * Checks how a cursor is placed and moved over a B-tree index and what the read calls report from
 * where it stands. Each test builds a small tree with a chosen number of entries per leaf, so that
 * page numbers, slot indexes and addresses can be worked out by hand, then drives the find, step
 * and read calls on one handle. The position lives in that handle, so each call starts where the
 * one before it left off and the order of calls within a test matters. The later tests set the
 * cursor by hand, make page reads fail or damage pages, and check the error code together with the
 * error class, which tells the failing operations apart.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"
#include "platform/dosfs.h"
#include "tests/support/btree_builder.h"

namespace {

class Search : public IndexFileTest {
 protected:
  // The address is written for a key that is absent too, if an entry above it exists; past the
  // last entry it keeps its old value.
  int16_t find(BTreeHandle* h, const std::string& key, int32_t* address) {
    return bt_find(h, reinterpret_cast<const uint8_t*>(key.data()),
                   static_cast<int16_t>(key.size()), address);
  }
  // The address goes both ways: it names the entry to look for, and comes back as that of the
  // entry found or the first one above. Set it before every call.
  int16_t find_entry(BTreeHandle* h, const std::string& key, int32_t* address) {
    return bt_find_entry(h, reinterpret_cast<const uint8_t*>(key.data()),
                         static_cast<int16_t>(key.size()), address);
  }
  // Asks for the length first and passes a buffer of exactly that size, so no terminating zero
  // ends up in the string. It changes bt_operation, so a test that checks the operation of an
  // earlier call must do so before calling this.
  std::string key_under(BTreeHandle* h) {
    int16_t len = 0;
    if (bt_key_length(h, &len) != 1) return "<none>";
    std::string k(static_cast<size_t>(len), '\0');
    bt_read_key(h, reinterpret_cast<uint8_t*>(k.data()), len);
    return k;
  }
  // Sets the cursor without a search, so no page is read and nothing checks that the slot exists.
  // The tests of bad indexes and failing reads depend on both.
  void position(BTreeHandle* h, int32_t page, int16_t index) {
    h->cursor_state = BT_POSITIONED;
    h->cursor_page = page;
    h->cursor_index = index;
  }
};

// Three padded digits make the order of the keys that of their numbers, which holds up to n = 500
// (K998); K1000 would sort before K998. With the addresses counted from 1, the key numbered m has
// address m / 2 + 1: K010 has 6.
std::vector<std::string> words(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    char b[16];
    std::snprintf(b, sizeof b, "K%03d", i * 2);  // even numbers: odd ones fall between
    out.push_back(b);
  }
  return out;
}

TEST_F(Search, NewHandleStandsBeforeTheFirstEntry) {
  BTreeHandle* h = make_tree(bt_test_entries({"A", "B"}));
  ASSERT_NE(h, nullptr);
  // Marker values: a call that finds no entry under the cursor must leave the address, the buffer
  // and both error variables as they were.
  int32_t address = 55;
  uint8_t buf[4] = {9, 9, 9, 9};
  bt_error = 77;
  bt_error_class = 77;
  EXPECT_EQ(bt_current_address(h, &address), BT_BEFORE_FIRST);
  EXPECT_EQ(bt_read_key(h, buf, 4), BT_BEFORE_FIRST);
  int16_t len = 0;
  EXPECT_EQ(bt_key_length(h, &len), BT_BEFORE_FIRST);
  EXPECT_EQ(bt_previous(h, &address), BT_BEFORE_FIRST);
  EXPECT_EQ(bt_error, 77);  // no error set
  EXPECT_EQ(bt_error_class, 77);
  EXPECT_EQ(address, 55);
  EXPECT_EQ(buf[0], 9);
  EXPECT_EQ(bt_next(h, &address), 1);
  EXPECT_EQ(address, 1);
  EXPECT_EQ(bt_operation, BT_OP_NEXT);
}

TEST_F(Search, EmptyTree) {
  BTreeHandle* h = make_tree({});
  ASSERT_NE(h, nullptr);
  int32_t address = 0;
  EXPECT_EQ(find(h, "A", &address), BT_PAST_LAST);
  EXPECT_EQ(h->cursor_state, BT_PAST_LAST);
  EXPECT_EQ(bt_operation, BT_OP_FIND);
  EXPECT_EQ(bt_previous(h, &address), BT_BEFORE_FIRST);  // past last, empty: before first
  EXPECT_EQ(h->cursor_state, BT_BEFORE_FIRST);
  EXPECT_EQ(bt_next(h, &address), BT_PAST_LAST);
  // On an empty tree the last entry is reported as missing at the front, not as past the end, and
  // the cursor's page and index go back to -1.
  EXPECT_EQ(bt_last(h, &address), BT_BEFORE_FIRST);
  EXPECT_EQ(h->cursor_state, BT_BEFORE_FIRST);
  EXPECT_EQ(h->cursor_page, -1);
  EXPECT_EQ(h->cursor_index, -1);
  EXPECT_EQ(find_entry(h, "A", &address), BT_PAST_LAST);
}

// Forty entries at three to a leaf take 14 leaves, so each full walk crosses 13 leaf boundaries.
TEST_F(Search, WalkBothWaysAcrossLeavesAndLevels) {
  const std::vector<BuildEntry> entries = bt_test_entries(words(40));
  BTreeHandle* h = make_tree(entries, {.per_leaf = 3, .per_internal = 3});
  ASSERT_NE(h, nullptr);
  ASSERT_GE(h->tree->height, 4);
  int32_t address = 0;
  for (const BuildEntry& e : entries) {
    ASSERT_EQ(bt_next(h, &address), 1);
    EXPECT_EQ(address, e.address);
    EXPECT_EQ(key_under(h), e.key);
  }
  EXPECT_EQ(bt_next(h, &address), BT_PAST_LAST);
  EXPECT_EQ(bt_next(h, &address), BT_PAST_LAST);  // stays
  // The walk starts past the last entry, so the first step back must give the last entry itself,
  // entries[39]. The test before the decrement lets the unsigned index run down to 0.
  for (size_t i = entries.size(); i-- > 0;) {
    ASSERT_EQ(bt_previous(h, &address), 1);
    EXPECT_EQ(address, entries[i].address);
  }
  EXPECT_EQ(bt_previous(h, &address), BT_BEFORE_FIRST);
  EXPECT_EQ(bt_next(h, &address), 1);
  EXPECT_EQ(address, entries.front().address);

  ASSERT_EQ(bt_last(h, &address), 1);
  EXPECT_EQ(bt_operation, BT_OP_LAST);
  EXPECT_EQ(address, entries.back().address);
  EXPECT_EQ(h->cursor_page, h->tree->last_leaf);
  EXPECT_EQ(bt_next(h, &address), BT_PAST_LAST);
  EXPECT_EQ(bt_previous(h, &address), 1);  // the last entry again
  EXPECT_EQ(address, entries.back().address);
  EXPECT_EQ(bt_operation, BT_OP_PREVIOUS);
}

// The leaves are page 1 with A B, page 2 with C D and page 3 with E; indexes count from 0 within a
// page.
TEST_F(Search, StepsCrossLeafBoundariesByIndex) {
  BTreeHandle* h = make_tree(bt_test_entries({"A", "B", "C", "D", "E"}), {.per_leaf = 2});
  ASSERT_NE(h, nullptr);
  int32_t address = 0;
  ASSERT_EQ(find(h, "B", &address), BT_FOUND);
  EXPECT_EQ(h->cursor_page, 1);
  EXPECT_EQ(h->cursor_index, 1);
  ASSERT_EQ(bt_next(h, &address), 1);  // last slot of leaf 1 -> index 0 of leaf 2
  EXPECT_EQ(h->cursor_page, 2);
  EXPECT_EQ(h->cursor_index, 0);
  ASSERT_EQ(bt_previous(h, &address), 1);  // and back to the last slot of leaf 1
  EXPECT_EQ(h->cursor_page, 1);
  EXPECT_EQ(h->cursor_index, 1);
  EXPECT_EQ(address, 2);
}

TEST_F(Search, FindResults) {
  // Leaves of two: {K000,K002} {K004,K006} ...; odd keys fall between entries
  // and, for K003, between leaves.
  BTreeHandle* h = make_tree(bt_test_entries(words(10)), {.per_leaf = 2, .per_internal = 2});
  ASSERT_NE(h, nullptr);
  // An absent key leaves the cursor on the first entry above it, so the address and the key under
  // the cursor are checked for both results. K01 sorts below K010 but above K008, hence address 6.
  struct Case {
    std::string key;
    int16_t result;
    int32_t address;
    std::string under;
  } cases[] = {
      {"K000", BT_FOUND, 1, "K000"},  {"k002", BT_FOUND, 2, "K002"},
      {"K001", BT_NOT_FOUND, 2, "K002"},
      {"K003", BT_NOT_FOUND, 3, "K004"},  // above leaf 2's entries: next leaf's first
      {"K01", BT_NOT_FOUND, 6, "K010"},   // a proper prefix
      {"", BT_NOT_FOUND, 1, "K000"},      // an empty key is below everything
      {"K018", BT_FOUND, 10, "K018"},
  };
  for (const Case& c : cases) {
    int32_t address = -9;
    EXPECT_EQ(find(h, c.key, &address), c.result) << c.key;
    EXPECT_EQ(address, c.address) << c.key;
    EXPECT_EQ(key_under(h), c.under) << c.key;
  }
  // K019 is above the last key, K018. The -9 must survive, and one step back from there gives K018
  // with address 10.
  int32_t address = -9;
  EXPECT_EQ(find(h, "K019", &address), BT_PAST_LAST);
  EXPECT_EQ(address, -9);
  EXPECT_EQ(h->cursor_state, BT_PAST_LAST);
  EXPECT_EQ(bt_previous(h, &address), 1);
  EXPECT_EQ(address, 10);
}

// Equal keys are ordered by address, so a find must land on the first of them, and neither on the
// shorter AB nor on a later ABC.
TEST_F(Search, FindOnDuplicatesGivesTheLowestAddress) {
  BTreeHandle* h = make_tree(bt_test_entries({"AB", "ABC", "ABC", "ABD"}, {1, 4, 7, 2}));
  ASSERT_NE(h, nullptr);
  int32_t address = 0;
  EXPECT_EQ(find(h, "abc", &address), BT_FOUND);
  EXPECT_EQ(address, 4);

  // A long run of one key spread over several leaves and levels.
  std::vector<std::string> keys(30, "DUP");
  std::vector<int32_t> addresses;
  for (int i = 0; i < 30; ++i) addresses.push_back(100 + i);
  // A goes in front of both lists so that keys and addresses stay paired. The first leaf is then
  // A, DUP/100, DUP/101: the run begins in the middle of a leaf, and separators further on fall
  // between equal keys. A descent that stopped at any equal separator would miss address 100.
  keys.insert(keys.begin(), "A");
  addresses.insert(addresses.begin(), 1);
  BTreeHandle* d = make_tree(bt_test_entries(keys, addresses), {.per_leaf = 3, .per_internal = 2},
                             128, "D.IDX");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(find(d, "dup", &address), BT_FOUND);
  EXPECT_EQ(address, 100);
  for (int i = 1; i < 30; ++i) {
    ASSERT_EQ(bt_next(d, &address), 1);
    EXPECT_EQ(address, 100 + i);
  }
}

// Entries are ordered by key, then address: A/5 B/3, B/6 B/9, C/1 on three leaves. B/4 falls
// between the first two leaves and gives B/6; B/10 is above all of the run and gives C/1; C/2 is
// above everything.
TEST_F(Search, FindEntry) {
  BTreeHandle* h = make_tree(bt_test_entries({"A", "B", "B", "B", "C"}, {5, 3, 6, 9, 1}),
                             {.per_leaf = 2});
  ASSERT_NE(h, nullptr);
  struct Case {
    std::string key;
    int32_t address;
    int16_t result;
    int32_t out;
  } cases[] = {
      {"b", 6, BT_FOUND, 6},
      {"B", 4, BT_NOT_FOUND, 6},  // another address: the first entry above it
      {"B", 10, BT_NOT_FOUND, 1},  // above the run: the next key
      {"A", 0, BT_NOT_FOUND, 5},
  };
  for (const Case& c : cases) {
    // A copy, because the call overwrites the address it was given.
    int32_t address = c.address;
    EXPECT_EQ(find_entry(h, c.key, &address), c.result) << c.key << "/" << c.address;
    EXPECT_EQ(address, c.out) << c.key << "/" << c.address;
    EXPECT_EQ(bt_operation, BT_OP_FIND_ENTRY);
  }
  int32_t address = 2;
  EXPECT_EQ(find_entry(h, "C", &address), BT_PAST_LAST);
  EXPECT_EQ(address, 2);
}

TEST_F(Search, ReadKeyBufferSizes) {
  BTreeHandle* h = make_tree(bt_test_entries({"HELLO"}));
  ASSERT_NE(h, nullptr);
  int32_t address = 0;
  ASSERT_EQ(bt_next(h, &address), 1);
  // A key that fills the buffer or is cut to fit gets no terminating zero; a larger buffer gets
  // exactly one, and the bytes after it stay untouched. A size of zero or less writes nothing and
  // still counts as success.
  struct Case {
    int16_t size;
    std::string want;  // the buffer afterwards; '#' is an untouched byte
  } cases[] = {
      {5, "HELLO###"},
      {6, std::string("HELLO\0##", 8)},
      {8, std::string("HELLO\0##", 8)},
      {3, "HEL#####"},
      {0, "########"},
      {-4, "########"},
  };
  for (const Case& c : cases) {
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(bt_read_key(h, reinterpret_cast<uint8_t*>(buf), c.size), 1) << c.size;
    // The explicit length compares all eight bytes, beyond a zero in the middle too.
    EXPECT_EQ(std::string(buf, 8), c.want) << c.size;
    EXPECT_EQ(bt_operation, BT_OP_READ_KEY);
  }
  int16_t len = 0;
  ASSERT_EQ(bt_key_length(h, &len), 1);
  EXPECT_EQ(len, 5);
  EXPECT_EQ(bt_operation, BT_OP_KEY_LENGTH);
  ASSERT_EQ(bt_current_address(h, &address), 1);
  EXPECT_EQ(address, 1);
}

TEST_F(Search, BadCursorIndexIsRefused) {
  BTreeHandle* h = make_tree(bt_test_entries({"A", "B"}));
  ASSERT_NE(h, nullptr);
  int32_t address = 0;
  uint8_t buf[4];
  int16_t len = 0;
  // The leaf holds indexes 0 and 1, so 2 is the first one past its end. The error code is the same
  // for each call; only the class differs: 13 for the address, 15 for key and length, 19 for the
  // comparison.
  for (int16_t bad : {int16_t{2}, int16_t{-1}, int16_t{500}}) {
    position(h, 1, bad);
    EXPECT_EQ(bt_current_address(h, &address), -1);
    EXPECT_EQ(bt_error, BT_E_BAD_INDEX);
    EXPECT_EQ(bt_error_class, 13);
    EXPECT_EQ(bt_read_key(h, buf, 4), -1);
    EXPECT_EQ(bt_error, BT_E_BAD_INDEX);
    EXPECT_EQ(bt_error_class, 15);
    EXPECT_EQ(bt_key_length(h, &len), -1);
    EXPECT_EQ(bt_error_class, 15);
    EXPECT_EQ(bt_cursor_key_equals(h, buf, 1), -1);
    EXPECT_EQ(bt_error, BT_E_BAD_INDEX);
    EXPECT_EQ(bt_error_class, 19);
  }
}

TEST_F(Search, FixFailuresLeaveTheCursorAlone) {
  // Leaves 1..3 of two entries, root page 4; nothing but page 0 is cached.
  BTreeHandle* h = make_cold_tree(bt_test_entries({"A", "B", "C", "D", "E", "F"}),
                                  {.per_leaf = 2});
  ASSERT_NE(h, nullptr);
  int32_t address = 0;
  uint8_t buf[4];
  int16_t len = 0;
  struct Case {
    const char* what;
    int32_t page;  // cursor before; 0 for BT_BEFORE_FIRST
    int16_t index;
    int32_t nth;   // which read fails
    // The calls capture h by reference, so they use the handle reopened in each round and not the
    // one closed before it.
    std::function<int16_t()> call;
    int16_t error_class;
  } cases[] = {
      {"find descent", 2, 1, 1, [&] { return find(h, "C", &address); }, 20},
      {"last", 2, 1, 1, [&] { return bt_last(h, &address); }, 14},
      {"next", 2, 1, 1, [&] { return bt_next(h, &address); }, 16},
      {"previous", 2, 1, 1, [&] { return bt_previous(h, &address); }, 17},
      {"previous into the previous leaf", 2, 0, 2, [&] { return bt_previous(h, &address); }, 17},
      {"current address", 2, 1, 1, [&] { return bt_current_address(h, &address); }, 13},
      {"read key", 2, 1, 1, [&] { return bt_read_key(h, buf, 4); }, 15},
      {"key length", 2, 1, 1, [&] { return bt_key_length(h, &len); }, 15},
      {"key equals", 2, 1, 1, [&] { return bt_cursor_key_equals(h, buf, 1); }, 19},
  };
  for (const Case& c : cases) {
    // Drop every cached page by reopening.
    ASSERT_EQ(bt_close(h), 1);
    h = bt_open(dos("X.IDX").c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    position(h, c.page, c.index);
    bt_error = 0;
    // Armed only after the reopening, so that reads are counted from the call under test. For the
    // step from index 0 of page 2, the first read is page 2 itself and the second, which fails, is
    // page 1.
    plat_fault_arm(PLAT_OP_READ, c.nth, PLAT_FAULT_FAIL);
    EXPECT_EQ(c.call(), -1) << c.what;
    // Cleared at once, so that the checks and the next round's close and open run without the
    // fault.
    plat_fault_clear();
    EXPECT_EQ(bt_error, BT_E_FIX) << c.what;
    EXPECT_EQ(bt_error_class, c.error_class) << c.what;
    EXPECT_EQ(h->cursor_state, BT_POSITIONED) << c.what;
    EXPECT_EQ(h->cursor_page, c.page) << c.what;
    EXPECT_EQ(h->cursor_index, c.index) << c.what;
  }
  // From before the first entry, bt_next moves without reading; reading the
  // address then fails with the address class.
  ASSERT_EQ(bt_close(h), 1);
  h = bt_open(dos("X.IDX").c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  plat_fault_arm(PLAT_OP_READ, 1, PLAT_FAULT_FAIL);
  EXPECT_EQ(bt_next(h, &address), -1);
  EXPECT_EQ(bt_error_class, 13);
}

// Leaf 1 holds A B and leaf 2 holds C D, so a search for D goes through the root's slot 0, whose
// child number lies at byte 8 of the slot. The edits add up: each later step runs on the pages as
// the earlier ones left them.
TEST_F(Search, DamagedTreesFailInsteadOfLooping) {
  BTreeHandle* h = make_tree(bt_test_entries({"A", "B", "C", "D"}), {.per_leaf = 2});
  ASSERT_NE(h, nullptr);
  const int32_t root = h->tree->root;
  int32_t address = 0;
  // A root whose separator leads back to itself.
  ASSERT_TRUE(bt_test_edit_page(h, root, [&](uint8_t* p) { le_put_i32(node_slot(p, 0) + 8, root); }));
  EXPECT_EQ(find(h, "D", &address), -1);
  EXPECT_EQ(bt_error, BT_E_DAMAGED);
  EXPECT_EQ(bt_error_class, 20);
  // A child link of 0.
  ASSERT_TRUE(bt_test_edit_page(h, root, [&](uint8_t* p) { le_put_i32(node_slot(p, 0) + 8, 0); }));
  EXPECT_EQ(find(h, "D", &address), -1);
  EXPECT_EQ(bt_error, BT_E_DAMAGED);
  // A key offset outside the page is not read.
  ASSERT_TRUE(bt_test_edit_page(h, 1, [&](uint8_t* p) { le_put_i16(node_slot(p, 0), 20000); }));
  // The root's slot 0 still leads to page 0, but A lies below that separator and goes down by the
  // leftmost child, so the search does reach the damaged leaf.
  EXPECT_EQ(find(h, "A", &address), 3);
  uint8_t buf[4];
  // Index 0 is within the leaf's count, so the refusal comes from the key offset and is reported
  // as damage, not as a bad index.
  position(h, 1, 0);
  EXPECT_EQ(bt_read_key(h, buf, 4), -1);
  EXPECT_EQ(bt_error, BT_E_DAMAGED);
}

}  // namespace
