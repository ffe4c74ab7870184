// find with patterns that read a whole index, and export, answer from the
// data files read in file order; the index walk they replace (kept behind
// VORNADB_INDEX_WALK) must give the same bytes: standard output, standard
// error and exit status, in every format, encoding and option, on catalogs
// with odd names whose databases hold free blocks that later conversions
// filled again (so that file order is neither name nor insertion order).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "tests/tools/odd_catalogs.h"

namespace {

class ScanOrderTest : public tools::OddCatalogsTest {
 protected:
  void SetUp() override {
    tools::OddCatalogsTest::SetUp();
    if (HasFatalFailure()) return;
    // A disk removed from the middle of each catalog leaves free blocks,
    // which a further conversion takes, and another removal leaves more.
    const char* converters[] = {VORNA_KALMCONV, VORNA_DURMCONV, VORNA_TELVCONV};
    const char* formats[] = {"kalmetrix", "durmond", "telvanto"};
    for (size_t i = 0; i < catalogs_.size(); ++i) {
      const tools::HeldCatalog& held = catalogs_[i];
      const std::string dir = drive_.host(held.dir);
      ASSERT_GE(held.disks.size(), 4u);
      tools::Run r = tools::run_program(VORNA_VORNADB, {"remove-disk", held.disks[1].volume}, dir,
                                        drive_.root());
      ASSERT_EQ(r.status, 0) << r.err;
      r = tools::run_program(VORNA_MKCATALOG,
                             {formats[i], "more", "--odd-names", "--seed", "21", "--disks", "2",
                              "--files", "9", "--archives", "2", "--members", "3", "--described",
                              "60", "--prefix", "MORE"},
                             dir, drive_.root());
      ASSERT_EQ(r.status, 0) << r.err;
      r = tools::run_program(converters[i], {"more"}, dir, drive_.root());
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      r = tools::run_program(VORNA_VORNADB, {"remove-disk", held.disks[3].volume}, dir,
                             drive_.root());
      ASSERT_EQ(r.status, 0) << r.err;
    }
  }

  // The command run with the index walk and with the file-order read.
  void expect_same(const std::vector<std::string>& args) {
    setenv("VORNADB_INDEX_WALK", "1", 1);
    const tools::Run walked = vornadb(args);
    unsetenv("VORNADB_INDEX_WALK");
    const tools::Run scanned = vornadb(args);
    std::string shown;
    for (const std::string& a : args) shown += " " + a;
    EXPECT_EQ(scanned.status, walked.status) << shown;
    EXPECT_EQ(scanned.out, walked.out) << shown;
    EXPECT_EQ(scanned.err, walked.err) << shown;
  }
};

TEST_F(ScanOrderTest, FindGivesTheBytesOfTheIndexWalk) {
  const std::vector<std::vector<std::string>> cases = {
      {"*"},
      {"*.*"},
      {"*E*", "--format", "table"},
      {"*A*", "--format", "json", "--encoding", "raw"},
      {"?*", "--format", "csv", "--encoding", "latin1"},
      {"*.ZIP", "*.EXE", "--in", "files,members"},
      {"*ME*", "A*", "--in", "descriptions", "--format", "json"},
      {"*", "--limit", "7", "--format", "table"},
      {"*", "--disk", "MORE*", "--format", "csv"},
      {"*\x82*", "--encoding", "raw"},
      {"*QQQQZZ*"},
  };
  for (const tools::HeldCatalog& held : catalogs_) {
    for (std::vector<std::string> args : cases) {
      args.insert(args.begin(), "find");
      args.push_back(held.dir);
      expect_same(args);
    }
  }
}

TEST_F(ScanOrderTest, ExportGivesTheBytesOfTheIndexWalk) {
  const std::vector<std::vector<std::string>> cases = {
      {"--format", "csv"},
      {"--format", "json", "--encoding", "latin1"},
      {"--format", "table", "--encoding", "raw"},
      {"--table", "descriptions", "--format", "csv", "--raw"},
      {"--table", "descriptions", "--format", "json", "--limit", "5"},
  };
  for (const tools::HeldCatalog& held : catalogs_) {
    for (std::vector<std::string> args : cases) {
      args.insert(args.begin(), {"export", held.dir});
      expect_same(args);
    }
  }
}

}  // namespace
