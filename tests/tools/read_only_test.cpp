// The reading commands on a catalog the user may only read (an archived or
// read-only copy): check, find, export, stats and indexes work; where an
// interrupted run would have to be undone first, they refuse with that
// reason and change nothing, and a user who may write undoes it.
//
// The tests run the commands as another user (nobody, through setpriv) when
// they run as root, as CI does; otherwise as the user running them, who
// cannot write the files and directory either once they are made read-only.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/journal_bytes.h"
#include "tests/tools/tools_fixture.h"
#include "tools/writers/foreign_writers.h"

namespace {

using Bytes = std::vector<uint8_t>;

const char* const kFiles[] = {"cat/VRNCAT.DB",  "cat/VRNCAT.IDX",  "cat/VRNDISK.DB",
                              "cat/VRNDISK.IDX", "cat/VRNMEMB.DB", "cat/VRNMEMB.IDX",
                              "cat/VRNDESC.DB", "cat/VRNDESC.IDX", "cat/vorna.cfg"};

class ReadOnlyTest : public tools::VornadbTest {
 public:
  void SetUp() override {
    if (getuid() == 0 && access("/usr/bin/setpriv", X_OK) != 0) {
      GTEST_SKIP() << "running as root without setpriv: no user to read as";
    }
    tools::Run made = vornadb({"create-catalog", "cat"});
    ASSERT_EQ(made.status, 0) << made.err;
    chmod(drive_.root().c_str(), 0755);
  }
  void TearDown() override {
    chmod(drive_.host("cat").c_str(), 0755);
    for (const char* name : kFiles) chmod(drive_.host(name).c_str(), 0644);
  }

  void MakeReadOnly() {
    for (const char* name : kFiles) chmod(drive_.host(name).c_str(), 0444);
    for (const char* name : {"cat/VRNDISK.JNL", "cat/VRNDISK.JNR"}) {
      chmod(drive_.host(name).c_str(), 0444);
    }
    chmod(drive_.host("cat").c_str(), 0555);
  }

  // vornadb as a user who may only read the catalog.
  tools::Run reader(const std::vector<std::string>& args) {
    if (getuid() != 0) return vornadb(args);
    std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                    VORNA_VORNADB};
    all.insert(all.end(), args.begin(), args.end());
    return tools::run_program("/usr/bin/setpriv", all, drive_.root(), drive_.root());
  }

  std::map<std::string, Bytes> Files() {
    std::map<std::string, Bytes> files;
    for (const char* name : kFiles) files[name] = drive_.read(name);
    return files;
  }

  // What a run killed after changing the disk database leaves: the front of
  // its data file overwritten and the file grown, with a sound journal and
  // run journal beside it.
  void LeaveInterruptedRun() {
    const std::string data = drive_.host("cat/VRNDISK.DB");
    const std::string index = drive_.host("cat/VRNDISK.IDX");
    Bytes db = drive_.read("cat/VRNDISK.DB");
    const Bytes idx = drive_.read("cat/VRNDISK.IDX");
    const uint64_t run = 77;
    Bytes journal = journal_header_bytes(run, static_cast<int32_t>(db.size()),
                                         static_cast<int32_t>(idx.size()),
                                         drive_.host("cat/VRNDISK.JNR"), data, index);
    append_journal_stretch(&journal, run, {0, 0, Bytes(db.begin(), db.begin() + 8)});
    drive_.write("cat/VRNDISK.JNL", journal);
    drive_.write("cat/VRNDISK.JNR", run_journal_bytes(run, {drive_.host("cat/VRNDISK.JNL")}));
    before_ = db;
    for (int i = 4; i < 8; ++i) db[static_cast<size_t>(i)] = 'X';
    db.insert(db.end(), 100, 'Y');
    drive_.write("cat/VRNDISK.DB", db);
  }

  Bytes before_;
};

