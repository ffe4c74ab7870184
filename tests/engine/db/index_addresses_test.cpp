// db_index_addresses gives, for every keyed view, the addresses the stepping
// walk (db_find with no values, then db_current_address and db_next per
// entry) reads, with several indexes in one file so that index runs begin
// and end inside leaves, before and after deletions; it leaves the view
// where it stood, refuses the physical view, and ends with an error on a
// damaged leaf.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/db/engine.h"
#include "platform/le.h"
#include "tests/support/db_fixture.h"

namespace {

class IndexAddresses : public DbTest {};

constexpr int32_t kPage = 128;

// The stepping walk; *ok false when it failed.
std::vector<RecordAddress> step_walk(Database* db, IndexView* view, bool* ok) {
  std::vector<RecordAddress> out;
  const char* const no_values[] = {nullptr};
  int16_t r = db_find(db, view, no_values);
  *ok = false;
  while (r != -1) {
    const RecordAddress address = db_current_address(db, view);
    if (address == 0) {
      *ok = db_error == DB_OK;
      return out;
    }
    out.push_back(address);
    r = db_next(db, view);
    if (r == -3) {
      *ok = true;
      return out;
    }
    if (r != 1) break;
  }
  return out;
}

struct Walked {
  int16_t result;
  std::vector<RecordAddress> addresses;
};

Walked bulk_walk(Database* db, IndexView* view) {
  Walked w{};
  const auto append = [](void* context, const RecordAddress* a, int32_t count) {
    auto* v = static_cast<std::vector<RecordAddress>*>(context);
    v->insert(v->end(), a, a + count);
    return true;
  };
  w.result = db_index_addresses(db, view, append, &w.addresses);
  return w;
}

const char* const kViews[] = {"byname", "bysize", "bykind"};

// W.DB: three indexes in 128-byte pages, so that the runs of the indexes
// share leaves.
class IndexAddressesFile : public IndexAddresses {
 protected:
  void SetUp() override {
    setup(16, 512);
    ASSERT_EQ(make("W", {"NAME", "SIZE", "KIND"},
                   {{"byname", 1, {"NAME"}},
                    {"bysize", 2, {"SIZE"}},
                    {"bykind", 3, {"KIND", "NAME"}},
                    {"infile", 0, {}}},
                   kPage),
              1);
  }

  // Every view's bulk walk gives the stepping walk's addresses; the count
  // of addresses of each view.
  std::vector<size_t> expect_same_walks(Database* db) {
    std::vector<size_t> counts;
    for (const char* name : kViews) {
      SCOPED_TRACE(name);
      IndexView* view = db_index(db, name);
      EXPECT_NE(view, nullptr);
      const Walked got = bulk_walk(db, view);
      bool ok = false;
      const std::vector<RecordAddress> expected = step_walk(db, view, &ok);
      EXPECT_TRUE(ok);
      EXPECT_EQ(got.result, 1);
      EXPECT_EQ(got.addresses, expected);
      counts.push_back(expected.size());
    }
    return counts;
  }
};

TEST_F(IndexAddressesFile, GivesTheSteppingWalksAddressesBeforeAndAfterDeletions) {
  Database* db = open("W");
  ASSERT_NE(db, nullptr);
  // A database without records: every index is empty.
  EXPECT_EQ(expect_same_walks(db), (std::vector<size_t>{0, 0, 0}));

  std::vector<RecordAddress> addresses;
  for (int i = 0; i < 90; ++i) {
    // Sizes and kinds repeat, so equal keys run across leaves.
    ASSERT_EQ(insert(db, {"F" + std::to_string(1000 - 7 * i), std::to_string(i % 13),
                          i % 4 == 0 ? "ARC" : "FILE"}),
              1);
  }
  // Empty SIZE and KIND: the shortest keys of the last two indexes.
  ASSERT_EQ(insert(db, {"LONE", "", ""}), 1);
  EXPECT_EQ(expect_same_walks(db), (std::vector<size_t>{91, 91, 91}));

  // Every third record and all records of one size removed: leaves
  // emptied, merged and freed, free-space entries after the runs.
  IndexView* by_name = db_index(db, "byname");
  bool ok = false;
  const std::vector<RecordAddress> all = step_walk(db, by_name, &ok);
  ASSERT_TRUE(ok);
  size_t left = all.size();
  for (size_t i = 0; i < all.size(); i += 3) {
    ASSERT_EQ(db_delete_record(db, all[i]), 1);
    --left;
  }
  EXPECT_EQ(expect_same_walks(db), (std::vector<size_t>{left, left, left}));

  // Every record removed: each index is empty again, with only catalog
  // entries before the runs and free-space entries after them.
  const std::vector<RecordAddress> rest = step_walk(db, by_name, &ok);
  ASSERT_TRUE(ok);
  for (RecordAddress a : rest) ASSERT_EQ(db_delete_record(db, a), 1);
  EXPECT_EQ(expect_same_walks(db), (std::vector<size_t>{0, 0, 0}));
  EXPECT_EQ(check(db), std::vector<std::string>{});
}

TEST_F(IndexAddressesFile, LeavesTheViewWhereItStoodAndRefusesThePhysicalView) {
  Database* db = open("W");
  ASSERT_NE(db, nullptr);
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(insert(db, {"F" + std::to_string(100 + i), std::to_string(i), "FILE"}), 1);
  }
  IndexView* view = db_index(db, "bysize");
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(find(db, view, {"25"}), 2);
  const RecordAddress before = db_current_address(db, view);
  ASSERT_NE(before, 0);
  EXPECT_EQ(bulk_walk(db, view).addresses.size(), 40u);
  EXPECT_EQ(db_current_address(db, view), before);
  ASSERT_EQ(db_next(db, view), 1);
  EXPECT_EQ(read(db, view), (Record{"F126", "26", "FILE"}));

