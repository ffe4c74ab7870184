#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/db/db_internal.h"
#include "engine/db/engine.h"
#include "platform/dosfs.h"
#include "platform/le.h"
#include "tests/support/db_fixture.h"

namespace {

using Block = std::pair<int32_t, int32_t>;  // address, size

class Records : public DbTest {
 protected:
  // X.DB with fields NAME and TEXT, keyed by NAME; `view` is that index.
  void start(const std::string& name = "X") {
    setup(16, 1024);
    ASSERT_EQ(make(name, {"NAME", "TEXT"}, {{"byname", 1, {"NAME"}}}), 1);
    db = open(name);
    ASSERT_NE(db, nullptr);
    view = db_index(db, "byname");
    ASSERT_NE(view, nullptr);
    file = name + ".DB";
  }
  // Inserts a record of exactly n bytes (n >= 3) whose name is `name`; its address.
  RecordAddress add(const std::string& name, int32_t n) {
    std::string text(static_cast<size_t>(n - static_cast<int32_t>(name.size()) - 2), 't');
    EXPECT_EQ(insert(db, view, {name, text}), 1);
    return db_current_address(db, view);
  }
  // The data file's bytes, once the records gathered for it are written.
  std::vector<uint8_t> file_bytes() {
    EXPECT_EQ(db_flush_records(nullptr), 1);
    return bytes(file);
  }
  // Free blocks found by walking the data file.
  std::vector<Block> free_blocks() {
    std::vector<uint8_t> b = file_bytes();
    std::vector<Block> out;
    size_t pos = 4 + le_get_u16(b.data());
    while (pos + 2 <= b.size()) {
      int16_t w = le_get_i16(b.data() + pos);
      int32_t size = w < 0 ? -w : w;
      if (w < 0) out.push_back({static_cast<int32_t>(pos), size});
      if (w == 0) break;
      pos += 2 + static_cast<size_t>(size);
    }
    return out;
  }
  int32_t file_size() { return static_cast<int32_t>(file_bytes().size()); }
  void expect_sound() {
    int32_t n = -1;
    std::vector<std::string> messages = check(db, &n);
    EXPECT_EQ(n, 0);
    for (const std::string& m : messages) ADD_FAILURE() << m;
  }

  Database* db = nullptr;
  IndexView* view = nullptr;
  std::string file;
};

TEST_F(Records, WithoutFreeBlocksRecordsAreAppended) {
  start();
  int32_t end = file_size();
  RecordAddress a = add("A", 10);
  EXPECT_EQ(a, end);
  EXPECT_EQ(add("B", 7), end + 12);
  EXPECT_EQ(file_size(), end + 12 + 9);
  std::vector<uint8_t> b = file_bytes();
  EXPECT_EQ(le_get_i16(b.data() + a), 10);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data() + a + 2), 10),
            std::string("A\0ttttttt\0", 10));
}

