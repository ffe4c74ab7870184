// An index file whose leaf chain leads back into itself: opening, walking a
// view (a step at a time and a leaf at a time) and checking the database end
// with a damage report instead of running for ever, also when the header
// claims far more pages than the file holds.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/db/engine.h"
#include "platform/le.h"
#include "tests/support/db_fixture.h"

namespace {

// L.DB with four indexes of long names in 128-byte index pages, so that the
// catalog alone fills more than one leaf, and 40 records.
class LeafCycle : public DbTest {
 protected:
  void SetUp() override {
    setup(16, 512);
    ASSERT_EQ(make("L", {"NAME", "SIZE"},
                   {{"index_by_name_first", 1, {"NAME"}},
                    {"index_by_size_second", 2, {"SIZE"}},
                    {"index_by_both_third", 3, {"NAME", "SIZE"}},
                    {"index_by_both_fourth", 4, {"SIZE", "NAME"}}},
                   128),
              1);
    Database* db = open("L");
    ASSERT_NE(db, nullptr);
    for (int i = 0; i < 40; ++i) {
      ASSERT_EQ(insert(db, {"N" + std::to_string(100 + i), std::to_string(500 + i)}), 1);
    }
    ASSERT_EQ(db_close_all(), 1);
    pristine_ = bytes("L.IDX");
    idx_ = pristine_;
    // The leaves in chain order.
    for (int32_t p = le_get_i32(&idx_[10]); p != 0 && chain_.size() < 1000;
         p = le_get_i32(&idx_[static_cast<size_t>(p) * 128 + 8])) {
      chain_.push_back(p);
    }
    ASSERT_GT(chain_.size(), 6u);
  }

  // Sets the next link of the leaf at chain position `from` to the leaf at
  // position `to`.
  void link(size_t from, size_t to) {
    le_put_i32(&idx_[static_cast<size_t>(chain_[from]) * 128 + 8], chain_[to]);
  }
  // Sets the header's page count and its check word.
  void claim_pages(int32_t count) {
    le_put_i32(&idx_[6], count);
    uint16_t x = 0;
    for (int i = 0; i < 12; ++i) x = static_cast<uint16_t>(x ^ le_get_u16(&idx_[2 * static_cast<size_t>(i)]));
    le_put_u16(&idx_[24], x);
  }
  void store() { put_bytes("L.IDX", idx_); }

  // Lines of db_check that contain `part`.
  static int count_lines(const std::vector<std::string>& lines, const std::string& part) {
    int n = 0;
    for (const std::string& l : lines) n += l.find(part) != std::string::npos ? 1 : 0;
    return n;
  }

  std::vector<uint8_t> pristine_;
  std::vector<uint8_t> idx_;
  std::vector<int32_t> chain_;
};

TEST_F(LeafCycle, OpeningWithACycleInsideTheCatalogFallsBackToPhysicalOrder) {
  // The first leaf holds catalog entries only and links to itself.
  link(0, 0);
  store();
  setup(16, 512);
  Database* db = open("L");
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db_error, DB_INDEX_LAYER_ERROR);
  EXPECT_EQ(index_names(db), std::vector<std::string>{"Physical Index"});
}

TEST_F(LeafCycle, WalksAndTheCheckerEndWithOneReport) {
  struct Case {
    const char* what;
    int from;  // chain positions; -1: the last leaf
    int to;
    int32_t claimed;  // header page count; 0: as it is
    int view_stops;   // views whose walk meets the cycle (the others leave
                      // their index first)
  } cases[] = {
      {"a leaf linked to itself", 4, 4, 0, 1},
      {"the last leaf linked back into the chain", -1, 2, 0, 0},
      {"a leaf linked three back", 6, 3, 0, 0},
      {"a cycle under a header claiming 65,535 pages", -1, 3, 65535, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    idx_ = pristine_;
    link(c.from < 0 ? chain_.size() - 1 : static_cast<size_t>(c.from), static_cast<size_t>(c.to));
    if (c.claimed != 0) claim_pages(c.claimed);
    store();
    setup(16, 512);
    Database* db = open("L");
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(db_error, DB_OK);

    // A walk over a view whose keys meet the cycle stops with an error; no
    // walk reads a record twice.
    int stopped = 0;
    for (const char* name : {"index_by_name_first", "index_by_size_second",
                             "index_by_both_third", "index_by_both_fourth"}) {
      IndexView* view = db_index(db, name);
      ASSERT_NE(view, nullptr);
      std::set<RecordAddress> seen;
      std::vector<RecordAddress> walked;
      int16_t r = 0;
      while ((r = db_next(db, view)) == 1) {
        walked.push_back(db_current_address(db, view));
        if (!seen.insert(walked.back()).second) break;
      }
      EXPECT_NE(r, 1) << name << " read a record twice";
      if (r == -1) {
        EXPECT_EQ(db_error, DB_INDEX_LAYER_ERROR);
        ++stopped;
      }
      // The walk a leaf at a time meets the cycle where the steps do, and
      // otherwise reads what they read.
      std::vector<RecordAddress> bulk;
      const int16_t b = db_index_addresses(
          db, view,
          [](void* context, const RecordAddress* a, int32_t count) {
            auto* v = static_cast<std::vector<RecordAddress>*>(context);
            v->insert(v->end(), a, a + count);
            return true;
          },
          &bulk);
      if (r == -1) {
        EXPECT_EQ(b, -1) << name;
        EXPECT_EQ(db_error, DB_INDEX_LAYER_ERROR) << name;
      } else {
        EXPECT_EQ(b, 1) << name;
        EXPECT_EQ(bulk, walked) << name;
      }
    }
    EXPECT_EQ(stopped, c.view_stops);

    int32_t problems = 0;
    const std::vector<std::string> lines = check(db, &problems);
    EXPECT_EQ(count_lines(lines, "the walk stopped"), 1);
    EXPECT_LT(lines.size(), 20u) << ::testing::PrintToString(lines);
    EXPECT_EQ(static_cast<int32_t>(lines.size()), problems);
    EXPECT_EQ(count_lines(lines, "more than one entry"), 0);
    ASSERT_EQ(db_close_all(), 1);
  }
}

}  // namespace
