// The split of a full node and what it leaves behind: the layout marks of
// the pages it touched, and the errors of a split that fails part-way.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"
#include "engine/pagecache/pagecache.h"
#include "platform/dosfs.h"
#include "tests/support/btree_builder.h"
#include "tests/support/btree_model.h"

namespace {

const uint8_t* B(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The pages of h's file that carry the checked mark (their layout is then
// not checked again before a change) but whose layout is not sound.
std::vector<int32_t> marked_unsound_pages(BTreeHandle* h) {
  std::vector<int32_t> bad;
  for (PageBuffer* b = bt_pool->lru; b != nullptr; b = b->more_recent) {
    if (b->file_serial != h->tree->file->serial || b->marked == 0 || b->block == 0) continue;
    if (!bt_node_layout_sound(b->data, h->tree->page_size)) bad.push_back(b->block);
  }
  return bad;
}

struct MarkCase {
  const char* name;
  int16_t page_size;
  int32_t run;  // inserts of one key before the next: runs of equal keys share bytes
  int32_t inserts;
};

class SplitMarks : public IndexFileTest, public ::testing::WithParamInterface<MarkCase> {};

// A split marks its new node as checked without walking it: after every
// insert, every marked page must be one the layout check would pass. Runs of
// equal keys make the split point fall between slots that share key bytes.
TEST_P(SplitMarks, EveryMarkedPageIsSound) {
  const MarkCase c = GetParam();
  ASSERT_EQ(1, bt_setup(8, c.page_size));
  ASSERT_EQ(200, bt_add_buffers(200));
  BTreeHandle* h = bt_test_open_new(dos("MARKS.IDX"), c.page_size);
  ASSERT_NE(nullptr, h);
  uint32_t state = 12345;
  std::string key;
  int32_t splits_seen = 0;
  for (int32_t i = 0; i < c.inserts; ++i) {
    if (i % c.run == 0) {
      state = state * 1103515245u + 12345u;
      // Letters of both cases and a byte above 0x7F, so that keys equal in
      // the default order differ in their bytes.
      static const char letters[] = "aAbBzZ\x80\xe1";
      key = "K";
      for (uint32_t n = 1 + (state >> 16) % 12; n > 0; --n) {
        state = state * 1103515245u + 12345u;
        key.push_back(letters[(state >> 16) % 8]);
      }
    }
    const int32_t pages = h->tree->page_count;
    ASSERT_EQ(1, bt_insert(h, B(key), static_cast<int16_t>(key.size()), i + 1, 1))
        << "insert " << i << ": error " << bt_error << "/" << bt_error_class;
    if (h->tree->page_count != pages) ++splits_seen;
    const std::vector<int32_t> bad = marked_unsound_pages(h);
    ASSERT_TRUE(bad.empty()) << "insert " << i << ": page " << bad.front()
                             << " is marked checked but its layout is not sound";
  }
  EXPECT_GT(splits_seen, 20);
  EXPECT_EQ("", tree_problems(h));
  EXPECT_EQ(1, bt_close(h));
}

INSTANTIATE_TEST_SUITE_P(Pages, SplitMarks,
                         ::testing::Values(MarkCase{"p64_runs3", 64, 3, 400},
                                           MarkCase{"p128_unique", 128, 1, 1500},
                                           MarkCase{"p128_runs5", 128, 5, 1500},
                                           MarkCase{"p512_runs9", 512, 9, 6000},
                                           MarkCase{"p2048_runs40", 2048, 40, 20000}),
                         [](const ::testing::TestParamInfo<MarkCase>& i) {
                           return std::string(i.param.name);
                         });

// ---- Failures part-way through a split ----------------------------------------

std::string K(const std::string& start) {
  std::string s = start;
  s.resize(20, '.');
  return s;
}

class SplitFailures : public IndexFileTest {
 protected:
  // Six full leaves (A-D, E-H, ... U-X) under two full internal nodes and a
  // root, none of its pages cached, in the smallest pool: an insert into any
  // leaf finds its neighbours full, splits, and registers the new leaf.
  BTreeHandle* cold_full_tree(const std::string& name) {
    std::vector<std::string> keys;
    for (int i = 0; i < 24; ++i) keys.push_back(K(std::string(1, static_cast<char>('A' + i))));
    BuildShape shape;
    shape.per_leaf = 4;
    shape.per_internal = 4;
    return make_cold_tree(bt_test_entries(keys), shape, 128, name, BT_MIN_BUFFERS);
  }

  // Fails the nth call of `op` in an insert of `key` into a fresh cold tree,
  // for n = 1, 2, ... up to the first n the insert passes, and lists what
  // each failure left: result, error, class, page cache error and damage
  // mark, "r/e/c/p/d" separated by spaces.
  std::string failures(const std::string& key, PlatFaultOp op) {
    std::string out;
    for (int n = 1; n < 80; ++n) {
      const std::string name = "F" + std::to_string(run_++) + ".IDX";
      BTreeHandle* h = cold_full_tree(name);
      if (h == nullptr) return out + "no tree";
      bt_error = 0;
      bt_error_class = 0;
      pc_error = PC_OK;
      plat_fault_arm(op, n, PLAT_FAULT_FAIL);
      const int16_t r = bt_insert(h, B(key), static_cast<int16_t>(key.size()), 99, 1);
      plat_fault_clear();
      if (!out.empty()) out += ' ';
      out += std::to_string(r) + "/" + std::to_string(bt_error) + "/" +
             std::to_string(bt_error_class) + "/" + std::to_string(pc_error) + "/" +
             std::to_string(h->tree->damaged);
      bt_close(h);
      if (r == 1) break;
    }
    return out;
  }
  int run_ = 0;  // names a fresh file for every run
};

// What a failed read or write leaves, at every read and write the insert
// makes, as the layer gave it when this case was written: entries at the
// front, the middle and the end of a leaf (place-left and place-right
// splits), in the last leaf (no right neighbour to link), in the first, and
// in the last child of a parent (no right shift; the right neighbour that
// the split links is read only then).
TEST_F(SplitFailures, EachFailedCallLeavesTheRecordedErrors) {
  struct Expect {
    const char* key;
    PlatFaultOp op;
    const char* recorded;
  };
  const Expect cases[] = {
      {"E0", PLAT_OP_READ,
       "-1/6/24/4/0 -1/6/24/4/0 -1/6/24/4/0 -1/6/28/0/0 -1/6/29/0/0 "
       "-1/6/28/0/1 -1/6/28/0/1 -1/6/31/0/1 -1/6/31/0/1 -1/6/31/0/1 1/0/23/0/0"},
      {"G5", PLAT_OP_READ,
       "-1/6/24/4/0 -1/6/24/4/0 -1/6/24/4/0 -1/6/28/0/0 -1/6/29/0/0 "
       "-1/6/28/0/1 -1/6/28/0/1 -1/6/31/0/1 -1/6/31/0/1 -1/6/31/0/1 1/0/23/0/0"},
      {"H5", PLAT_OP_READ,
       "-1/6/24/4/0 -1/6/24/4/0 -1/6/24/4/0 -1/6/28/0/0 -1/6/29/0/0 "
       "-1/6/28/0/1 -1/6/28/0/1 -1/6/31/0/1 -1/6/31/0/1 -1/6/31/0/1 1/0/23/0/0"},
      {"X5", PLAT_OP_READ,
       "-1/6/24/4/0 -1/6/24/4/0 -1/6/24/4/0 -1/6/29/0/0 1/0/23/0/0"},
      {"A0", PLAT_OP_READ,
       "-1/6/24/4/0 -1/6/24/4/0 -1/6/24/4/0 -1/6/28/0/0 -1/6/28/0/1 "
       "-1/6/31/0/1 -1/6/31/0/1 -1/6/31/0/1 1/0/23/0/0"},
      {"E0", PLAT_OP_WRITE,
       "-1/8/23/0/0 1/0/23/0/0"},
      {"G5", PLAT_OP_WRITE,
       "-1/8/23/0/0 1/0/23/0/0"},
      {"X5", PLAT_OP_WRITE,
       "-1/8/23/0/0 1/0/23/0/0"},
      {"N5", PLAT_OP_READ,
       "-1/6/24/4/0 -1/6/24/4/0 -1/6/24/4/0 -1/6/29/0/0 -1/6/33/0/1 "
       "-1/6/42/0/1 -1/6/28/0/1 -1/6/31/0/1 -1/6/31/0/1 1/0/23/0/0"},
      {"N5", PLAT_OP_SEEK,
       "-1/6/24/4/0 -1/6/24/4/0 -1/6/24/4/0 -1/6/29/0/0 -1/7/23/0/0 "
       "-1/8/23/0/0 -1/6/33/0/1 1/0/23/0/0"},
      {"G5", PLAT_OP_SEEK,
       "-1/6/24/4/0 -1/6/24/4/0 -1/6/24/4/0 -1/6/28/0/0 -1/6/29/0/0 "
       "-1/7/23/0/0 -1/8/23/0/0 1/0/23/0/0"},
      {"X5", PLAT_OP_SEEK,
       "-1/6/24/4/0 -1/6/24/4/0 -1/6/24/4/0 -1/6/29/0/0 -1/7/23/0/0 "
       "-1/8/23/0/0 1/0/23/0/0"},
  };
  for (const Expect& e : cases) {
    SCOPED_TRACE(std::string(e.key) + " op " + std::to_string(e.op));
    EXPECT_EQ(e.recorded, failures(K(e.key), e.op));
  }
}

}  // namespace
