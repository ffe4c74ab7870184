// A header whose page count is larger than the pages the file holds must not
// be acted on: the first page a split appends lands behind the claimed count,
// so the file grows by the whole difference (128 MB for a claim of 65,535
// pages of 2048 bytes) and every page between is neither in the tree nor
// free. Disabled until appending refuses a count the file does not hold.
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
