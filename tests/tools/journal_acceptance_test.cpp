// vornadb on a database whose interrupted run could not be undone: the
// half-written records of that run are never shown, and the message says
// what to do without pointing at the database's own files as removable.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/db/engine.h"
#include "tests/support/temp_drive.h"
#include "tests/tools/tools_fixture.h"

namespace {

class JournalAcceptanceTest : public tools::VornadbTest {
 protected:
  // A run that added records to VRNCAT and died without committing; the
  // data file as it was before that run.
  std::vector<uint8_t> die_while_adding() {
    EXPECT_EQ(vornadb({"create-catalog", "."}).status, 0);
    insert("VRNCAT", {{"KEPT", "DISK1      \\", "", "", "", " "}});
    const std::vector<uint8_t> before = drive_.read("VRNCAT.DB");
    const pid_t child = fork();
    EXPECT_GE(child, 0);
    if (child == 0) {
      if (db_setup(5, 2048) != 1) _exit(2);
      Database* db = open_database(drive_.dos("VRNCAT"));
      if (db == nullptr) _exit(3);
      for (int i = 0; i < 4000; ++i) {
        const Record r = {"DIED" + std::to_string(i), "DISK1      \\", "", "", "", " "};
        if (db_insert(db, nullptr, field_pointers(r).data()) != 1) _exit(4);
      }
      _exit(0);  // without closing: the run is not committed
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(drive_.read("VRNCAT.DB"), before) << "the run changed nothing";
    EXPECT_TRUE(drive_.exists("VRNCAT.JNL"));
    return before;
  }
};

// A journal the engine refuses (here the run journal made a symbolic link
// to a copy of itself) leaves the dead run's records in the data file; the
// dump refuses too instead of showing them as the database's content.
TEST_F(JournalAcceptanceTest, RefusedJournalIsNotDumpedAround) {
  die_while_adding();
  const std::vector<uint8_t> data = drive_.read("VRNCAT.DB");
  const std::string run = drive_.host("VRNCAT.JNR");
  const std::string moved = drive_.host("ELSEWHERE");
  ASSERT_EQ(std::rename(run.c_str(), moved.c_str()), 0);
  ASSERT_EQ(symlink(moved.c_str(), run.c_str()), 0);
  tools::Run r = vornadb({"dump", "VRNCAT"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.out.find("DIED"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("VRNCAT.JNR"), std::string::npos) << r.err;
  EXPECT_EQ(drive_.read("VRNCAT.DB"), data);
  EXPECT_TRUE(drive_.exists("VRNCAT.JNL"));
}

// The run died over a data file that is a symbolic link: the undoing
// refuses it. The message names the data file without calling it a journal
// to remove (which would lose the database), and nothing changes.
TEST_F(JournalAcceptanceTest, LinkedDataFileIsNotCalledAJournalToRemove) {
  die_while_adding();
  const std::string data = drive_.host("VRNCAT.DB");
  const std::string real = drive_.host("REAL.DAT");
  ASSERT_EQ(std::rename(data.c_str(), real.c_str()), 0);
  ASSERT_EQ(symlink(real.c_str(), data.c_str()), 0);
  const std::vector<uint8_t> bytes = drive_.read("REAL.DAT");
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"check", "."}, {"indexes", "VRNCAT"}}) {
    tools::Run r = vornadb(args);
    const std::string said = r.out + r.err;
    EXPECT_EQ(r.status, 1) << args[0] << "\n" << said;
    EXPECT_NE(said.find(data + ", the file it would be undone in, cannot be used"),
              std::string::npos) << said;
    EXPECT_EQ(said.find("remove it"), std::string::npos) << said;
  }
  EXPECT_EQ(drive_.read("REAL.DAT"), bytes);
  EXPECT_TRUE(drive_.exists("VRNCAT.JNL"));
  EXPECT_TRUE(drive_.exists("VRNCAT.JNR"));
}

}  // namespace