// One free block of s = 20 bytes and a record of n bytes.
TEST_F(Records, FreeBlockReuseAroundItsSize) {
  const int32_t s = 20;
  struct Case {
    int32_t n;
    bool reused;
    int32_t length_word;
    std::vector<Block> left;  // free blocks afterwards, relative to the block
  } cases[] = {
      {s - 3, true, s - 3, {{2 + s - 3, 1}}},
      {s - 2, true, s, {}},
      {s - 1, true, s, {}},
      {s, true, s, {}},
      {s + 1, false, s + 1, {{0, s}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    ASSERT_EQ(db_close_all(), 1);
    start("R" + std::to_string(c.n));
    RecordAddress block = add("A", s);
    add("B", 5);
    ASSERT_EQ(db_delete_record(db, block), 1);
    ASSERT_EQ(free_blocks(), (std::vector<Block>{{block, s}}));
    int32_t end = file_size();
    RecordAddress a = add("C", c.n);
    EXPECT_EQ(a, c.reused ? block : end);
    int16_t length = 0;
    EXPECT_EQ(db_record_length(db, view, &length), 1);
    EXPECT_EQ(length, c.length_word);
    EXPECT_EQ(read(db, view)[0], "C");
    std::vector<Block> want;
    for (const Block& b : c.left) want.push_back({block + b.first, b.second});
    EXPECT_EQ(free_blocks(), want);
    expect_sound();
  }
}

TEST_F(Records, TheLargestFreeBlockIsTaken) {
  start();
  RecordAddress small = add("A", 10);
  add("x", 5);
  RecordAddress large = add("B", 30);
  add("y", 5);
  RecordAddress middle = add("C", 20);
  add("z", 5);
  for (RecordAddress a : {small, large, middle}) ASSERT_EQ(db_delete_record(db, a), 1);
  // 10 bytes fit the smallest block exactly; the largest is used anyway.
  EXPECT_EQ(add("D", 10), large);
  EXPECT_EQ(free_blocks(), (std::vector<Block>{{small, 10}, {large + 12, 18}, {middle, 20}}));
  expect_sound();
}

TEST_F(Records, WithoutIndexFileFreeBlocksAreNeverReused) {
  start();
  RecordAddress a = add("A", 20);
  add("B", 5);
  ASSERT_EQ(db_delete_record(db, a), 1);
  ASSERT_EQ(db_close_all(), 1);
  std::remove(drive().host("X.IDX").c_str());
  setup();
  db = open("X");
  ASSERT_NE(db, nullptr);
  ASSERT_EQ(db_error, DB_INDEX_FILE_ERROR);
  int32_t end = file_size();
  EXPECT_EQ(write(db, {"C", "t"}), end);
}

TEST_F(Records, ReleaseMergesWithFreeNeighbours) {
  struct Case {
    std::vector<int> order;       // records 0..3 (12 bytes each) released in this order
    std::vector<Block> left;      // (record index, size)
  } cases[] = {
      {{1}, {{1, 10}}},
      {{0, 2}, {{0, 10}, {2, 10}}},
      {{1, 2}, {{1, 22}}},          // the one before touches
      {{2, 1}, {{1, 22}}},          // the one after touches
      {{1, 3, 2}, {{1, 34}}},       // both touch
      {{0, 1, 2, 3}, {{0, 46}}},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(run);
    ASSERT_EQ(db_close_all(), 1);
    start("M" + std::to_string(run++));
    std::vector<RecordAddress> a;
    for (int i = 0; i < 4; ++i) a.push_back(add(std::string(1, static_cast<char>('A' + i)), 10));
    add("Z", 5);
    for (int i : c.order) ASSERT_EQ(db_delete_record(db, a[static_cast<size_t>(i)]), 1);
    std::vector<Block> want;
    for (const Block& b : c.left) want.push_back({a[static_cast<size_t>(b.first)], b.second});
    EXPECT_EQ(free_blocks(), want);
    expect_sound();
  }
}

TEST_F(Records, MergesThatWouldOverflowALengthWordAreNotMade) {
  start();
  RecordAddress a = add("A", 20000);
  RecordAddress b = add("B", 20000);
  add("C", 5);
  ASSERT_EQ(db_delete_record(db, a), 1);
  ASSERT_EQ(db_delete_record(db, b), 1);
  EXPECT_EQ(free_blocks(), (std::vector<Block>{{a, 20000}, {b, 20000}}));
  expect_sound();
  // Both neighbours free, all three together too large: the one before
  // takes the record, the one after stays.
  ASSERT_EQ(db_close_all(), 1);
  start("Y");
  RecordAddress p = add("P", 10000);
  RecordAddress m = add("M", 10000);
  RecordAddress q = add("Q", 15000);
  add("R", 5);
  ASSERT_EQ(db_delete_record(db, p), 1);
  ASSERT_EQ(db_delete_record(db, q), 1);
  ASSERT_EQ(db_delete_record(db, m), 1);
  EXPECT_EQ(free_blocks(), (std::vector<Block>{{p, 20002}, {q, 15000}}));
  expect_sound();
}

TEST_F(Records, ReleaseRefusesWhatIsNoRecordOfThatLength) {
  start();
  RecordAddress a = add("A", 10);
  add("B", 5);
  EXPECT_EQ(db_release_record(db, a, 9), -1);
  EXPECT_EQ(db_error, DB_IO_ERROR);
  EXPECT_EQ(db_release_record(db, a + 1, 10), -1);
  EXPECT_EQ(db_release_record(db, 2, 10), -1);  // inside the header
  ASSERT_EQ(db_release_record(db, a, 10), 1);
  EXPECT_EQ(db_release_record(db, a, 10), -1);  // already free
  EXPECT_EQ(db_error, DB_IO_ERROR);
}

TEST_F(Records, ReadSplitsWhatTheBufferHolds) {
  start();
  ASSERT_EQ(insert(db, view, {"AB", "CD"}), 1);  // n = 6
  struct Case {
    int16_t size;
    std::vector<const char*> fields;
  } cases[] = {
      {1, {}}, {3, {"AB"}}, {4, {"AB"}}, {5, {"AB", "C"}}, {6, {"AB", "CD"}}, {100, {"AB", "CD"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // Exactly `size` bytes: any write beyond it is caught by the sanitizer.
    std::vector<char> buffer(static_cast<size_t>(c.size));
    char* fields[3] = {buffer.data(), buffer.data(), buffer.data()};
    ASSERT_EQ(db_read(db, view, fields, buffer.data(), c.size), 1);
    for (size_t i = 0; i < 3; ++i) {
      if (i < c.fields.size()) {
        ASSERT_NE(fields[i], nullptr);
        EXPECT_STREQ(fields[i], c.fields[i]);
      } else {
        EXPECT_EQ(fields[i], nullptr) << i;
      }
    }
  }
  char* fields[3];
  char buffer[8];
  EXPECT_EQ(db_read(db, view, fields, buffer, 0), -1);
  EXPECT_EQ(db_error, DB_BAD_RECORD);
  EXPECT_EQ(db_read(db, view, nullptr, buffer, 8), -1);
  EXPECT_EQ(db_error, DB_BAD_RECORD);
}

TEST_F(Records, ViewWithoutCurrentRecordReturnsItsState) {
  start();
  char* fields[3];
  char buffer[16];
  int16_t length = 5;
  EXPECT_EQ(db_read(db, view, fields, buffer, sizeof buffer), -2);
  EXPECT_EQ(db_error, DB_OK);
  EXPECT_EQ(db_record_length(db, view, &length), -2);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(find(db, view, {"nothing"}), 3);
  EXPECT_EQ(db_read(db, view, fields, buffer, sizeof buffer), -3);
  EXPECT_EQ(db_error, DB_OK);
}

// A read takes the record of the entry under the view's cursor as it is
// now: after an entry is put in front of it through another handle on the
// same index file, or a record is stored through the view's database, the
// read gives the record the cursor's entry names then.
TEST_F(Records, ReadFollowsTheEntryUnderTheCursorAfterAnyChange) {
  start();
  std::map<int32_t, std::string> name_at;
  for (const char* name : {"B", "C"}) {
    name_at[file_size()] = name;
    ASSERT_EQ(insert(db, view, {name, "x"}), 1);
  }
  const RecordAddress c = db_current_address(db, view);
  auto expect_read_under_cursor = [&](const char* step) {
    SCOPED_TRACE(step);
    int32_t under_cursor = 0;
    if (bt_current_address(view->tree, &under_cursor) != 1) return;
    ASSERT_EQ(name_at.count(under_cursor), 1u);
    EXPECT_EQ(read(db, view)[0], name_at[under_cursor]);
  };
  ASSERT_EQ(find(db, view, {"B"}), 2);
  EXPECT_EQ(read(db, view)[0], "B");
  EXPECT_EQ(read(db, view)[0], "B");  // again, nothing changed

  // A key of index 1 before "B", naming C's record.
  BTreeHandle* h = bt_open(path("X.IDX").c_str(), db_key_order);
  ASSERT_NE(h, nullptr);
  const uint8_t key[] = {1, 'A', 0};
  ASSERT_EQ(bt_insert(h, key, sizeof key, c, 1), 1);
  expect_read_under_cursor("entry added through another handle");
  ASSERT_EQ(bt_delete(h, key, sizeof key, c), 1);
  expect_read_under_cursor("entry deleted through another handle");
  // B's own entry made to name C's record, in its place.
  ASSERT_EQ(find(db, view, {"B"}), 2);
  const RecordAddress b = db_current_address(db, view);
  const uint8_t b_key[] = {1, 'B', 0};
  ASSERT_EQ(bt_replace(h, b_key, sizeof b_key, b, b_key, sizeof b_key, c, 1), 1);
  expect_read_under_cursor("entry replaced through another handle");
  ASSERT_EQ(bt_close(h), 1);

  ASSERT_EQ(find(db, view, {"A"}), 3);
  ASSERT_EQ(db_next(db, view), 1);
  EXPECT_EQ(read(db, view)[0], "C");
  name_at[file_size()] = "AA";
  ASSERT_EQ(insert(db, {"AA", "x"}), 1);
  expect_read_under_cursor("record stored through the database");
}

// Appended records are gathered: none of them is written when it is stored,
// and all of them go out in one write call, before the next read of the data
// file or at db_flush_records. A record placed in a free block is written at
// once.
TEST_F(Records, AppendedRecordsGoOutInOneWriteCall) {
  start();
  const RecordAddress first = add("A", 10);
  plat_fault_count_only();
  RecordAddress a = write(db, {"long name", std::string(300, 'x')});
  EXPECT_EQ(a, first + 12);
  EXPECT_NE(write(db, {"B", "b"}), 0);
  EXPECT_EQ(plat_fault_calls(PLAT_OP_WRITE), 0);
  ASSERT_EQ(db_flush_records(nullptr), 1);
  EXPECT_EQ(plat_fault_calls(PLAT_OP_WRITE), 1);
  ASSERT_EQ(db_flush_records(nullptr), 1);  // nothing left to write
  EXPECT_EQ(plat_fault_calls(PLAT_OP_WRITE), 1);
  plat_fault_clear();
  EXPECT_EQ(read(db, view)[0], "A");
  // Into a free block: written at once.
  ASSERT_EQ(db_release_record(db, a, 311), 1);
  plat_fault_count_only();
  EXPECT_EQ(write(db, {"C", std::string(100, 'c')}), a);
  EXPECT_GE(plat_fault_calls(PLAT_OP_WRITE), 1);
  plat_fault_clear();
  const std::vector<uint8_t> b = file_bytes();
  EXPECT_EQ(le_get_i16(b.data() + a), 103);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + a + 2), 2), std::string("C\0", 2));
}

// A failed or short write of gathered records fails the flush, names the
// database, and leaves it refusing every later store and its close.
TEST_F(Records, AFailedWriteOfGatheredRecordsFailsTheDatabase) {
  for (PlatFaultMode mode : {PLAT_FAULT_FAIL, PLAT_FAULT_SHORT}) {
    SCOPED_TRACE(mode);
    start(mode == PLAT_FAULT_FAIL ? "X" : "Y");
    add("A", 10);
    ASSERT_NE(write(db, {"B", "b"}), 0);
    plat_fault_arm(PLAT_OP_WRITE, 1, mode);
    Database* failed = nullptr;
    EXPECT_EQ(db_flush_records(&failed), -1);
    plat_fault_clear();
    EXPECT_EQ(db_error, DB_IO_ERROR);
    EXPECT_EQ(failed, db);
    EXPECT_EQ(write(db, {"C", "c"}), 0);
    EXPECT_EQ(db_error, DB_IO_ERROR);
    EXPECT_EQ(db_close(db), -1);
    EXPECT_EQ(db_error, DB_IO_ERROR);
    db = nullptr;
    db_close_all();
  }
}

TEST_F(Records, UnusableRecordsAreRefused) {
  start();
  char* with_null[] = {const_cast<char*>("A"), nullptr, nullptr};
  EXPECT_EQ(db_write_record(db, with_null), 0);
  EXPECT_EQ(db_error, DB_BAD_RECORD);
  EXPECT_EQ(db_write_record(db, nullptr), 0);
  EXPECT_EQ(db_error, DB_BAD_RECORD);
  // Fields of 32768 bytes cannot be described by a length word; 32767 can.
  EXPECT_EQ(write(db, {"A", std::string(32768 - 3, 'x')}), 0);
  EXPECT_EQ(db_error, DB_BAD_RECORD);
  EXPECT_NE(write(db, {"A", std::string(32767 - 3, 'x')}), 0);
  EXPECT_EQ(db_error, DB_OK);
}

// Length words read from the file are checked before any record is read.
TEST_F(Records, DamagedLengthWordsAreErrors) {
  start();
  RecordAddress a = add("A", 10);
  for (int16_t word : {int16_t{0}, int16_t{-10}, int16_t{11}, int16_t{32767}}) {
    SCOPED_TRACE(word);
    uint8_t w[2];
    le_put_i16(w, word);
    ASSERT_EQ(db_flush_records(nullptr), 1);
    patch(file, a, {w[0], w[1]});
    ASSERT_EQ(find(db, view, {"A"}), 2);
    char* fields[3];
    char buffer[64];
    int16_t length = 1;
    EXPECT_EQ(db_read(db, view, fields, buffer, sizeof buffer), -1);
    EXPECT_EQ(db_error, DB_IO_ERROR);
    EXPECT_EQ(db_record_length(db, view, &length), -1);
    EXPECT_EQ(db_error, DB_IO_ERROR);
    EXPECT_EQ(length, 0);
  }
}

// Every read, write, seek and allocation of a store that splits a free block
// may fail: the store then reports the failure (never a wrong success), and
// once the faults are gone the engine keeps working.
TEST_F(Records, FailuresWhileSplittingAFreeBlock) {
  for (PlatFaultOp op : {PLAT_OP_READ, PLAT_OP_WRITE, PLAT_OP_SEEK, PLAT_OP_ALLOC}) {
    bool completed = false;
    for (int nth = 1; nth < 60 && !completed; ++nth) {
      SCOPED_TRACE(std::to_string(op) + "/" + std::to_string(nth));
      ASSERT_EQ(db_close_all(), 1);
      std::string name = "F" + std::to_string(op) + "_" + std::to_string(nth);
      start(name);
      RecordAddress block = add("A", 40);
      add("B", 5);
      ASSERT_EQ(db_delete_record(db, block), 1);
      plat_fault_arm(op, nth, PLAT_FAULT_FAIL);
      int16_t r = insert(db, view, {"C", "ccc"});
      int16_t code = db_error;
      int32_t calls = plat_fault_calls(op);
      plat_fault_clear();
      if (calls < nth) {
        completed = true;
        EXPECT_EQ(r, 1);
        EXPECT_EQ(db_current_address(db, view), block);
        expect_sound();
        continue;
      }
      if (r == 1) continue;  // the fault hit a page the cache could do without
      EXPECT_TRUE(code == DB_IO_ERROR || code == DB_INDEX_LAYER_ERROR || code == DB_NO_MEMORY)
          << code;
      EXPECT_EQ(insert(db, {"D", "d"}), 1) << db_error;
    }
    EXPECT_TRUE(completed) << op;
  }
}

// A by-size entry that does not describe a free block is never written over.
TEST_F(Records, FreeSpaceEntryNamingALiveRecordIsNotTrusted) {
  start();
  RecordAddress a = add("A", 30);
  add("B", 5);
  BTreeHandle* h = bt_open(path("X.IDX").c_str(), db_byte_compare);
  ASSERT_NE(h, nullptr);
  uint8_t key[3];
  db_by_size_key(key, 30);
  ASSERT_EQ(bt_insert(h, key, 3, a, 1), 1);
  ASSERT_EQ(bt_close(h), 1);
  std::vector<uint8_t> before = file_bytes();
  EXPECT_EQ(write(db, {"C", "c"}), 0);
  EXPECT_EQ(db_error, DB_IO_ERROR);
  EXPECT_EQ(file_bytes(), before);
}

}  // namespace
