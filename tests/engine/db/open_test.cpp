/*
 * Opens databases whose files are sound, missing, damaged or failing, and checks how far the
 * engine gets with each. The data file is indispensable: if its header cannot be read, opening
 * returns null and registers nothing. Trouble with the index file is survivable, and the database
 * then opens with the single view "Physical Index" and a code in db_error that says why. Callers
 * must therefore look at db_error even when they get a database. Tests build damage by writing raw
 * bytes, by inserting entries directly into the index tree, or by arming a fault on a platform
 * operation.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/db/db_internal.h"
#include "engine/db/engine.h"
#include "platform/dosfs.h"
#include "platform/le.h"
#include "tests/support/db_fixture.h"

namespace {

class Open : public DbTest {
 protected:
  // Adds a raw catalog entry (key bytes, value) to X.IDX.
  void add_catalog_entry(const std::vector<uint8_t>& key, int32_t value) {
    // Going through the tree layer bypasses the checks of db_create, which would refuse such
    // entries. The handle is closed again before the database is opened, so that the entry is
    // there for db_open to find.
    BTreeHandle* h = bt_open(path("X.IDX").c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(bt_insert(h, key.data(), static_cast<int16_t>(key.size()), value, 0), 1);
    ASSERT_EQ(bt_close(h), 1);
  }
  static std::vector<uint8_t> catalog_key(const std::string& name,
                                          const std::vector<std::string>& fields) {
    // The key is a zero byte, the index name and the key fields, each text closed by a zero; the
    // index number is the entry's value. For "big" over NAME that makes 1 + 4 + 5 = 10 bytes.
    std::vector<uint8_t> k{0};
    k.insert(k.end(), name.begin(), name.end());
    k.push_back(0);
    for (const std::string& f : fields) {
      k.insert(k.end(), f.begin(), f.end());
      k.push_back(0);
    }
    return k;
  }
  void expect_physical_only(Database* db, int16_t code) {
    ASSERT_NE(db, nullptr);
    // This comes first because the calls below set db_error anew.
    EXPECT_EQ(db_error, code);
    EXPECT_EQ(index_names(db), (std::vector<std::string>{"Physical Index"}));
    IndexView* v = db_index(db, "PHYSICAL INDEX");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(db_index_number(db, v), 0);
    char** keys = db_key_field_names(db, v);
    ASSERT_NE(keys, nullptr);
    int n = 0;
    while (keys[n] != nullptr) ++n;
    // The physical view has no key of its own and reports every field of the file instead.
    EXPECT_EQ(n, db_field_count(db));
    EXPECT_EQ(db_index(db, "byname"), nullptr);
    // While the index file is unusable, a failed lookup repeats that cause; DB_NO_SUCH_INDEX is
    // the answer only when the catalog could be read.
    EXPECT_EQ(db_error, DB_INDEX_FILE_ERROR);
    EXPECT_EQ(db_find(db, v, nullptr), -1);
    EXPECT_EQ(db_error, DB_NOT_KEYED);
    EXPECT_EQ(db_last(db, v), -1);
    EXPECT_EQ(db_error, DB_NOT_KEYED);
  }
};

TEST_F(Open, MissingDataFileLeavesNothingOpen) {
  setup();
  EXPECT_EQ(open("NONE"), nullptr);
  EXPECT_EQ(db_error, DB_CANNOT_OPEN_DATA);
  EXPECT_EQ(db_databases, nullptr);
}

TEST_F(Open, DamagedHeadersAreRefused) {
  setup();
  auto header = [](int16_t l, int16_t n, const std::string& names) {
    std::vector<uint8_t> b(4);
    le_put_i16(b.data(), l);
    le_put_i16(b.data() + 2, n);
    b.insert(b.end(), names.begin(), names.end());
    return b;
  };
  using namespace std::string_literals;
  // Each row departs from a sound header such as length 3, count 1 and "AB" with its zero. The s
  // suffix keeps the zeros inside the literals: "AB\0"s has 3 characters, whereas a string made
  // from the plain literal would stop after 2.
  const std::vector<uint8_t> cases[] = {
      {},                                // empty file
      {3, 0, 1},                         // N cut short
      header(10, 1, "AB\0"s),            // name block shorter than announced
      header(3, 2, "AB\0"s),             // fewer names than N
      header(3, 1, "ABC"s),              // the only name is not terminated
      header(0, 1, ""),                  // no room for any name
      header(-1, 1, "AB\0"s),            // negative length
      header(3, 0, "AB\0"s),             // no fields
      header(3, -2, "AB\0"s),            // negative count
  };
  for (const std::vector<uint8_t>& bytes : cases) {
    put_bytes("X.DB", bytes);
    EXPECT_EQ(open("X"), nullptr) << bytes.size();
    EXPECT_EQ(db_error, DB_IO_ERROR) << bytes.size();
    EXPECT_EQ(db_databases, nullptr);
  }
  // A sound header with extra bytes after the N names opens (physical order:
  // there is no index file).
  put_bytes("X.DB", header(6, 1, "AB\0CD\0"s));
  // The block announces 6 bytes but only one name, so CD is passed over and the list of names ends
  // after AB.
  Database* db = open("X");
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db_field_count(db), 1);
  EXPECT_STREQ(db_field_names(db)[0], "AB");
  EXPECT_EQ(db_field_names(db)[1], nullptr);
}

TEST_F(Open, ReadFailuresWhileOpeningLeaveNothingOpen) {
  setup();
  put_bytes("X.DB", data_file_bytes({"NAME", "SIZE"}));
  for (int nth = 1; nth <= 3; ++nth) {
    for (PlatFaultMode mode : {PLAT_FAULT_FAIL, PLAT_FAULT_SHORT}) {
      // These reads concern the data file, the only one present, so there is no falling back to
      // physical order. A short read has to count as a failure too, or a header would be taken
      // from incomplete bytes.
      plat_fault_arm(PLAT_OP_READ, nth, mode);
      EXPECT_EQ(open("X"), nullptr) << nth;
      plat_fault_clear();
      EXPECT_EQ(db_error, DB_IO_ERROR) << nth;
      EXPECT_EQ(db_databases, nullptr);
    }
  }
  plat_fault_arm(PLAT_OP_SEEK, 1, PLAT_FAULT_FAIL);
  EXPECT_EQ(open("X"), nullptr);
  EXPECT_EQ(db_error, DB_IO_ERROR);
}

TEST_F(Open, MissingIndexFileGivesThePhysicalView) {
  setup();
  put_bytes("X.DB", data_file_bytes({"NAME", "SIZE"}));
  Database* db = open("X");
  expect_physical_only(db, DB_INDEX_FILE_ERROR);
  // Records can still be stored and read back in file order.
  IndexView* v = db_index(db, "Physical Index");
  // Storing needs no index, but freeing does: free space is kept as entries in the index file.
  // Releasing part of the record or deleting it must therefore fail before the record is touched.
  ASSERT_EQ(insert(db, v, {"a", "1"}), 1);
  EXPECT_EQ(read(db, v), (Record{"a", "1"}));
  EXPECT_EQ(db_release_record(db, db_current_address(db, v), 4), -1);
  EXPECT_EQ(db_error, DB_INDEX_FILE_ERROR);
  // Nor can it be deleted; it stays whole.
  EXPECT_EQ(db_delete_record(db, db_current_address(db, v)), -1);
  EXPECT_EQ(db_error, DB_INDEX_FILE_ERROR);
  EXPECT_EQ(read(db, v), (Record{"a", "1"}));
}

TEST_F(Open, CatalogNamingAnUnknownFieldFallsBack) {
  setup();
  ASSERT_EQ(make("X", {"NAME", "SIZE"}, {{"byname", 1, {"NAME"}}, {"bysize", 2, {"SIZE"}}}), 1);
  // The dictionary loses SIZE: the second catalog entry names no field.
  put_bytes("X.DB", data_file_bytes({"NAME", "OTHER"}));
  // The entry for byname is still sound, yet it goes too: one unusable entry discards the whole
  // catalog, so no database opens with part of its indexes.
  Database* db = open("X");
  expect_physical_only(db, DB_INDEX_FILE_ERROR);
}

TEST_F(Open, DamagedCatalogEntriesFallBack) {
  setup();
  const std::vector<uint8_t> unterminated_name{0, 'N', 'A'};
  const std::vector<uint8_t> unterminated_field{0, 'N', 0, 'N', 'A', 'M', 'E'};
  struct Case {
    std::vector<uint8_t> key;
    int32_t value;
  } cases[] = {
      {unterminated_name, 3},
      {unterminated_field, 3},
      {catalog_key("big", {"NAME"}), 200},     // beyond 127
      {catalog_key("neg", {"NAME"}), 0xFFFF},  // -1 in the low 16 bits
  };
  int i = 0;
  for (const Case& c : cases) {
    ASSERT_EQ(db_close_all(), 1);
    setup();
    // Both files have to go before each case, since db_create refuses to replace existing ones.
    std::remove(drive().host("X.DB").c_str());
    std::remove(drive().host("X.IDX").c_str());
    ASSERT_EQ(make("X", {"NAME"}, {{"byname", 1, {"NAME"}}}), 1);
    add_catalog_entry(c.key, c.value);
    Database* db = open("X");
    SCOPED_TRACE(i++);
    expect_physical_only(db, DB_INDEX_FILE_ERROR);
  }
}

TEST_F(Open, EmptyCatalogOpensWithNoViews) {
  setup();
  ASSERT_EQ(make("X", {"NAME"}, {}), 1);
  Database* db = open("X");
  ASSERT_NE(db, nullptr);
  // An empty catalog is a valid state and not damage, so there is no error and no substitute
  // physical view either.
  EXPECT_EQ(db_error, DB_OK);
  EXPECT_TRUE(index_names(db).empty());
  EXPECT_EQ(db_index(db, "Physical Index"), nullptr);
  EXPECT_EQ(db_error, DB_NO_SUCH_INDEX);
  // A record is still stored (no index to maintain).
  EXPECT_EQ(insert(db, {"a"}), 1);
}

TEST_F(Open, CatalogFieldNamesMatchRegardlessOfCase) {
  setup();
  ASSERT_EQ(make("X", {"Name", "SIZE"}, {{"both", 1, {"size", "NAME"}}, {"all", 0, {}}}), 1);
  Database* db = open("X");
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db_error, DB_OK);
  char** keys = db_key_field_names(db, db_index(db, "both"));
  ASSERT_NE(keys, nullptr);
  // Key fields keep the order of the index definition but take their spelling from the data file:
  // "size" comes back as SIZE and "NAME" as Name.
  EXPECT_STREQ(keys[0], "SIZE");
  EXPECT_STREQ(keys[1], "Name");
  EXPECT_EQ(keys[2], nullptr);
  // A catalog entry with number 0 is a physical-order view over all fields.
  IndexView* all = db_index(db, "ALL");
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(db_index_number(db, all), 0);
  keys = db_key_field_names(db, all);
  EXPECT_STREQ(keys[0], "Name");
  EXPECT_STREQ(keys[1], "SIZE");
}

// Every allocation of db_open may fail: the open then either fails with
// nothing registered or falls back to physical order; nothing leaks.
TEST_F(Open, OutOfMemoryAtEveryAllocation) {
  setup();
  ASSERT_EQ(make("X", {"NAME", "SIZE"}, {{"byname", 1, {"NAME"}}, {"bysize", 2, {"SIZE"}}}), 1);
  bool completed = false;
  // Each round fails one allocation later than the last. If an undisturbed open made 12, rounds 1
  // to 12 would each lose one, and round 13 would count 12 calls, fewer than 13, and end the loop.
  // The bound of 200 only keeps the loop finite; the final check on completed shows that the end
  // was reached.
  for (int nth = 1; nth < 200 && !completed; ++nth) {
    plat_fault_arm(PLAT_OP_ALLOC, nth, PLAT_FAULT_FAIL);
    Database* db = open("X");
    // Saved at once, before the calls that follow can change it.
    int16_t code = db_error;
    int32_t calls = plat_fault_calls(PLAT_OP_ALLOC);
    plat_fault_clear();
    if (db == nullptr) {
      EXPECT_EQ(code, DB_NO_MEMORY) << nth;
      EXPECT_EQ(db_databases, nullptr) << nth;
      continue;
    }
    if (calls < nth) {
      completed = true;  // no allocation failed
      EXPECT_EQ(code, DB_OK);
      EXPECT_EQ(index_names(db).size(), 2u);
    } else {
      EXPECT_TRUE(code == DB_NO_MEMORY || code == DB_INDEX_FILE_ERROR ||
                  code == DB_INDEX_LAYER_ERROR)
          << nth << " " << code;
      EXPECT_EQ(index_names(db), (std::vector<std::string>{"Physical Index"})) << nth;
    }
    // Without this the next round would be refused as already open, and its null result would
    // carry the wrong code.
    EXPECT_EQ(db_close(db), 1);
  }
  EXPECT_TRUE(completed);
}

TEST_F(Open, CloseReleasesTheDatabaseEvenWhenWritingFails) {
  setup();
  ASSERT_EQ(make("X", {"NAME"}, {{"byname", 1, {"NAME"}}}), 1);
  Database* db = open("X");
  ASSERT_NE(db, nullptr);
  ASSERT_EQ(insert(db, {"a"}), 1);
  // The insertion has already succeeded, so the write that fails is one the index layer makes
  // during closing. The handle is gone even though db_close returns -1: closing again cannot retry
  // the write and only reports DB_BAD_DATABASE.
  plat_fault_arm(PLAT_OP_WRITE, 1, PLAT_FAULT_FAIL, 1);
  EXPECT_EQ(db_close(db), -1);
  plat_fault_clear();
  EXPECT_EQ(db_error, DB_INDEX_LAYER_ERROR);
  EXPECT_EQ(db_databases, nullptr);
  EXPECT_EQ(db_close(db), -1);
  EXPECT_EQ(db_error, DB_BAD_DATABASE);
}

}  // namespace
