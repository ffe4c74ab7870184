/*
 * Exercises the engine's calls at the edges of their contract: on closed or foreign handles,
 * around setup and shutdown, and on index names and listings. The tests create databases on the
 * fixture's drive, open them, and check both the return value and db_error, which each call leaves
 * for the caller to read. Where a refused call could have written, the data file's bytes are
 * compared with a copy taken beforehand. The engine's state is shared by all open databases, so
 * the order of setup, open and db_close_all matters; a bt_page_size of 0 shows that the engine is
 * down.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/db/engine.h"
#include "platform/dosfs.h"
#include "tests/support/db_fixture.h"

namespace {

class Api : public DbTest {
 protected:
  // Both databases name their index byname and give it number 1, so a view of A used on B cannot
  // be told apart by name or number. The tests open the databases themselves.
  void make_pair() {
    setup();
    ASSERT_EQ(make("A", {"NAME", "SIZE"}, {{"byname", 1, {"NAME"}}, {"bysize", 2, {"SIZE"}}}), 1);
    ASSERT_EQ(make("B", {"NAME"}, {{"byname", 1, {"NAME"}}}), 1);
  }
};

TEST_F(Api, ClosedDatabaseIsRefusedEverywhere) {
  make_pair();
  Database* db = open("A");
  ASSERT_NE(db, nullptr);
  IndexView* view = db_index(db, "byname");
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(insert(db, {"x", "1"}), 1);
  ASSERT_EQ(db_close(db), 1);
  // Taken after the close, so the accepted insert is already in the file and a later difference
  // can only come from a refused call.
  std::vector<uint8_t> before = bytes("A.DB");

  char buffer[64];
  char* fields[3];
  // Starts at 7 so that the 0 expected below proves that the refused call itself resets the
  // length.
  int16_t length = 7;
  const char* values[] = {"x", nullptr};
  EXPECT_EQ(db_close(db), -1);
  EXPECT_EQ(db_error, DB_BAD_DATABASE);
  EXPECT_EQ(db_index(db, "byname"), nullptr);
  EXPECT_EQ(db_error, DB_BAD_DATABASE);
  EXPECT_EQ(db_index_names(db), nullptr);
  EXPECT_EQ(db_key_field_names(db, view), nullptr);
  EXPECT_EQ(db_error, DB_BAD_DATABASE);
  EXPECT_EQ(db_find(db, view, values), -1);
  EXPECT_EQ(db_error, DB_BAD_DATABASE);
  EXPECT_EQ(db_last(db, view), -1);
  EXPECT_EQ(db_read(db, view, fields, buffer, sizeof buffer), -1);
  EXPECT_EQ(db_record_length(db, view, &length), -1);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(insert(db, {"y", "2"}), -1);
  EXPECT_EQ(db_error, DB_BAD_DATABASE);
  // A refused write answers 0, where the neighbouring calls answer -1 or null.
  EXPECT_EQ(write(db, {"y", "2"}), 0);
  EXPECT_EQ(db_release_record(db, 4, 4), -1);
  EXPECT_EQ(db_next(db, view), -1);
  EXPECT_EQ(db_field_count(db), -1);
  EXPECT_EQ(db_check(db, nullptr, nullptr), -1);
  EXPECT_EQ(db_error, DB_BAD_DATABASE);
  EXPECT_EQ(bytes("A.DB"), before);
}

TEST_F(Api, ViewOfAnotherDatabaseIsRefused) {
  make_pair();
  Database* a = open("A");
  Database* b = open("B");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  IndexView* a_view = db_index(a, "byname");
  ASSERT_NE(a_view, nullptr);
  char buffer[64];
  char* fields[3];
  int16_t length = 0;
  const char* values[] = {"x", nullptr};
  EXPECT_EQ(db_find(b, a_view, values), -1);
  EXPECT_EQ(db_error, DB_BAD_INDEX);
  EXPECT_EQ(db_last(b, a_view), -1);
  EXPECT_EQ(db_error, DB_BAD_INDEX);
  EXPECT_EQ(db_read(b, a_view, fields, buffer, sizeof buffer), -1);
  EXPECT_EQ(db_error, DB_BAD_INDEX);
  EXPECT_EQ(db_record_length(b, a_view, &length), -1);
  EXPECT_EQ(db_error, DB_BAD_INDEX);
  EXPECT_EQ(db_key_field_names(b, a_view), nullptr);
  EXPECT_EQ(db_error, DB_BAD_INDEX);
  // db_insert refuses the foreign view before storing anything.
  std::vector<uint8_t> before = bytes("B.DB");
  // The single value fits B's one field, which leaves the view as the only reason to refuse.
  EXPECT_EQ(insert(b, a_view, {"x"}), -1);
  EXPECT_EQ(db_error, DB_BAD_INDEX);
  EXPECT_EQ(bytes("B.DB"), before);
}

TEST_F(Api, SecondSetupRefusedAndEngineUntouched) {
  setup(6, 1024);
  EXPECT_EQ(db_setup(9, 2048), -1);
  EXPECT_EQ(db_error, DB_ALREADY_SET_UP);
  // Still the values of the first setup, 1024 and 6, not the 2048 and 9 just asked for.
  EXPECT_EQ(bt_page_size(), 1024);
  EXPECT_EQ(bt_buffer_count(), 6);
}

TEST_F(Api, OpenWithoutSetupUsesFiveBuffersOf512) {
  setup();
  ASSERT_EQ(make("A", {"NAME"}, {{"byname", 1, {"NAME"}}}), 1);
  // make needed a running engine, so it is shut down here; otherwise the open below would use that
  // setup instead of making its own.
  ASSERT_EQ(db_close_all(), 1);
  ASSERT_EQ(bt_page_size(), 0);
  Database* db = open("A");
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db_error, DB_OK);
  EXPECT_EQ(bt_page_size(), 512);
  EXPECT_EQ(bt_buffer_count(), 5);
}

TEST_F(Api, CloseAllWithNothingOpenAndTwice) {
  EXPECT_EQ(db_close_all(), 1);
  EXPECT_EQ(db_error, DB_OK);
  make_pair();
  Database* a = open("A");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(insert(a, {"x", "1"}), 1);
  EXPECT_EQ(db_close_all(), 1);
  EXPECT_EQ(db_error, DB_OK);
  EXPECT_EQ(bt_page_size(), 0);
  EXPECT_EQ(db_close_all(), 1);
  EXPECT_EQ(db_error, DB_OK);
  // The engine can be set up again and the record survived.
  setup();
  a = open("A");
  ASSERT_NE(a, nullptr);
  IndexView* v = db_index(a, "byname");
  EXPECT_EQ(find(a, v, {"X"}), 2);
}

TEST_F(Api, CloseAllReportsAFailedClose) {
  make_pair();
  Database* a = open("A");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(insert(a, {"x", "1"}), 1);
  // Closing the data file fails: every database is still released.
  plat_fault_arm(PLAT_OP_CLOSE, 1, PLAT_FAULT_FAIL, 1);
  EXPECT_EQ(db_close_all(), -1);
  plat_fault_clear();
  EXPECT_NE(db_error, DB_OK);
  // The handle is dead although its close failed, and the next db_close_all finds nothing left to
  // report.
  EXPECT_EQ(db_close(a), -1);
  EXPECT_EQ(db_error, DB_BAD_DATABASE);
  EXPECT_EQ(db_close_all(), 1);
}

TEST_F(Api, IndexLookupIgnoresCaseOfLetters) {
  setup();
  ASSERT_EQ(make("A", {"NAME"}, {{"file index", 1, {"NAME"}}, {"other", 2, {"NAME"}}}), 1);
  Database* db = open("A");
  ASSERT_NE(db, nullptr);
  IndexView* v = db_index(db, "FILE INDEX");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(db_error, DB_OK);
  EXPECT_EQ(db_index_number(db, v), 1);
  // Only the case of letters is ignored: two spaces do not match the one in the name.
  EXPECT_EQ(db_index(db, "file  index"), nullptr);
  EXPECT_EQ(db_error, DB_NO_SUCH_INDEX);
  EXPECT_EQ(db_index(db, nullptr), nullptr);
  EXPECT_EQ(db_error, DB_NO_SUCH_INDEX);
}

TEST_F(Api, ListingsFollowTheViewListAndGrow) {
  setup();
  ASSERT_EQ(make("A", {"NAME", "SIZE", "DATE"},
                 {{"first", 1, {"NAME"}}, {"second", 2, {"DATE", "name"}}, {"third", 3, {"SIZE"}}}),
            1);
  ASSERT_EQ(make("B", {"NAME"}, {{"only", 1, {"NAME"}}}), 1);
  Database* a = open("A");
  Database* b = open("B");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Views are linked in at the head, so the list runs against catalog order.
  EXPECT_EQ(index_names(b), (std::vector<std::string>{"only"}));
  // A's three names come after B's single one, so the list has to hold more than the call before
  // needed.
  EXPECT_EQ(index_names(a), (std::vector<std::string>{"third", "second", "first"}));
  char** keys = db_key_field_names(a, db_index(a, "second"));
  ASSERT_NE(keys, nullptr);
  EXPECT_STREQ(keys[0], "DATE");
  // The index was defined with "name", but the listing gives the field's own spelling.
  EXPECT_STREQ(keys[1], "NAME");
  EXPECT_EQ(keys[2], nullptr);
  // No database at all is not an error here: null comes back with DB_OK, unlike a closed database,
  // which sets DB_BAD_DATABASE.
  EXPECT_EQ(db_index_names(nullptr), nullptr);
  EXPECT_EQ(db_error, DB_OK);
  EXPECT_EQ(db_key_field_names(nullptr, nullptr), nullptr);
  EXPECT_EQ(db_error, DB_OK);
  // Out of memory while growing: null with DB_NO_MEMORY.
  plat_fault_arm(PLAT_OP_ALLOC, 1, PLAT_FAULT_FAIL);
  EXPECT_EQ(db_index_names(a), nullptr);
  EXPECT_EQ(db_error, DB_NO_MEMORY);
}

}  // namespace
