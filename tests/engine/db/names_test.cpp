/*
 * Checks how a path given by the caller becomes the full, upper-case names of the data and index
 * files, and how opening relies on those names. Relative paths are resolved against a current
 * directory that the fixture sets for the whole process. The given extension is dropped in favour
 * of DB and IDX, so differently written paths can mean one database, and the list of open
 * databases must then refuse the second open.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/db/db_internal.h"
#include "engine/db/engine.h"
#include "platform/dosfs.h"
#include "tests/support/db_fixture.h"

namespace {

// Runs a test with T:\CATALOG as the current directory of the current drive.
class Names : public DbTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(drive().host("CATALOG"));
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    saved_ = buf;
    ASSERT_EQ(chdir(drive().host("CATALOG").c_str()), 0);
    ASSERT_EQ(plat_current_drive(), 'T');
  }
  // The working directory belongs to the process, so without this the tests that run later would
  // start inside this test's drive.
  void TearDown() override { ASSERT_EQ(chdir(saved_.c_str()), 0); }

 private:
  std::string saved_;
};

TEST_F(Names, CanonicalNames) {
  // The lengths sit on both sides of each limit. Relative to CATALOG, 54 letters give a directory
  // of 9 + 54 + 1 = 64 characters from its first to its last backslash, and 55 give one too many.
  // The total adds the drive's 2 and the file name as given: 2 + 64 + 11 = 77 passes with
  // ABCDEFGH.AB, while ABCDEFGH.ABC makes 78 and is refused, although its extension would be
  // replaced anyway.
  const std::string d54(54, 'D'), d55(55, 'D'), d61(61, 'D'), d62(62, 'D');
  struct Case {
    std::string path;
    std::string data;   // empty: the path is refused
    std::string index;  // empty: not compared
  } cases[] = {
      {"vrncatfn", "T:\\CATALOG\\VRNCATFN.DB", "T:\\CATALOG\\VRNCATFN.IDX"},
      {"..\\DATA\\X.DAT", "T:\\DATA\\X.DB", "T:\\DATA\\X.IDX"},
      {"a/b/f", "T:\\CATALOG\\A\\B\\F.DB", "T:\\CATALOG\\A\\B\\F.IDX"},
      {".\\VRNCATFN.XYZ", "T:\\CATALOG\\VRNCATFN.DB", "T:\\CATALOG\\VRNCATFN.IDX"},
      {".\\..\\.\\up", "T:\\UP.DB", "T:\\UP.IDX"},
      {"t:\\x.db", "T:\\X.DB", "T:\\X.IDX"},
      {"T:rel", "T:\\CATALOG\\REL.DB", "T:\\CATALOG\\REL.IDX"},
      {"\\ROOT\\N.E", "T:\\ROOT\\N.DB", "T:\\ROOT\\N.IDX"},
      {"x.", "T:\\CATALOG\\X.DB", "T:\\CATALOG\\X.IDX"},
      {"a.b.c", "T:\\CATALOG\\A.B.DB", "T:\\CATALOG\\A.B.IDX"},
      {"ABCDEFGH.ABC", "T:\\CATALOG\\ABCDEFGH.DB", "T:\\CATALOG\\ABCDEFGH.IDX"},
      {"U:\\ELSE\\X", "U:\\ELSE\\X.DB", "U:\\ELSE\\X.IDX"},  // absolute: no current dir
      // Limits: 63 characters of directory as given, 64 once absolute, 77 in all.
      {"\\" + d61 + "\\X", "T:\\" + d61 + "\\X.DB", ""},
      {"\\" + d62 + "\\X", "", ""},
      {d54 + "\\X", "T:\\CATALOG\\" + d54 + "\\X.DB", ""},
      {d55 + "\\X", "", ""},
      {"\\" + d61 + "\\ABCDEFGH.ABC", "T:\\" + d61 + "\\ABCDEFGH.DB", ""},
      {d54 + "\\ABCDEFGH.AB", "T:\\CATALOG\\" + d54 + "\\ABCDEFGH.DB", ""},
      {d54 + "\\ABCDEFGH.ABC", "", ""},
      // Refused paths.
      {"ABCDEFGHI", "", ""},
      {"X.ABCD", "", ""},
      {"..\\..\\X", "", ""},
      {"AB:C", "", ""},
      {":X", "", ""},
      {"T:X:", "", ""},
      {"1:\\X", "", ""},
      {"U:X", "", ""},  // relative on an unmapped drive
  };
  for (const Case& c : cases) {
    char data[DB_NAME_SIZE] = "unset";
    char index[DB_NAME_SIZE] = "unset";
    int16_t r = db_canonical_names(c.path.c_str(), data, index);
    if (c.data.empty()) {
      EXPECT_EQ(r, -1) << c.path << " gave " << data;
      continue;
    }
    ASSERT_EQ(r, 1) << c.path;
    EXPECT_EQ(data, c.data) << c.path;
    if (!c.index.empty()) {
      EXPECT_EQ(index, c.index) << c.path;
    }
  }
}

TEST_F(Names, OpenChangesSlashesAndFindsTheFileBelowTheCurrentDirectory) {
  setup();
  std::filesystem::create_directories(drive().host("CATALOG/A/B"));
  ASSERT_EQ(make("CATALOG\\A\\B\\F", {"NAME"}, {{"byname", 1, {"NAME"}}}), 1);
  // A writable array, because db_open changes the slashes in the caller's own buffer; a string
  // literal could not be passed here.
  char path[] = "a/b/f";
  Database* db = db_open(path);
  ASSERT_NE(db, nullptr) << db_error;
  EXPECT_EQ(db_error, DB_OK);
  EXPECT_STREQ(path, "a\\b\\f");
  EXPECT_EQ(db->data_name, std::string("T:\\CATALOG\\A\\B\\F.DB"));
  EXPECT_NE(db_index(db, "byname"), nullptr);
}

TEST_F(Names, SameDatabaseThroughTwoPathFormsIsRefused) {
  setup();
  ASSERT_EQ(make("CATALOG\\VRNCATFN", {"NAME"}, {{"byname", 1, {"NAME"}}}), 1);
  char first[] = "vrncatfn";
  // Both later forms resolve to T:\CATALOG\VRNCATFN.DB, the first by dropping .XYZ and the second
  // by folding case.
  char second[] = ".\\VRNCATFN.XYZ";
  char third[] = "T:\\catalog\\vrncatfn.db";
  Database* db = db_open(first);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db_open(second), nullptr);
  EXPECT_EQ(db_error, DB_ALREADY_OPEN);
  EXPECT_EQ(db_open(third), nullptr);
  EXPECT_EQ(db_error, DB_ALREADY_OPEN);
  // Only the first stays registered.
  EXPECT_EQ(db_databases, &db->link);
  // The list runs through the link inside each Database, so a null next after the head shows that
  // neither refused open left an entry.
  EXPECT_EQ(db->link.next, nullptr);
}

TEST_F(Names, BadPathsFailWithNothingRegistered) {
  setup();
  for (const char* p : {"ABCDEFGHI", "X.ABCD", "..\\..\\X", "AB:C", "X:Y:Z"}) {
    std::string copy = p;
    EXPECT_EQ(db_open(copy.data()), nullptr) << p;
    EXPECT_EQ(db_error, DB_BAD_PATH) << p;
    EXPECT_EQ(db_databases, nullptr);
  }
  EXPECT_EQ(db_open(nullptr), nullptr);
  EXPECT_EQ(db_error, DB_BAD_PATH);
}

}  // namespace
