// Damage the index layer must refuse instead of acting on it; each test is
// disabled until the fix it describes is in.
//
// A leaf whose entry count claims more slots than its page holds: changes
// must refuse it as damaged without reading past the page. Found by
// fuzz_ops; the replacement does not check the leaf it keeps fixed
// (bt_replace) and the duplicate test does not bound the count by the page
// (bt_is_duplicate). Run under the sanitizers to see the read past the page.
//
// A header whose page count is larger than the pages the file holds: the
// first page a split appends lands behind the claimed count, so the file
// grows by the whole difference (128 MB for a claim of 65,535 pages of 2048
// bytes) and every page between is neither in the tree nor free.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"
#include "platform/le.h"
#include "tests/support/btree_builder.h"

namespace {

class DamagedFile : public IndexFileTest {};

TEST_F(DamagedFile, DISABLED_ChangesRefuseALeafWhoseCountRunsPastThePage) {
  struct Case {
    const char* what;
    int16_t (*change)(BTreeHandle*);
  } cases[] = {
      {"replace within the leaf",
       [](BTreeHandle* h) {
         return bt_replace(h, reinterpret_cast<const uint8_t*>("B"), 1, 2,
                           reinterpret_cast<const uint8_t*>("BB"), 2, 2, 1);
       }},
      {"insert of a duplicate at the end",
       [](BTreeHandle* h) {
         return bt_insert(h, reinterpret_cast<const uint8_t*>("C"), 1, 9, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One leaf of three entries in a 128-byte page: at most 14 slots fit.
    BTreeHandle* h = make_tree(bt_test_entries({"A", "B", "C"}));
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(bt_test_edit_page(h, 1, [](uint8_t* p) { le_put_i16(p + 12, 40); }));
    EXPECT_EQ(c.change(h), -1);
    EXPECT_EQ(bt_error, BT_E_DAMAGED);
    ASSERT_EQ(bt_close(h), 1);
    ASSERT_EQ(bt_shutdown(), 1);
    std::remove(drive_.host("X.IDX").c_str());
  }
}

TEST_F(DamagedFile, DISABLED_AHeaderClaimingMorePagesThanTheFileHoldsDoesNotGrowIt) {
  BTreeHandle* h = make_tree(bt_test_entries({"A", "B", "C"}));
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(bt_close(h), 1);
  std::vector<uint8_t> b = drive_.read("X.IDX");
  le_put_i32(&b[6], 65535);
  uint16_t x = 0;
  for (size_t i = 0; i < 12; ++i) x = static_cast<uint16_t>(x ^ le_get_u16(&b[2 * i]));
  le_put_u16(&b[24], x);
  drive_.write("X.IDX", b);
  h = bt_open(dos("X.IDX").c_str(), nullptr);
  // Refusing the file is as good as growing it only by the pages it needs.
  if (h == nullptr) return;
  for (int i = 0; i < 200; ++i) {
    char k[16];
    std::snprintf(k, sizeof k, "K%04d", i);
    if (bt_insert(h, reinterpret_cast<const uint8_t*>(k), 5, i + 10, 0) != 1) break;
  }
  bt_close(h);
  struct stat st;
  ASSERT_EQ(stat(drive_.host("X.IDX").c_str(), &st), 0);
  EXPECT_LT(st.st_size, 1 << 20);
}

}  // namespace
