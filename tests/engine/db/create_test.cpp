/*
 * Creates databases through the fixture and checks the return value, db_error and the files left
 * on the test drive. A successful creation is read back twice, as raw bytes and by opening the
 * database, so the layout on disk and the reader must agree. Refused creations must return -1 and
 * leave existing data as it was. The last test first counts the sync calls of a good creation,
 * then repeats it with a different one failing each time.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/db/engine.h"
#include "platform/dosfs.h"
#include "platform/le.h"
#include "tests/support/db_fixture.h"

namespace {

class Create : public DbTest {};

TEST_F(Create, WritesTheHeaderAndTheCatalog) {
  setup(8, 1024);
  // The second index names its fields in lower case, so key fields must match the field names
  // whatever their case.
  ASSERT_EQ(make("NEW", {"NAME", "SIZE"}, {{"byname", 1, {"NAME"}}, {"both", 5, {"size", "name"}}},
                 512),
            1);
  std::vector<uint8_t> data = bytes("NEW.DB");
  // Two little-endian words, then the field names, each ended by a zero: 10 is the bytes of the
  // names (5 + 5), 2 the number of fields.
  const uint8_t want[] = {10, 0, 2, 0, 'N', 'A', 'M', 'E', 0, 'S', 'I', 'Z', 'E', 0};
  EXPECT_EQ(data, std::vector<uint8_t>(want, want + sizeof want));
  std::vector<uint8_t> index = bytes("NEW.IDX");
  ASSERT_GE(index.size(), 512u);
  // The index file starts with its own page size, here smaller than the 1024 given to setup.
  EXPECT_EQ(le_get_i16(index.data()), 512);
  Database* db = open("NEW");
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db_error, DB_OK);
  EXPECT_EQ(index_names(db), (std::vector<std::string>{"byname", "both"}));  // head first
  EXPECT_EQ(db_index_number(db, db_index(db, "both")), 5);
  EXPECT_EQ(db_check(db, nullptr, nullptr), 0);
}

TEST_F(Create, BadDefinitionsCreateNothing) {
  setup(8, 512);
  const std::vector<std::string> fields = {"NAME", "SIZE"};
  // Each case breaks one rule. Numbers 65 and 97 are 'A' and 'a', which the default key order
  // takes as equal.
  struct Case {
    const char* what;
    std::vector<std::string> fields;
    std::vector<TestIndex> indexes;
    int16_t page_size;
  } cases[] = {
      {"unknown key field", fields, {{"x", 1, {"DATE"}}}, 0},
      {"duplicate number", fields, {{"x", 1, {"NAME"}}, {"y", 1, {"SIZE"}}}, 0},
      {"numbers that fold together", fields, {{"x", 65, {"NAME"}}, {"y", 97, {"SIZE"}}}, 0},
      {"duplicate name", fields, {{"x", 1, {"NAME"}}, {"X", 2, {"SIZE"}}}, 0},
      {"number above 127", fields, {{"x", 128, {"NAME"}}}, 0},
      {"negative number", fields, {{"x", -1, {"NAME"}}}, 0},
      {"keyed index without key fields", fields, {{"x", 1, {}}}, 0},
      {"empty index name", fields, {{"", 1, {"NAME"}}}, 0},
      {"no fields", {}, {}, 0},
      {"empty field name", {"NAME", ""}, {}, 0},
      {"duplicate field name", {"NAME", "name"}, {}, 0},
      {"catalog entry too long", fields, {{std::string(500, 'n'), 1, {"NAME"}}}, 0},
      {"page larger than the layer's", fields, {}, 1024},
      {"page too small", fields, {}, 20},
  };
  // All cases share the name BAD: a file left by one would get the next refused for the wrong
  // reason.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(make("BAD", c.fields, c.indexes, c.page_size), -1);
    EXPECT_EQ(db_error, DB_CREATE_ERROR);
    EXPECT_FALSE(drive().exists("BAD.DB"));
    EXPECT_FALSE(drive().exists("BAD.IDX"));
  }
}

TEST_F(Create, ExistingFilesAndBadPathsAreRefused) {
  setup(8, 512);
  ASSERT_EQ(make("ONE", {"NAME"}, {}), 1);
  std::vector<uint8_t> before = bytes("ONE.DB");
  EXPECT_EQ(make("ONE", {"NAME", "SIZE"}, {}), -1);
  EXPECT_EQ(db_error, DB_CREATE_ERROR);
  EXPECT_EQ(bytes("ONE.DB"), before);
  // Only the index file exists: refused as well.
  put_bytes("TWO.IDX", {1, 2, 3});
  EXPECT_EQ(make("TWO", {"NAME"}, {}), -1);
  EXPECT_EQ(db_error, DB_CREATE_ERROR);
  EXPECT_FALSE(drive().exists("TWO.DB"));
  // Eleven characters do not fit the eight of a DOS file name, and this has an error of its own.
  EXPECT_EQ(make("TOOLONGNAME", {"NAME"}, {}), -1);
  EXPECT_EQ(db_error, DB_BAD_PATH);
}

// Calls db_create directly, with no setup before it; a null pointer ends the field list.
TEST_F(Create, WithoutSetupTheEngineIsSetUpAsForOpen) {
  const char* fields[] = {"NAME", nullptr};
  ASSERT_EQ(db_create(path("S").c_str(), fields, nullptr, 0, 0), 1);
  Database* db = open("S");
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db_error, DB_OK);
  EXPECT_EQ(insert(db, {"a"}), 1);
}

}  // namespace

namespace {

// Both new files are made durable before db_create reports success: the
// data file and its directory entry, the index file as the index layer
// creates it, and the index file again once its catalog is in; a failed
// sync fails the creation.
TEST_F(Create, SyncsBothFilesAndTheirDirectory) {
  setup(8, 512);
  plat_fault_count_only();
  ASSERT_EQ(make("DUR", {"NAME"}, {{"byname", 1, {"NAME"}}}, 512), 1);
  const int32_t syncs = plat_fault_calls(PLAT_OP_SYNC);
  plat_fault_clear();
  EXPECT_EQ(syncs, 6);
  for (int32_t n = 1; n <= syncs; ++n) {
    SCOPED_TRACE("failing sync " + std::to_string(n));
    plat_fault_arm(PLAT_OP_SYNC, n, PLAT_FAULT_FAIL);
    // A fresh name each time, so that only the failed sync, not an existing file, can refuse the
    // creation.
    EXPECT_EQ(make("DUR" + std::to_string(n), {"NAME"}, {{"byname", 1, {"NAME"}}}, 512), -1);
    EXPECT_NE(db_error, DB_OK);
    plat_fault_clear();
  }
}

}  // namespace
