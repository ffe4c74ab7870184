/*
 * Checks that db_check stays silent on a sound database and reports damage planted in one. Each
 * planted case starts from a freshly built C.DB and C.IDX, then changes bytes of the data file or
 * entries of the index tree behind the open database, and looks for a piece of text among the
 * reported lines. The index file holds two kinds of entries: field keys, which begin with the
 * index number and are edited under the default comparator, and free-space entries, which are
 * edited under db_byte_compare. The address vector ties both files together, since its element i
 * is where record i was stored.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/db/db_internal.h"
#include "engine/db/engine.h"
#include "platform/le.h"
#include "tests/support/db_fixture.h"

namespace {

// C.DB: NAME and SIZE, indexes byname (NAME) and bysize (SIZE), six records
// of which the third was deleted (one free block).
class Check : public DbTest {
 protected:
  // Record i has the name 'a' + i and the size 100 + i, so record 4 is "e" with "104". Element 2
  // of address stays after the delete and from then on names the free block.
  void SetUp() override {
    setup(16, 512);
    ASSERT_EQ(make("C", {"NAME", "SIZE"}, {{"byname", 1, {"NAME"}}, {"bysize", 2, {"SIZE"}}}),
              1);
    db = open("C");
    ASSERT_NE(db, nullptr);
    byname = db_index(db, "byname");
    for (int i = 0; i < 6; ++i) {
      ASSERT_EQ(insert(db, byname, {std::string(1, static_cast<char>('a' + i)),
                                    std::to_string(100 + i)}),
                1);
      address.push_back(db_current_address(db, byname));
    }
    ASSERT_EQ(db_delete_record(db, address[2]), 1);
  }
  // A handle on C.IDX with the given comparator (null: default).
  BTreeHandle* handle(KeyComparator compare = nullptr) {
    BTreeHandle* h = bt_open(path("C.IDX").c_str(), compare);
    EXPECT_NE(h, nullptr);
    return h;
  }
  // Overwrites a little-endian word in the data file, such as the length word at the start of a
  // record.
  void put_word(RecordAddress at, int16_t word) {
    uint8_t w[2];
    le_put_i16(w, word);
    patch("C.DB", at, {w[0], w[1]});
  }

  Database* db = nullptr;
  IndexView* byname = nullptr;
  std::vector<RecordAddress> address;
};

TEST_F(Check, SoundDatabaseHasNoProblems) {
  int32_t n = -1;
  std::vector<std::string> messages = check(db, &n);
  EXPECT_EQ(n, 0);
  // The message is only evaluated when the check fails, so messages[0] is not touched while the
  // list is empty.
  EXPECT_TRUE(messages.empty()) << messages[0];
  // Reopened from disk it is just as sound.
  ASSERT_EQ(db_close_all(), 1);
  setup(16, 512);
  db = open("C");
  EXPECT_EQ(db_check(db, nullptr, nullptr), 0);
  EXPECT_EQ(db_check(nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(db_error, DB_BAD_DATABASE);
}

TEST_F(Check, PlantedFaultsAreReported) {
  struct Case {
    const char* what;
    std::function<void()> plant;
    const char* expected;  // part of one reported line
  } cases[] = {
      {"name block longer than its names",
       [&] {
         // One more byte in the name block shifts every record by one.
         std::vector<uint8_t> b = bytes("C.DB");
         put_word(0, static_cast<int16_t>(le_get_i16(b.data()) + 1));
       },
       "header announces"},
      {"length word running past the end",
       [&] { put_word(address[5], 400); }, "runs past the end"},
      {"zero length word", [&] { put_word(address[1], 0); }, "zero length word"},
      {"record changed behind its keys",
       [&] { patch("C.DB", address[3] + 2, {'z'}); }, "does not match"},
      {"missing index entry",
       [&] {
         BTreeHandle* h = handle();
         // Index 1 is byname and 'e' is the name of record 4; the address picks the entry among
         // equal keys.
         const uint8_t key[] = {1, 'e', 0};
         ASSERT_EQ(bt_delete(h, key, sizeof key, address[4]), 1);
         ASSERT_EQ(bt_close(h), 1);
       },
       "has no entry"},
      {"index entry pointing elsewhere",
       [&] {
         BTreeHandle* h = handle();
         // The address is one byte into record 4, so it lies inside the file but not at the start
         // of a record.
         const uint8_t key[] = {2, '9', 0};
         ASSERT_EQ(bt_insert(h, key, sizeof key, address[4] + 1, 1), 1);
         ASSERT_EQ(bt_close(h), 1);
       },
       "no record begins"},
      {"free block overlapping a record",
       [&] {
         BTreeHandle* h = handle(db_byte_compare);
         // A free block is entered twice: by size with its address as the data, and by address
         // with its size as the data. Both are planted and agree on 30 bytes at record 3, so the
         // fault is the place, not a missing partner.
         uint8_t key[5];
         db_by_size_key(key, 30);
         ASSERT_EQ(bt_insert(h, key, 3, address[3], 1), 1);
         db_by_address_key(key, address[3]);
         ASSERT_EQ(bt_insert(h, key, 5, 30, 0), 1);
         ASSERT_EQ(bt_close(h), 1);
       },
       "where none begins"},
      {"free block without its by-size entry",
       [&] {
         BTreeHandle* h = handle(db_byte_compare);
         uint8_t key[3];
         std::vector<uint8_t> b = bytes("C.DB");
         // A free block's length word holds its size negated: a word of -8 gives the size 8.
         int16_t size = static_cast<int16_t>(-le_get_i16(b.data() + address[2]));
         db_by_size_key(key, size);
         ASSERT_EQ(bt_delete(h, key, 3, address[2]), 1);
         ASSERT_EQ(bt_close(h), 1);
       },
       "no by-size entry"},
      {"entry of an undefined index",
       [&] {
         BTreeHandle* h = handle();
         // The catalog defines only 1 and 2. The entry points at a real record, so the index
         // number alone is wrong.
         const uint8_t key[] = {7, 'q', 0};
         ASSERT_EQ(bt_insert(h, key, sizeof key, address[0], 1), 1);
         ASSERT_EQ(bt_close(h), 1);
       },
       "catalog does not define"},
      {"record missing a field terminator",
       [&] { patch("C.DB", address[1] + 3, {'x'}); }, "holds 1 of its 2 fields"},
      {"free-space entry with the wrong size",
       [&] {
         BTreeHandle* h = handle(db_byte_compare);
         std::vector<uint8_t> b = bytes("C.DB");
         int16_t size = static_cast<int16_t>(-le_get_i16(b.data() + address[2]));
         uint8_t key[5];
         db_by_address_key(key, address[2]);
         // Only the data of the by-address entry changes, to one more than the block's own word
         // says; the key stays the same.
         ASSERT_EQ(bt_replace(h, key, 5, size, key, 5, size + 1, 1), 1);
         ASSERT_EQ(bt_close(h), 1);
       },
       "; it has"},
      {"index tree with a page it does not account for",
       [&] {
         ASSERT_EQ(db_close_all(), 1);
         // One more page than the file uses, with the check word kept right.
         std::vector<uint8_t> h = bytes("C.IDX");
         le_put_i32(h.data() + 6, le_get_i32(h.data() + 6) + 1);
         uint16_t x = 0;
         // The check word at offset 24 is the exclusive or of the twelve words in bytes 0 to 23.
         // The count changed at offset 6 lies among them, so without this step the header would
         // contradict itself.
         for (int i = 0; i < 12; ++i) x ^= le_get_u16(h.data() + 2 * i);
         le_put_u16(h.data() + 24, x);
         put_bytes("C.IDX", h);
         setup(16, 512);
         // The open has to succeed, so that the checker is what finds the extra page. byname still
         // belongs to the closed database and must not be used from here on.
         db = open("C");
         ASSERT_NE(db, nullptr);
         ASSERT_EQ(db_error, DB_OK);
       },
       "index tree: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture is rebuilt by hand for each case, the first included. address must be emptied
    // because SetUp appends to it; otherwise elements 0 to 5 would keep the addresses of an
    // earlier build.
    TearDown();
    ASSERT_EQ(db_close_all(), 1);
    std::remove(drive().host("C.DB").c_str());
    std::remove(drive().host("C.IDX").c_str());
    address.clear();
    SetUp();
    c.plant();
    int32_t n = -1;
    std::vector<std::string> messages = check(db, &n);
    EXPECT_GT(n, 0);
    EXPECT_EQ(static_cast<size_t>(n), messages.size());
    bool found = false;
    // One fault can cause several reports, so the expected text may stand in any of the lines.
    for (const std::string& m : messages) found = found || m.find(c.expected) != std::string::npos;
    EXPECT_TRUE(found) << (messages.empty() ? "" : messages[0]);
  }
}

TEST_F(Check, DatabaseWithoutItsIndexFileIsReported) {
  ASSERT_EQ(db_close_all(), 1);
  std::remove(drive().host("C.IDX").c_str());
  setup(16, 512);
  // The open succeeds without the index file; the loss shows up as the checker's single message.
  db = open("C");
  ASSERT_NE(db, nullptr);
  std::vector<std::string> messages = check(db);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("without its index file"), std::string::npos);
}

}  // namespace
