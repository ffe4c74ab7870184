// Database-level soundness: one order for the whole index file (free-space
// keys next to letter-like bytes), one database under two names, and views
// whose cursor a deletion moved out of their index.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/db/db_internal.h"
#include "engine/db/engine.h"
#include "platform/dosfs.h"
#include "platform/le.h"
#include "tests/support/db_fixture.h"

namespace {

class Soundness : public DbTest {};

// A name whose record takes exactly 32 bytes of the data file: the length
// word and 30 bytes of fields (the name, its zero byte and the tag's).
std::string name_of_32(int i, char tag_first) {
  std::string s(28, 'x');
  s[0] = tag_first;
  for (int k = 0; k < 6; ++k) s[1 + k] = static_cast<char>('A' + (i >> (4 * k)) % 16);
  return s;
}

// Free blocks 32 bytes apart hold by-address keys that differ from one
// another only where an address differs, and whole runs of them differ by
// 0x20 in one byte, as an upper- and a lower-case letter do. Index inserts
// that shift and split the leaves next to the free-space run must keep every
// free-space entry with its own bytes: the checker finds nothing, and every
// free block is found under its own by-address key.
TEST_F(Soundness, FreeSpaceKeysKeepTheirBytesBesideFoldedIndexKeys) {
  setup(24, 2048);
  ASSERT_EQ(make("ORD", {"NAME", "TAG"}, {{"byname", 1, {"NAME"}}}), 1);
  Database* db = open("ORD");
  ASSERT_NE(db, nullptr);
  IndexView* byname = db_index(db, "byname");
  ASSERT_NE(byname, nullptr);

  // 1200 records of 32 bytes (past address 0x7B00), then every other one
  // deleted: about 600 free blocks that cannot merge.
  std::vector<RecordAddress> addresses;
  for (int i = 0; i < 1200; ++i) {
    ASSERT_EQ(insert(db, byname, {name_of_32(i, 'a' + i % 2 * ('A' - 'a')), ""}), 1) << i;
    addresses.push_back(db_current_address(db, byname));
  }
  std::map<RecordAddress, int> freed;
  for (size_t i = 0; i < addresses.size(); i += 2) {
    ASSERT_EQ(db_delete_record(db, addresses[i]), 1) << i;
    freed[addresses[i]] = 30;
  }
  // Index keys in mixed letter case that sort last among the names, so that
  // their leaves border the free-space run; longer records than any free
  // block, so the free blocks stay as they are.
  for (int i = 0; i < 900; ++i) {
    std::string name = "zZ" + std::to_string(100000 + i * 7919 % 100000);
    if (i % 3 == 0) name[0] = 'Z';
    ASSERT_EQ(insert(db, byname, {name + std::string(40, i % 2 ? 'q' : 'Q'), "t"}), 1) << i;
  }

  int32_t problems = -1;
  const std::vector<std::string> messages = check(db, &problems);
  EXPECT_EQ(problems, 0);
  for (size_t i = 0; i < messages.size() && i < 10; ++i) ADD_FAILURE() << messages[i];

  for (const auto& [address, size] : freed) {
    uint8_t key[5] = {DB_FREE_BY_ADDRESS, 0, 0, 0, 0};
    be_put_u32(key + 1, static_cast<uint32_t>(address));
    int32_t value = 0;
    ASSERT_EQ(bt_find(db->free_space, key, 5, &value), BT_FOUND) << address;
    EXPECT_EQ(value, size) << address;
    uint8_t stored[5] = {};
    ASSERT_EQ(bt_read_key(db->free_space, stored, 5), 1);
    EXPECT_EQ(std::vector<uint8_t>(stored, stored + 5), std::vector<uint8_t>(key, key + 5))
        << address;
  }
}

// The same database through a mapped drive and through C: is one database:
// the second open is refused, whatever the spelling.
TEST_F(Soundness, OneDatabaseUnderTwoNamesIsOpenOnce) {
  setup();
  ASSERT_EQ(make("TWO", {"NAME"}, {{"byname", 1, {"NAME"}}}), 1);
  Database* db = open("TWO");
  ASSERT_NE(db, nullptr);
  std::string host = drive().host("TWO");
  std::string via_c = "C:" + host;
  for (char& c : via_c) {
    if (c == '/') c = '\\';
  }
  if (via_c.size() <= 70) {
    EXPECT_EQ(open_database(via_c), nullptr) << via_c;
    EXPECT_EQ(db_error, DB_ALREADY_OPEN);
  }
  EXPECT_EQ(open_database(path("two")), nullptr);
  EXPECT_EQ(db_error, DB_ALREADY_OPEN);
}

// A view standing on the last record of its index, whose record is deleted,
// has its cursor moved on to whatever follows in the file: the next index's
// first key or a free-space entry. That is no record of the view: reading,
// asking the length and the address all see the view past its last record.
TEST_F(Soundness, ViewPastItsLastRecordAfterItsRecordIsDeleted) {
  setup();
  ASSERT_EQ(make("VW", {"NAME", "SIZE"}, {{"byname", 1, {"NAME"}}, {"bysize", 2, {"SIZE"}}}), 1);
  Database* db = open("VW");
  ASSERT_NE(db, nullptr);
  IndexView* byname = db_index(db, "byname");
  IndexView* bysize = db_index(db, "bysize");
  ASSERT_NE(byname, nullptr);
  ASSERT_NE(bysize, nullptr);
  ASSERT_EQ(insert(db, byname, {"ALPHA", "10"}), 1);
  ASSERT_EQ(insert(db, byname, {"OMEGA", "20"}), 1);
  const RecordAddress omega = db_current_address(db, byname);
  ASSERT_NE(omega, 0);

  ASSERT_EQ(find(db, byname, {"OMEGA"}), 2);
  ASSERT_EQ(db_delete_record(db, omega), 1);  // the cursor moves on to a key of "bysize"

  char buffer[64];
  std::vector<char*> fields(3, nullptr);
  EXPECT_EQ(db_read(db, byname, fields.data(), buffer, sizeof buffer), -3);
  int16_t length = 99;
  EXPECT_EQ(db_record_length(db, byname, &length), -3);
  EXPECT_EQ(db_current_address(db, byname), 0);
  EXPECT_EQ(db_next(db, byname), -3);

  // The last record of the last index: its cursor moves on to free space.
  ASSERT_EQ(find(db, bysize, {"10"}), 2);
  const RecordAddress alpha = db_current_address(db, bysize);
  ASSERT_EQ(db_delete_record(db, alpha), 1);
  EXPECT_EQ(db_read(db, bysize, fields.data(), buffer, sizeof buffer), -3);
  EXPECT_EQ(db_record_length(db, bysize, &length), -3);
  EXPECT_EQ(db_current_address(db, bysize), 0);
  int32_t problems = -1;
  check(db, &problems);
  EXPECT_EQ(problems, 0);
}

// Reading a database writes nothing: no index header is written back when
// no page of the index file changed, whether the handles close one by one
// or all at once.
TEST_F(Soundness, ReadingADatabaseWritesNothing) {
  setup(24, 512);
  ASSERT_EQ(make("RD", {"NAME", "TAG"}, {{"byname", 1, {"NAME"}}, {"bytag", 2, {"TAG"}}}), 1);
  Database* db = open("RD");
  ASSERT_NE(db, nullptr);
  IndexView* byname = db_index(db, "byname");
  ASSERT_NE(byname, nullptr);
  for (int i = 0; i < 400; ++i) {
    ASSERT_EQ(insert(db, byname, {"N" + std::to_string(i * 7 % 400), std::to_string(i)}), 1);
  }
  ASSERT_EQ(db_close(db), 1);

  for (bool close_all : {false, true}) {
    plat_fault_count_only();
    db = open("RD");
    ASSERT_NE(db, nullptr);
    for (const char* index : {"byname", "bytag"}) {
      IndexView* view = db_index(db, index);
      ASSERT_NE(view, nullptr);
      int records = 0;
      std::vector<char*> fields(3, nullptr);
      char buffer[256];
      while (db_next(db, view) == 1) {
        ASSERT_EQ(db_read(db, view, fields.data(), buffer, sizeof buffer), 1);
        ++records;
      }
      EXPECT_EQ(records, 400) << index;
    }
    if (close_all) {
      db_close_all();
    } else {
      ASSERT_EQ(db_close(db), 1);
    }
    EXPECT_EQ(plat_fault_calls(PLAT_OP_WRITE), 0) << close_all;
    plat_fault_clear();
  }
}

}  // namespace