  // A sink that stops after the first leaf's addresses.
  int calls = 0;
  const auto once = [](void* context, const RecordAddress*, int32_t) {
    ++*static_cast<int*>(context);
    return false;
  };
  EXPECT_EQ(db_index_addresses(db, view, once, &calls), 0);
  EXPECT_EQ(calls, 1);

  IndexView* physical = db_index(db, "infile");
  ASSERT_NE(physical, nullptr);
  EXPECT_EQ(bulk_walk(db, physical).result, -1);
  EXPECT_EQ(db_error, DB_NOT_KEYED);
  EXPECT_EQ(db_index_addresses(nullptr, view, once, &calls), -1);
  EXPECT_EQ(db_error, DB_BAD_DATABASE);
}

TEST_F(IndexAddressesFile, ADamagedLeafOfTheRunEndsWithAnError) {
  {
    Database* db = open("W");
    ASSERT_NE(db, nullptr);
    for (int i = 0; i < 60; ++i) {
      ASSERT_EQ(insert(db, {"F" + std::to_string(100 + i), std::to_string(i), "FILE"}), 1);
    }
    ASSERT_EQ(db_close_all(), 1);
  }
  const std::vector<uint8_t> pristine = bytes("W.IDX");
  // The leaves in chain order, and one inside the run of index 2: it and
  // the leaves beside it hold entries of index 2 only, so that the walks of
  // the other indexes never read it.
  std::vector<int32_t> chain;
  for (int32_t p = le_get_i32(&pristine[10]); p != 0 && chain.size() < 1000;
       p = le_get_i32(&pristine[static_cast<size_t>(p) * kPage + 8])) {
    chain.push_back(p);
  }
  const auto only_index_2 = [&](int32_t page) {
    const uint8_t* leaf = &pristine[static_cast<size_t>(page) * kPage];
    const int16_t count = le_get_i16(leaf + 12);
    const auto first_byte = [&](int16_t slot) { return leaf[le_get_i16(leaf + 16 + 8 * slot)]; };
    return count > 0 && first_byte(0) == 2 && first_byte(static_cast<int16_t>(count - 1)) == 2;
  };
  size_t inside = 0;
  for (size_t i = 1; i + 1 < chain.size() && inside == 0; ++i) {
    if (only_index_2(chain[i - 1]) && only_index_2(chain[i]) && only_index_2(chain[i + 1])) {
      inside = i;
    }
  }
  ASSERT_NE(inside, 0u);
  const size_t at = static_cast<size_t>(chain[inside]) * kPage;
  struct Case {
    const char* what;
    size_t offset;  // in the leaf
    int32_t value;
    bool word;  // a 16-bit field, else 32-bit
  } cases[] = {
      {"a leaf counting one entry fewer", 12, le_get_i16(&pristine[at + 12]) - 1, true},
      {"a leaf counting one entry more", 12, le_get_i16(&pristine[at + 12]) + 1, true},
      {"a leaf linked to itself", 8, chain[inside], false},
      {"a leaf linked back to the one before", 8, chain[inside - 1], false},
      {"an entry without a record", 16 + 4, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> idx = pristine;
    if (c.word) {
      le_put_i16(&idx[at + c.offset], static_cast<int16_t>(c.value));
    } else {
      le_put_i32(&idx[at + c.offset], c.value);
    }
    put_bytes("W.IDX", idx);
    setup(16, 512);
    Database* db = open("W");
    ASSERT_NE(db, nullptr);
    IndexView* view = db_index(db, "bysize");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(bulk_walk(db, view).result, -1);
    EXPECT_EQ(db_error, DB_INDEX_LAYER_ERROR);
    // The other indexes end before the damaged leaf or begin after it.
    for (const char* name : {"byname", "bykind"}) {
      const Walked w = bulk_walk(db, db_index(db, name));
      EXPECT_EQ(w.result, 1) << name;
      EXPECT_EQ(w.addresses.size(), 60u) << name;
    }
    ASSERT_EQ(db_close_all(), 1);
  }
}

}  // namespace
