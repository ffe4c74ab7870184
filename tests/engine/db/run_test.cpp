// Runs at the database level: the locks between programs (another process
// is a forked child here), the journal a run leaves only while it runs, and
// db_abort_all, which puts every database of the run back as it was.
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/db/engine.h"
#include "tests/support/db_fixture.h"

namespace {

class Run : public DbTest {
 protected:
  void SetUp() override {
    setup();
    ASSERT_EQ(make("A", {"NAME"}, {{"byname", 1, {"NAME"}}}), 1);
    ASSERT_EQ(make("B", {"NAME"}, {{"byname", 1, {"NAME"}}}), 1);
    Database* a = open("A");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(insert(a, {"first"}), 1);
    ASSERT_EQ(db_close_all(), 1);
    db_set_open_mode(DB_OPEN_EXCLUSIVE);
  }
  void TearDown() override { db_set_open_mode(DB_OPEN_EXCLUSIVE); }

  // db_error of opening A in a forked child with `mode` (DB_OK when it opens).
  int ChildOpen(int16_t mode) {
    const pid_t pid = fork();
    if (pid == 0) {
      // The child first lets go of the parent's databases it inherited
      // (closing its copies of the descriptors keeps the parent's locks).
      db_close_all();
      db_set_open_mode(mode);
      Database* db = open("A");
      _exit(db != nullptr ? 0 : db_error);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::vector<uint8_t> Bytes(const std::string& name) { return bytes(name); }
};

TEST_F(Run, OneWriterOrManyReaders) {
  struct Case {
    int16_t held;    // how this process holds A
    int16_t asked;   // how another process asks for it
    int expected;    // its result
  } cases[] = {
      {DB_OPEN_EXCLUSIVE, DB_OPEN_EXCLUSIVE, DB_LOCKED},
      {DB_OPEN_EXCLUSIVE, DB_OPEN_SHARED, DB_LOCKED},
      {DB_OPEN_SHARED, DB_OPEN_EXCLUSIVE, DB_LOCKED},
      {DB_OPEN_SHARED, DB_OPEN_SHARED, DB_OK},
  };
  for (const Case& c : cases) {
    db_set_open_mode(c.held);
    ASSERT_NE(open("A"), nullptr);
    EXPECT_EQ(ChildOpen(c.asked), c.expected) << c.held << " " << c.asked;
    ASSERT_EQ(db_close_all(), 1);
    // Closed, it is free for anyone.
    EXPECT_EQ(ChildOpen(DB_OPEN_EXCLUSIVE), DB_OK);
  }
}

TEST_F(Run, JournalLivesOnlyWhileTheRunChangesItsDatabases) {
  Database* a = open("A");
  Database* b = open("B");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Reading creates nothing.
  EXPECT_FALSE(drive().exists("A.JNL"));
  ASSERT_EQ(insert(a, {"second"}), 1);
  ASSERT_EQ(insert(b, {"other"}), 1);
  EXPECT_TRUE(drive().exists("A.JNL"));
  EXPECT_TRUE(drive().exists("A.JNR"));  // beside the first database changed
  // Closing one database does not end the run; closing the last commits it.
  ASSERT_EQ(db_close(a), 1);
  EXPECT_TRUE(drive().exists("A.JNR"));
  ASSERT_EQ(db_close(b), 1);
  EXPECT_EQ(db_run_outcome(), DB_RUN_KEPT);
  for (const char* name : {"A.JNL", "A.JNR", "B.JNL", "B.JNR"}) EXPECT_FALSE(drive().exists(name));
  a = open("A");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(check(a), std::vector<std::string>{});
}

TEST_F(Run, AbortPutsEveryDatabaseBack) {
  const std::vector<uint8_t> before[] = {Bytes("A.DB"), Bytes("A.IDX"), Bytes("B.DB"),
                                         Bytes("B.IDX")};
  Database* a = open("A");
  Database* b = open("B");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(insert(a, {"name " + std::to_string(i)}), 1);
    ASSERT_EQ(insert(b, {"other " + std::to_string(i)}), 1);
  }
  EXPECT_EQ(db_abort_all(), DB_RUN_UNDONE);
  const std::vector<uint8_t> after[] = {Bytes("A.DB"), Bytes("A.IDX"), Bytes("B.DB"),
                                        Bytes("B.IDX")};
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(after[i] == before[i]) << i;
  for (const char* name : {"A.JNL", "A.JNR", "B.JNL", "B.JNR"}) EXPECT_FALSE(drive().exists(name));
  // Aborting with nothing open undoes nothing.
  EXPECT_EQ(db_abort_all(), DB_RUN_KEPT);
}

}  // namespace