TEST_F(ReadOnlyTest, ReadingCommandsWorkOnACatalogTheUserMayOnlyRead) {
  MakeReadOnly();
  const std::map<std::string, Bytes> files = Files();
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"check", "cat"}, 0},
      {{"find", "*.*", "cat/"}, 1},  // an empty catalog: nothing found
      {{"export", "cat"}, 0},
      {{"stats", "cat"}, 0},
      {{"indexes", "cat/VRNDISK"}, 0},
      {{"config", "cat"}, 0},
  };
  for (const Case& c : cases) {
    tools::Run r = reader(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << "\n" << r.out << r.err;
    EXPECT_EQ(r.err.find("may not be"), std::string::npos) << c.args[0] << ": " << r.err;
  }
  EXPECT_TRUE(Files() == files);
}

// The questions asked of a filled catalog: one disk's tree, the copies, the
// words of descriptions and a dump in file order all read, with their
// temporary files in TMPDIR, never beside the catalog.
TEST_F(ReadOnlyTest, QueriesWorkOnAFilledCatalogTheUserMayOnlyRead) {
  KalmetrixCatalog k;
  k.directories = {"\\", "\\DOCS"};
  k.entries = {kalmetrix_disk("HOME", 1000000, -1, dos_date(1990, 1, 2)),
               kalmetrix_file("README", "TXT", 0, 100, dos_stamp(1991, 1, 1)),
               kalmetrix_file("README", "TXT", 1, 300, dos_stamp(1992, 2, 2)),
               kalmetrix_disk("SPARE", 1000, -1, dos_date(1990, 1, 2)),
               kalmetrix_file("README", "TXT", 0, 300, dos_stamp(1992, 2, 2))};
  ASSERT_TRUE(kalmetrix_write(drive_.host("kal"), k));
  tools::Run conv =
      tools::run_program(VORNA_KALMCONV, {"../kal"}, drive_.host("cat"), drive_.root());
  ASSERT_EQ(conv.status, 0) << conv.out << conv.err;
  MakeReadOnly();
  const std::map<std::string, Bytes> files = Files();
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* shown;  // a part of standard output
  } cases[] = {
      {{"tree", "HOME", "cat"}, 0, "DOCS"},
      {{"dupes", "cat", "--format", "csv"}, 0, "README.TXT"},
      {{"find", "--text", "LETTER", "cat"}, 1, ""},
      {{"find", "README.TXT", "cat/"}, 0, "SPARE"},
      {{"dump", "cat/VRNCAT"}, 0, "README"},
  };
  for (const Case& c : cases) {
    tools::Run r = reader(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(c.shown), std::string::npos) << c.args[0] << "\n" << r.out;
    EXPECT_EQ(r.err.find("may not be"), std::string::npos) << c.args[0] << ": " << r.err;
  }
  EXPECT_TRUE(Files() == files);
}

TEST_F(ReadOnlyTest, InterruptedRunIsRefusedWithTheReasonThenUndoneByAWriter) {
  LeaveInterruptedRun();
  MakeReadOnly();
  const std::map<std::string, Bytes> files = Files();
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"check", "cat"}, {"stats", "cat"}}) {
    tools::Run r = reader(args);
    EXPECT_EQ(r.status, 1) << args[0] << "\n" << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("needs write access"), std::string::npos)
        << args[0] << "\n" << r.out << r.err;
    EXPECT_TRUE(Files() == files) << args[0];
    EXPECT_TRUE(drive_.exists("cat/VRNDISK.JNL"));
    EXPECT_TRUE(drive_.exists("cat/VRNDISK.JNR"));
  }
  EXPECT_NE(reader({"check", "cat"}).out.find("not recovered"), std::string::npos);
  // The owner may write: the next command undoes the run first.
  TearDown();
  tools::Run r = vornadb({"check", "cat"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("was undone"), std::string::npos) << r.err;
  EXPECT_TRUE(drive_.read("cat/VRNDISK.DB") == before_);
  EXPECT_FALSE(drive_.exists("cat/VRNDISK.JNL"));
  EXPECT_FALSE(drive_.exists("cat/VRNDISK.JNR"));
}

}  // namespace
