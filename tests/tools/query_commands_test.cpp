// vornadb tree, dupes and find --text on a small hand-made catalog: the same
// name twice on one disk, the table forms people read, the command lines
// refused, and where the sorting's temporary files go.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/tools/tools_fixture.h"
#include "tools/vornadb/row_sort.h"
#include "tools/writers/foreign_writers.h"

namespace {

// Runs the vornadb program against a small catalog and compares exit status, standard output and
// standard error with exact expected text. SetUp creates an empty catalog in the drive's root,
// writes a Kalmetrix catalog beside it and lets the converter fill the first from the second, so
// the tests see data that went through the real import. The expected totals, dates and disk
// numbers all follow from the entries listed there, so changing one entry changes several
// expectations. The last test needs no catalog: it opens a temporary file directly and looks at
// where it lies.
class QueryCommandsTest : public tools::VornadbTest {
 protected:
  // HOME (disk 1): README.TXT in \ and in \DOCS, PACK.ZIP in \DOCS holding
  // README.TXT and NOTE; DOCS\OLD holds only a subdirectory. SPARE (disk
  // 2): ODD.TXT with a month 13. EMPTY (disk 3): no file at all.
  void SetUp() override {
    ASSERT_EQ(vornadb({"create-catalog", "."}).status, 0);
    KalmetrixCatalog k;
    // Files refer to these by position: 0 is the root, 1 is \DOCS, 2 is \DOCS\OLD\1993. \DOCS\OLD
    // is left out of the list, so tree can only show it by deriving it from the longer path.
    k.directories = {"\\", "\\DOCS", "\\DOCS\\OLD\\1993"};
    // Order carries meaning: a file belongs to the disk entry before it, and a member to the
    // archive before it. Moving README (50 bytes) or NOTE away from PACK would change which
    // archive they are reported in.
    k.entries = {
        kalmetrix_disk("HOME", 1000000, -1, dos_date(1990, 1, 2)),
        kalmetrix_file("README", "TXT", 0, 100, dos_stamp(1991, 1, 1)),
        kalmetrix_file("README", "TXT", 1, 300, dos_stamp(1992, 2, 2)),
        kalmetrix_file("PACK", "ZIP", 1, 1000, dos_stamp(1993, 3, 3)),
        kalmetrix_member("README", "TXT", 50, dos_stamp(1990, 5, 5)),
        kalmetrix_member("NOTE", "", 7, dos_stamp(1990, 6, 6)),
        kalmetrix_file("LETTER", "DOC", 2, 20, dos_stamp(1993, 4, 4)),
        kalmetrix_disk("SPARE", 1000, -1, dos_date(1990, 1, 2)),
        // Month 13: a date that is no calendar date is no value.
        kalmetrix_file("ODD", "TXT", 0, 5, dos_stamp(1993, 13, 1)),
        kalmetrix_disk("EMPTY", 1000, -1, dos_date(1990, 1, 2)),
    };
    ASSERT_TRUE(kalmetrix_write(drive_.host("kal"), k));
    tools::Run conv = tools::run_program(VORNA_KALMCONV, {"kal"}, drive_.root(), drive_.root());
    // A fatal failure in SetUp keeps the test body from running, so a failed conversion shows its
    // own output instead of a string of mismatched tables.
    ASSERT_EQ(conv.status, 0) << conv.out << conv.err;
  }
};

TEST_F(QueryCommandsTest, TwoCopiesOnOneDiskAndTheTablePeopleRead) {
  tools::Run r = vornadb({"dupes"});
  EXPECT_EQ(r.status, 0) << r.err;
  // 100 + 300 bytes, less the larger copy.
  EXPECT_EQ(r.out,
            "dupes (2)\n"
            "  group  name        copies  extra_bytes  kind  disk  volume  directory  archive  "
            "date        size\n"
            "      1  README.TXT       2          100  file     1  HOME    \\          -        "
            "1991-01-01   100\n"
            "                                          file     1  HOME    \\DOCS      -        "
            "1992-02-02   300\n");
  r = vornadb({"dupes", "--members", "--format", "csv"});
  // The archived README joins the group: 100 + 300 + 50 is 450, less the largest copy of 300
  // leaves 150. Unlike the table, CSV repeats the group's columns on every row and leaves missing
  // values empty; a member has an archive but no directory.
  EXPECT_EQ(r.out,
            "group,name,copies,extra_bytes,kind,disk,volume,directory,archive,date,size\n"
            "1,README.TXT,3,150,file,1,HOME,\\,,1991-01-01,100\n"
            "1,README.TXT,3,150,file,1,HOME,\\DOCS,,1992-02-02,300\n"
            "1,README.TXT,3,150,member,1,HOME,,PACK,1990-05-05,50\n");
  // Nothing left when the copies differ in size or are too small.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"dupes", "--by", "name+size"}, {"dupes", "--min-size", "101"}}) {
    r = vornadb(args);
    // Status 1 with both streams empty means that nothing was found, as distinct from status 2 for
    // a refused command line.
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_EQ(r.out, "") << args[1];
    EXPECT_EQ(r.err, "") << args[1];
  }
}

