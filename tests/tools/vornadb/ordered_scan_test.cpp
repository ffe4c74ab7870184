// Records read from the data file in file order and handed out in index
// order: the same records in the same order as the index walk gives, on a
// database whose free blocks were reused (so file order is neither key nor
// insertion order) and whose keys differ only in letter case or in bytes
// above 0x7F; and the index walk left to the caller when the index does
// not hold one entry per record.
#include "tools/vornadb/ordered_scan.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/db_fixture.h"
#include "tools/vornadb/catalog_access.h"

namespace {

class OrderedScanTest : public DbTest {
 protected:
  void SetUp() override {
    setup(8, 512);
    ASSERT_EQ(
        make("SCAN", {"NAME", "PLACE", "DATA"},
             {{"byname", 1, {"NAME"}}, {"byplace", 2, {"PLACE", "NAME"}}, {"bydata", 3, {"DATA"}}}),
        1);
    Database* db = open("SCAN");
    ASSERT_NE(db, nullptr);
    // Names alike but for letter case, a prefix of one another, bytes
    // above 0x7F and the characters around a-z; many records per name.
    const std::vector<std::string> names = {
        "photo", "PHOTO", "Photo", "PHOT", "PHOTO_", "PHOTO\x82", "PHOTO\xE1", "@X",
        "[X",    "`X",    "{X",    "",     "A",      "a",         "AB",        "ab"};
    uint32_t seed = 7;
    auto next = [&seed]() {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 16) & 0x7FFF;
    };
    auto add = [&](int i) {
      const std::string data(static_cast<size_t>(next() % 40), static_cast<char>('a' + i % 26));
      return insert(db, {names[next() % names.size()], names[next() % names.size()] + "\\D",
                         data + std::to_string(i % 7)});
    };
    for (int i = 0; i < 400; ++i) ASSERT_EQ(add(i), 1);
    // Every third record by name order deleted, then more records that take
    // the free blocks.
    IndexView* by_name = db_index(db, "byname");
    std::vector<RecordAddress> addresses;
    find(db, by_name, {});
    while (db_current_address(db, by_name) != 0) {
      addresses.push_back(db_current_address(db, by_name));
      if (db_next(db, by_name) != 1) break;
    }
    ASSERT_EQ(addresses.size(), 400u);
    for (size_t i = 0; i < addresses.size(); i += 3)
      ASSERT_EQ(db_delete_record(db, addresses[i]), 1);
    for (int i = 400; i < 520; ++i) ASSERT_EQ(add(i), 1);
    ASSERT_EQ(db_close_all(), 1);
    data_ = drive().host("SCAN.DB");
  }

  Database* reopen() {
    db_close_all();
    setup(8, 512);
    return open("SCAN");
  }

  // Every record of the index walk, as its three fields joined by '|'.
  std::vector<std::string> walked(Database* db, IndexView* view) {
    std::vector<std::string> rows;
    std::string error;
    EXPECT_TRUE(read_whole_index(
        db, view, "scan",
        [&](char** f) {
          rows.push_back(std::string(f[0]) + "|" + f[1] + "|" + f[2]);
          return true;
        },
        &error))
        << error;
    return rows;
  }

  ScanOutcome scanned(
      Database* db, IndexView* view, size_t memory, std::vector<std::string>* rows,
      const ScanKeep& keep = [](char**) { return true; }, size_t most = SIZE_MAX) {
    std::string error;
    const ScanOutcome outcome = scan_in_index_order(
        db, view, data_, keep,
        [&](char** f) {
          rows->push_back(std::string(f[0]) + "|" + f[1] + "|" + f[2]);
          return rows->size() < most;
        },
        memory, "scan", &error);
    EXPECT_NE(outcome, ScanOutcome::kFailed) << error;
    return outcome;
  }

  std::string data_;
};

TEST_F(OrderedScanTest, GivesTheIndexOrderOfEveryIndexInMemoryAndSpilled) {
  for (const char* index : {"byname", "byplace", "bydata"}) {
    for (size_t memory : {size_t{1} << 20, size_t{512}}) {
      Database* db = reopen();
      ASSERT_NE(db, nullptr);
      IndexView* view = db_index(db, index);
      const std::vector<std::string> expected = walked(db, view);
      ASSERT_EQ(expected.size(), 400u - 134u + 120u);
      std::vector<std::string> rows;
      EXPECT_EQ(scanned(db, view, memory, &rows), ScanOutcome::kDone) << index;
      EXPECT_EQ(rows, expected) << index << " memory " << memory;
    }
  }
}

