// A change that fails part-way marks its file damaged for good, and page
// allocation never hands out a page that the file already holds past the
// header's page count.
//
// 128-byte pages and 20-byte keys: four entries fill a leaf exactly, so an
// insert into a full tree shifts, splits and registers separators.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"
#include "platform/dosfs.h"
#include "platform/le.h"
#include "tests/support/btree_builder.h"
#include "tests/support/btree_model.h"

namespace {

std::string K(const std::string& start) {
  std::string s = start;
  s.resize(20, '.');
  return s;
}

std::vector<BuildEntry> keyed(int n) {
  std::vector<std::string> keys;
  for (int i = 0; i < n; ++i) keys.push_back(K(std::string(1, static_cast<char>('A' + i))));
  return bt_test_entries(keys);
}

const uint8_t* B(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

class DamageTest : public IndexFileTest {
 protected:
  // Six full leaves under a full internal node, its neighbour and a root,
  // none of its pages cached, in the smallest pool: an insert into the
  // second leaf splits it and then reads pages to register the new leaf.
  BTreeHandle* full_tree(const std::string& name) {
    BuildShape shape;
    shape.per_leaf = 4;
    shape.per_internal = 4;
    return make_cold_tree(keyed(24), shape, 128, name, BT_MIN_BUFFERS);
  }
  static int16_t insert(BTreeHandle* h, const std::string& key, int32_t address) {
    return bt_insert(h, B(key), static_cast<int16_t>(key.size()), address, 1);
  }
};

// Failing each read of an insert that splits in turn: where the insert had
// already changed a page, the file is marked damaged; every later change is
// refused with its own code while reads still work, and close reports the
// damage without writing the header page over the last sound one.
TEST_F(DamageTest, TornInsertRefusesLaterChangesAndKeepsTheHeader) {
  const std::string key = K("G5");
  int torn = 0;
  for (int n = 1; n < 60; ++n) {
    const std::string name = "T" + std::to_string(n) + ".IDX";
    BTreeHandle* h = full_tree(name);
    ASSERT_NE(nullptr, h);
    const std::vector<uint8_t> header_before = drive_.read(name);
    plat_fault_arm(PLAT_OP_READ, n, PLAT_FAULT_FAIL);
    const int16_t r = insert(h, key, 99);
    plat_fault_clear();
    if (r == 1) {  // n passed the reads the insert makes
      ASSERT_EQ(1, bt_close(h));
      break;
    }
    if (h->tree->damaged == 0) {
      EXPECT_EQ("", tree_problems(h)) << "read " << n;
      ASSERT_EQ(1, bt_close(h));
      continue;
    }
    ++torn;
    SCOPED_TRACE("read " + std::to_string(n));
    EXPECT_EQ(-1, insert(h, K("Z9"), 1));
    EXPECT_EQ(BT_E_FILE_DAMAGED, bt_error);
    EXPECT_EQ(10, bt_error_class);
    EXPECT_EQ(-1, bt_delete(h, B(K("A")), 20, 1));
    EXPECT_EQ(BT_E_FILE_DAMAGED, bt_error);
    const std::string a = K("A");
    EXPECT_EQ(-1, bt_replace(h, B(a), 20, 1, B(a), 20, 2, 1));
    EXPECT_EQ(BT_E_FILE_DAMAGED, bt_error);
    int32_t address = 0;
    EXPECT_EQ(BT_FOUND, bt_find(h, B(a), 20, &address));
    EXPECT_EQ(-1, bt_flush(h));
    EXPECT_EQ(BT_E_FILE_DAMAGED, bt_error);
    EXPECT_EQ(-1, bt_close(h));
    EXPECT_EQ(BT_E_FILE_DAMAGED, bt_error);
    EXPECT_EQ(nullptr, bt_trees);  // closed all the same
    const std::vector<uint8_t> after = drive_.read(name);
    ASSERT_GE(after.size(), 128u);
    EXPECT_EQ(std::vector<uint8_t>(header_before.begin(), header_before.begin() + 128),
              std::vector<uint8_t>(after.begin(), after.begin() + 128));
  }
  EXPECT_GT(torn, 0) << "no read failed after a page had changed";
}

// The header's page count lags behind the file when a run ended before it
// wrote the header: pages past the count may hold nodes that live pages point
// to. The checker reports the tail, and new pages go after it.
TEST_F(DamageTest, AppendsGoPastPagesBeyondTheCount) {
  BTreeHandle* h = full_tree("TAIL.IDX");
  ASSERT_NE(nullptr, h);
  const int32_t count = h->tree->page_count;
  ASSERT_EQ(1, bt_close(h));
  std::vector<uint8_t> bytes = drive_.read("TAIL.IDX");
  ASSERT_EQ(bytes.size(), static_cast<size_t>(count + 1) * 128);
  bytes.insert(bytes.end(), 2 * 128, 0xEE);  // two pages the header does not count
  drive_.write("TAIL.IDX", bytes);

  h = bt_open(dos("TAIL.IDX").c_str(), nullptr);
  ASSERT_NE(nullptr, h);
  EXPECT_NE("", tree_problems(h));  // the tail is reported
  ASSERT_EQ(1, insert(h, K("G5"), 99));  // splits: new pages
  EXPECT_GE(h->tree->page_count, count + 3);
  ASSERT_EQ(1, bt_close(h));
  const std::vector<uint8_t> after = drive_.read("TAIL.IDX");
  ASSERT_GE(after.size(), static_cast<size_t>(count + 3) * 128);
  for (size_t i = static_cast<size_t>(count + 1) * 128; i < static_cast<size_t>(count + 3) * 128;
       ++i) {
    ASSERT_EQ(0xEE, after[i]) << "byte " << i << " of the tail was overwritten";
  }
}

// An append whose write fails leaves the page count as it was; nothing else
// had changed (a root leaf splits without shifting), so the file is not
// marked, and the same insert succeeds once the disk takes writes again.
TEST_F(DamageTest, FailedAppendKeepsTheCountAndIsRetried) {
  BuildShape shape;
  shape.per_leaf = 4;
  BTreeHandle* h = make_tree(keyed(4), shape, 128, "APP.IDX", 8);
  ASSERT_NE(nullptr, h);
  const int32_t count = h->tree->page_count;
  plat_fault_arm(PLAT_OP_WRITE, 1, PLAT_FAULT_FAIL);
  EXPECT_EQ(-1, insert(h, K("C5"), 9));
  plat_fault_clear();
  EXPECT_EQ(BT_E_WRITE, bt_error);
  EXPECT_EQ(count, h->tree->page_count);
  EXPECT_EQ(0, h->tree->damaged);
  EXPECT_EQ("", tree_problems(h));
  ASSERT_EQ(1, insert(h, K("C5"), 9));
  EXPECT_EQ(count + 2, h->tree->page_count);  // the new leaf and the new root
  ASSERT_EQ(1, bt_flush(h));
  EXPECT_EQ("", tree_problems(h));
  ASSERT_EQ(1, bt_close(h));
}

}  // namespace