TEST_F(QueryCommandsTest, TreeTableAndJson) {
  tools::Run r = vornadb({"tree", "home"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Totals cover the whole subtree but not archive members: 100 + 300 + 1000 + 20 is 1420 in 4
  // files, without the 50 and 7 bytes inside PACK.ZIP. \DOCS likewise has 300 + 1000 + 20, or
  // 1320. The lower-case "home" also shows that volume names match regardless of letter case.
  EXPECT_EQ(r.out,
            "HOME (disk 1): 4 files, 1420 bytes\n"
            "  name                  date        type  size  files  bytes\n"
            "  \\                                                 4   1420\n"
            "    README.TXT          1991-01-01  TXT    100\n"
            "    \\DOCS                                           3   1320\n"
            "      PACK.ZIP          1993-03-03  ZIP   1000\n"
            "        README.TXT      1990-05-05  TXT     50\n"
            "        NOTE            1990-06-06  -        7\n"
            "      README.TXT        1992-02-02  TXT    300\n"
            "      \\DOCS\\OLD                                     1     20\n"
            "        \\DOCS\\OLD\\1993                              1     20\n"
            "          LETTER.DOC    1993-04-04  DOC     20\n");
  // JSON has every row and value; a date that is no date is null.
  r = vornadb({"tree", "SPARE", "--format", "json"});
  EXPECT_EQ(r.status, 0);
  // Disk and directory rows carry files and bytes with a null size; file rows do the reverse. A
  // file's depth is that of its directory, so ODD.TXT in the root has 0.
  EXPECT_EQ(r.out,
            "{\n  \"tree\": [\n"
            "    {\"kind\": \"disk\", \"disk\": 2, \"volume\": \"SPARE\", \"directory\": null, "
            "\"depth\": null, \"name\": null, \"archive\": null, \"date\": null, \"type\": null, "
            "\"size\": null, \"files\": 1, \"bytes\": 5},\n"
            "    {\"kind\": \"directory\", \"disk\": 2, \"volume\": \"SPARE\", \"directory\": "
            "\"\\\\\", \"depth\": 0, \"name\": \"\\\\\", \"archive\": null, \"date\": null, "
            "\"type\": null, \"size\": null, \"files\": 1, \"bytes\": 5},\n"
            "    {\"kind\": \"file\", \"disk\": 2, \"volume\": \"SPARE\", \"directory\": "
            "\"\\\\\", \"depth\": 0, \"name\": \"ODD.TXT\", \"archive\": null, \"date\": null, "
            "\"type\": \"TXT\", \"size\": 5, \"files\": null, \"bytes\": null}\n"
            "  ]\n}\n");
  // A disk without files still has its root.
  r = vornadb({"tree", "EMPTY", "--format", "csv"});
  EXPECT_EQ(r.out,
            "kind,disk,volume,directory,depth,name,archive,date,type,size,files,bytes\n"
            "disk,3,EMPTY,,,,,,,,0,0\n"
            "directory,3,EMPTY,\\,0,\\,,,,,0,0\n");
  // One directory, typed with slashes; the directory above it is not shown.
  r = vornadb({"tree", "H*", "--path", "docs/old", "--format", "csv"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The disk row keeps the totals of the whole disk, 4 files and 1420 bytes, although only one
  // branch is listed. Depth still counts from the root, so \DOCS\OLD is 2 and not 0.
  EXPECT_EQ(r.out,
            "kind,disk,volume,directory,depth,name,archive,date,type,size,files,bytes\n"
            "disk,1,HOME,,,,,,,,4,1420\n"
            "directory,1,HOME,\\DOCS\\OLD,2,OLD,,,,,1,20\n"
            "directory,1,HOME,\\DOCS\\OLD\\1993,3,1993,,,,,1,20\n"
            "file,1,HOME,\\DOCS\\OLD\\1993,3,LETTER.DOC,,1993-04-04,DOC,20,,\n");
  r = vornadb({"tree", "*", "--path", "\\NOWHERE"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The pattern matches disks here but none has the directory, which gets a different message from
  // a pattern that matches no volume at all, as in the next case.
  EXPECT_EQ(r.err, "vornadb tree: no disk matching * has the directory \\NOWHERE\n");
  r = vornadb({"tree", "FLOPPY?"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vornadb tree: no disk's volume name matches FLOPPY?\n");
}

TEST_F(QueryCommandsTest, CommandLinesRefused) {
  ASSERT_EQ(mkdir(drive_.host("empty").c_str(), 0755), 0);
  const std::vector<std::vector<std::string>> usage = {
      {"tree"},
      {"tree", "A", ".", "extra"},
      {"tree", ""},
      {"tree", "A", "--format", "xml"},
      {"tree", "A", "--encoding", "utf16"},
      {"dupes", ".", "extra"},
      {"dupes", "--by", "size"},
      {"dupes", "--min-size", "-1"},
      {"dupes", "--bogus"},
      {"find", "--text", ""},
      {"find", "--text", "   "},
      {"find", "--text", "bob", "PATTERN", "."},
      {"find", "--text", "bob", "--limit", "0"},
      {"find", "--text", "bob", "--in", "files"},
  };
  // The current directory holds a sound catalog, so these failures come from the arguments and not
  // from a catalog that cannot be opened.
  for (const std::vector<std::string>& args : usage) {
    tools::Run r = vornadb(args);
    EXPECT_EQ(r.status, 2) << args[0] << " " << args.back();
    EXPECT_EQ(r.out, "") << args.back();
    EXPECT_NE(r.err.find("Try 'vornadb"), std::string::npos) << r.err;
  }
  // A directory without a catalog is trouble, as for find.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"tree", "A", "empty"}, {"dupes", "empty"}, {"find", "--text", "x", "empty"}}) {
    tools::Run r = vornadb(args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_NE(r.err.find("vorna.cfg"), std::string::npos) << r.err;
  }
  // Help goes to standard output, also after --text without its words.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"tree", "--help"}, {"dupes", "--help"}, {"find", "--text", "--help"}}) {
    tools::Run r = vornadb(args);
    EXPECT_EQ(r.status, 0) << args[0];
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    EXPECT_EQ(r.out.rfind("usage: vornadb " + args[0], 0), 0u) << r.out;
  }
}

TEST(QueryTemporaryFiles, GoWhereTmpdirSays) {
  // mkdtemp writes the generated name over the X characters, so this has to be a writable array
  // and not a pointer to a literal.
  char dir[] = "/tmp/vornatmpXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const char* old = std::getenv("TMPDIR");
  // The value is copied because setenv may invalidate the text getenv returned; afterwards the old
  // pointer is only compared with null.
  const std::string saved = old != nullptr ? old : "";
  setenv("TMPDIR", dir, 1);
  std::FILE* f = open_temporary_file();
  ASSERT_NE(f, nullptr);
  char link[512] = {};
  const std::string fd_path = "/proc/self/fd/" + std::to_string(fileno(f));
  // readlink adds no terminator. Reading at most one byte less than the zeroed buffer holds keeps
  // a zero at the end.
  ASSERT_GT(readlink(fd_path.c_str(), link, sizeof link - 1), 0);
  // Already gone from the directory: nothing is left behind.
  EXPECT_EQ(std::string(link).rfind(std::string(dir) + "/vornadb", 0), 0u) << link;
  // Linux appends this mark to the link of an open file whose name has been removed.
  EXPECT_NE(std::string(link).find("(deleted)"), std::string::npos) << link;
  EXPECT_EQ(std::fputs("rows", f) >= 0, true);
  std::fclose(f);
  // A variable that was unset must be unset again, since an empty TMPDIR is not the same as none.
  if (old != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  // rmdir succeeds only on an empty directory, so this cleans up and also proves that no temporary
  // file stayed there.
  EXPECT_EQ(rmdir(dir), 0);
}

}  // namespace
