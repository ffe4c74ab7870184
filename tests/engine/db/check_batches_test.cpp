// The checker on a database with more index entries than one batch holds:
// every problem is found, reported once and in walk order, whichever batch
// and whichever stretch of the data file its entry and record fall into.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/db/engine.h"
#include "tests/support/db_fixture.h"

namespace {

// B.DB: NAME and SIZE, indexes byname (NAME) and bysize (SIZE). Record i has
// SIZE i and a NAME whose order is unrelated to i, so the entries of byname
// visit the data file out of order and those of bysize in order.
constexpr int kRecords = 70000;  // two indexes: more than twice 65,536 entries

std::string name_of(int i) {
  char b[16];
  const int64_t n = (static_cast<int64_t>(i) * 7919) % kRecords;
  std::snprintf(b, sizeof b, "n%06d", static_cast<int>(n));
  return b;
}

std::string size_of(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "%06d", i);
  return b;
}

class CheckBatches : public DbTest {
 protected:
  void SetUp() override {
    setup(16, 2048);
    ASSERT_EQ(make("B", {"NAME", "SIZE"}, {{"byname", 1, {"NAME"}}, {"bysize", 2, {"SIZE"}}}),
              1);
    Database* db = open("B");
    ASSERT_NE(db, nullptr);
    IndexView* bysize = db_index(db, "bysize");
    for (int i = 0; i < kRecords; ++i) {
      ASSERT_EQ(insert(db, bysize, {name_of(i), size_of(i)}), 1);
      address.push_back(db_current_address(db, bysize));
    }
    ASSERT_EQ(db_close_all(), 1);
  }
  Database* reopen() {
    setup(16, 2048);
    Database* db = open("B");
    EXPECT_NE(db, nullptr);
    return db;
  }
  std::vector<RecordAddress> address;
};

TEST_F(CheckBatches, EveryProblemIsReportedOnceInWalkOrder) {
  Database* db = reopen();
  int32_t n = -1;
  EXPECT_TRUE(check(db, &n).empty());
  EXPECT_EQ(n, 0);
  ASSERT_EQ(db_close_all(), 1);

  // Names changed behind their keys, in records at the front, the middle and
  // the end of the file, and around the places where the entries of a batch
  // end (the entries of byname come first, 70,000 of them, in name order).
  const std::vector<int> changed = {0, 1, 2, 4095, 33333, 65535, 65536, 65537, 69998, 69999};
  for (int i : changed) patch("B.DB", address[i] + 2, {'m'});
  db = reopen();
  const std::vector<std::string> got = check(db, &n);

  // byname meets the changed records in the order of their names; the
  // records then lack their byname entries, in file order.
  std::vector<int> by_name = changed;
  std::sort(by_name.begin(), by_name.end(),
            [](int a, int b) { return name_of(a) < name_of(b); });
  std::vector<std::string> expected;
  for (int i : by_name) {
    expected.push_back("index \"byname\": entry for the record at " + std::to_string(address[i]) +
                       " does not match the record's fields");
  }
  for (int i : changed) {
    expected.push_back("index \"byname\": the record at " + std::to_string(address[i]) +
                       " has no entry");
  }
  EXPECT_EQ(got, expected);
  EXPECT_EQ(n, static_cast<int32_t>(expected.size()));
}

TEST_F(CheckBatches, EntriesPointingAnywhereAreReportedWhereTheWalkMeetsThem) {
  // Extra entries of bysize with the key of record 50000: at that record's
  // second byte, past the end of the data file and at a negative address.
  // Among equal keys entries are ordered by address.
  {
    setup(16, 2048);
    BTreeHandle* h = bt_open(path("B.IDX").c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    const std::string s = size_of(50000);
    std::vector<uint8_t> key = {2};
    key.insert(key.end(), s.begin(), s.end());
    key.push_back(0);
    ASSERT_EQ(bt_insert(h, key.data(), static_cast<int16_t>(key.size()), address[50000] + 1, 1), 1);
    ASSERT_EQ(bt_insert(h, key.data(), static_cast<int16_t>(key.size()), 0x7FFFFF00, 1), 1);
    ASSERT_EQ(bt_insert(h, key.data(), static_cast<int16_t>(key.size()), -5, 1), 1);
    ASSERT_EQ(bt_close(h), 1);
    ASSERT_EQ(db_close_all(), 1);
  }
  Database* db = reopen();
  int32_t n = -1;
  const std::vector<std::string> got = check(db, &n);
  const std::vector<std::string> expected = {
      "index \"bysize\": entry points at -5, where no record begins",
      "index \"bysize\": entry points at " + std::to_string(address[50000] + 1) +
          ", where no record begins",
      "index \"bysize\": entry points at 2147483392, where no record begins",
  };
  EXPECT_EQ(got, expected);
  EXPECT_EQ(n, 3);
}

}  // namespace
