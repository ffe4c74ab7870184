// Changes on a leaf whose entry count claims more slots than its page holds
// must refuse the leaf as damaged without reading past the page. Found by
// fuzz_ops; disabled until the replacement checks the leaf it keeps fixed
// (bt_replace) and the duplicate test bounds the count by the page
// (bt_is_duplicate). Run under the sanitizers to see the read past the page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"
#include "platform/le.h"
#include "tests/support/btree_builder.h"

namespace {

class DamagedCount : public IndexFileTest {};

TEST_F(DamagedCount, DISABLED_ChangesRefuseALeafWhoseCountRunsPastThePage) {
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

}  // namespace