TEST_F(OrderedScanTest, KeepsOnlyWhatIsWantedAndStopsWhenAsked) {
  Database* db = reopen();
  ASSERT_NE(db, nullptr);
  IndexView* view = db_index(db, "byname");
  std::vector<std::string> expected;
  for (const std::string& r : walked(db, view)) {
    if (r.find("PHOTO") != std::string::npos) expected.push_back(r);
  }
  ASSERT_GT(expected.size(), 20u);
  auto keep = [](char** f) {
    return (std::string(f[0]) + "|" + f[1] + "|" + f[2]).find("PHOTO") != std::string::npos;
  };
  std::vector<std::string> rows;
  EXPECT_EQ(scanned(db, view, 4096, &rows, keep), ScanOutcome::kDone);
  EXPECT_EQ(rows, expected);
  rows.clear();
  EXPECT_EQ(scanned(db, view, 4096, &rows, keep, 5), ScanOutcome::kDone);
  EXPECT_EQ(rows, std::vector<std::string>(expected.begin(), expected.begin() + 5));
}

TEST_F(OrderedScanTest, AGateDecidesOnTheLeadingFieldsAndPassesWholeRecords) {
  Database* db = reopen();
  ASSERT_NE(db, nullptr);
  IndexView* view = db_index(db, "byname");
  std::vector<std::string> expected;
  for (const std::string& r : walked(db, view)) {
    if (r.rfind("PHOTO", 0) == 0) expected.push_back(r);
  }
  ASSERT_GT(expected.size(), 20u);
  // The gate sees every record, with only the name split; what it passes
  // reaches the caller whole, and every record still counts against the
  // index's entries (the scan is done, not left to the index).
  int64_t seen = 0;
  bool later_fields_null = true;
  RecordGate gate;
  gate.fields = 1;
  gate.pass = [&](char** f) {
    ++seen;
    later_fields_null = later_fields_null && f[1] == nullptr && f[2] == nullptr;
    return f[0] != nullptr && std::string(f[0]).rfind("PHOTO", 0) == 0;
  };
  std::vector<std::string> rows;
  std::string error;
  EXPECT_EQ(scan_in_index_order(
                db, view, data_, [](char**) { return true; },
                [&](char** f) {
                  rows.push_back(std::string(f[0]) + "|" + f[1] + "|" + f[2]);
                  return true;
                },
                4096, "scan", &error, &gate),
            ScanOutcome::kDone)
      << error;
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(seen, 400 - 134 + 120);
  EXPECT_TRUE(later_fields_null);
}

TEST_F(OrderedScanTest, LeavesTheWorkToTheIndexWhenTheFileOrderCannotBeTrusted) {
  // The sound database is read in file order.
  Database* db = reopen();
  ASSERT_NE(db, nullptr);
  std::vector<std::string> rows;
  ASSERT_EQ(scanned(db, db_index(db, "byname"), 1 << 20, &rows), ScanOutcome::kDone);
  // A record whose name was changed in the data file behind the index's
  // back: its key no longer gives its place.
  db_close_all();
  const std::vector<uint8_t> file = bytes("SCAN.DB");
  size_t at = 4 + (file[0] | file[1] << 8);
  while (at + 2 < file.size()) {
    const int16_t word = static_cast<int16_t>(file[at] | file[at + 1] << 8);
    if (word > 0 && file[at + 2] != 0) break;
    at += 2 + static_cast<size_t>(word < 0 ? -word : word);
  }
  ASSERT_LT(at + 2, file.size());
  patch("SCAN.DB", static_cast<int32_t>(at + 2), {'~'});
  db = reopen();
  ASSERT_NE(db, nullptr);
  rows.clear();
  EXPECT_EQ(scanned(db, db_index(db, "byname"), 1 << 20, &rows), ScanOutcome::kUseIndex);
  EXPECT_TRUE(rows.empty());
  // A record without index entries (stored, never inserted).
  db = reopen();
  ASSERT_NE(db, nullptr);
  ASSERT_NE(write(db, {"ORPHAN", "X", "Y"}), 0);
  ASSERT_EQ(db_close_all(), 1);
  db = reopen();
  ASSERT_NE(db, nullptr);
  rows.clear();
  EXPECT_EQ(scanned(db, db_index(db, "byname"), 1 << 20, &rows), ScanOutcome::kUseIndex);
  EXPECT_TRUE(rows.empty());
  // No data file known; the switch that keeps the index walk.
  std::string error;
  EXPECT_EQ(scan_in_index_order(
                db, db_index(db, "byname"), "", [](char**) { return true; },
                [](char**) { return true; }, 1 << 20, "scan", &error),
            ScanOutcome::kUseIndex);
  setenv("VORNADB_INDEX_WALK", "1", 1);
  const ScanOutcome walk = scan_in_index_order(
      db, db_index(db, "bydata"), data_, [](char**) { return true; }, [](char**) { return true; },
      1 << 20, "scan", &error);
  unsetenv("VORNADB_INDEX_WALK");
  EXPECT_EQ(walk, ScanOutcome::kUseIndex);
}

}  // namespace
