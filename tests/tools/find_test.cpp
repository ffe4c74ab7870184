// vornadb find on a catalog converted from all three foreign formats: which
// rows each pattern finds, what a row shows, and the exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/tools/sample_catalog.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

class FindTest : public tools::SampleCatalogTest {
 protected:
  // The rows of every table of find's CSV output, each led by its table's
  // name (that of --in when only one table is written); headers dropped.
  Rows find(std::vector<std::string> args, int* status) {
    std::string table;
    for (size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == "--in") table = args[i + 1];
    }
    args.insert(args.begin(), "find");
    args.push_back("--format");
    args.push_back("csv");
    tools::Run r = vornadb(args);
    *status = r.status;
    EXPECT_TRUE(r.err.empty()) << r.err;
    Rows rows;
    bool header = r.out.rfind("# ", 0) != 0;
    for (const std::vector<std::string>& row : tools::parse_csv(r.out)) {
      if (row.size() == 1 && row[0].rfind("# ", 0) == 0) {
        table = row[0].substr(2);
        header = true;
      } else if (header) {
        header = false;
      } else if (!row.empty() && !(row.size() == 1 && row[0].empty())) {
        std::vector<std::string> out = {table};
        out.insert(out.end(), row.begin(), row.end());
        rows.push_back(out);
      }
    }
    return rows;
  }
};

// What identifies a row: its table, its name and (files, members) its volume
// or (descriptions) its text.
std::vector<std::string> keys(const Rows& rows) {
  std::vector<std::string> out;
  for (const std::vector<std::string>& r : rows) {
    if (r.size() > 2) out.push_back(r[0] + " " + r[1] + " " + r[2]);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(FindTest, PatternsFindTheNamesUsersKnow) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> rows;
    int status;
  };
  const Case cases[] = {
      {{"PHOTO.ZIP"}, {"files PHOTO.ZIP PICS01"}, 0},
      {{"photo.zip"}, {"files PHOTO.ZIP PICS01"}, 0},
      {{"PHOTO.*"}, {"files PHOTO.GIF WORK02", "files PHOTO.ZIP PICS01"}, 0},
      {{"*.ZIP"}, {"files PHOTO.ZIP PICS01"}, 0},
      {{"TOOLS.BAS"}, {"files TOOLS.BAS PICS01"}, 0},
      {{"*.bas"}, {"files TOOLS.BAS PICS01"}, 0},
      // README has no extension: README.* takes it, as on DOS.
      {{"README"}, {"files README PICS01"}, 0},
      {{"README.*"},
       {"files README PICS01", "files README.TXT TELV01", "members README.DOC PICS01"},
       0},
      {{"?EADME.D?C"}, {"members README.DOC PICS01"}, 0},
      {{"*SET.GIF"}, {"members SUNSET.GIF PICS01"}, 0},
      {{"PHOTO?.*"}, {"descriptions PHOTOS.DAT catalog only", "files PHOTOS.DAT DURM01"}, 0},
      {{"notes.txt"}, {"descriptions NOTES.TXT meeting notes", "files NOTES.TXT DURM01"}, 0},
      {{"GAME.EXE"}, {"descriptions GAME.EXE space game", "files GAME.EXE TELV01"}, 0},
      {{"REPORT*", "SUN*"}, {"files REPORT.DOC WORK02", "members SUNSET.GIF PICS01"}, 0},
      {{"*", "--disk", "work*"}, {"files PHOTO.GIF WORK02", "files REPORT.DOC WORK02"}, 0},
      {{"*.GIF", "--disk", "PICS01"}, {"members SUNSET.GIF PICS01"}, 0},
      {{"*", "--in", "descriptions"},
       {"descriptions GAME.EXE space game", "descriptions NOTES.TXT meeting notes",
        "descriptions PHOTOS.DAT catalog only"},
       0},
      {{"README*", "--in", "members,files"},
       {"files README PICS01", "files README.TXT TELV01", "members README.DOC PICS01"},
       0},
      {{"NOTHING*"}, {}, 1},
      {{"PHOTO"}, {}, 1},
      {{"*.ARJ"}, {}, 1},
  };
  for (const Case& c : cases) {
    int status = -1;
    Rows rows = find(c.args, &status);
    std::vector<std::string> expected = c.rows;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(keys(rows), expected) << c.args[0];
    EXPECT_EQ(status, c.status) << c.args[0];
  }
}

TEST_F(FindTest, RowsSayWhereAndWhatTheFileIs) {
  int status = -1;
  Rows files = find({"PHOTO.ZIP", "TOOLS.BAS", "NOTES.TXT", "--in", "files"}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(files,
            (Rows{{"files", "NOTES.TXT", "DURM01", "3", "\\DOCS", "1993-03-03", "TXT", "321"},
                  {"files", "PHOTO.ZIP", "PICS01", "1", "\\PICS", "1995-06-07", "ZIP", "5000"},
                  {"files", "TOOLS.BAS", "PICS01", "1", "\\", "1991-12-06", "", "1234"}}));
  Rows members = find({"SUNSET.GIF", "--in", "members"}, &status);
  EXPECT_EQ(
      members,
      (Rows{{"members", "SUNSET.GIF", "PICS01", "1", "PHOTO", "ZIP", "1994-03-04", "GIF", "300"}}));
  Rows descriptions = find({"game.*", "--in", "descriptions"}, &status);
  EXPECT_EQ(descriptions,
            (Rows{{"descriptions", "GAME.EXE", "space game", "1992-05-31", "EXE", "0"}}));
}

TEST_F(FindTest, CommandLineAndOutputForms) {
  // The catalog directory may be named last; --limit cuts the rows.
  tools::Run r = vornadb({"find", "*", ".", "--limit", "2", "--format", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '{'), 3) << r.out;
  // The table form for people; nothing at all when nothing is found.
  r = vornadb({"find", "TOOLS.BAS", "--in", "files"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "files (1)\n"
            "  name       volume  disk  directory  date        type  size\n"
            "  TOOLS.BAS  PICS01     1  \\          1991-12-06  -     1234\n");
  r = vornadb({"find", "NOTHING"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  // Usage errors and an unreadable catalog are status 2, as for grep.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"find"},
                                             {"find", "./"},
                                             {"find", ""},
                                             {"find", "X", "--in", "disks"},
                                             {"find", "X", "--format", "xml"},
                                             {"find", "X", "--limit", "0"},
                                             {"find", "X", "--disk", "D", "--in", "descriptions"},
                                             {"find", "X", "--bogus"}}) {
    r = vornadb(args);
    EXPECT_EQ(r.status, 2) << args.back();
    EXPECT_EQ(r.out, "") << args.back();
    EXPECT_NE(r.err, "") << args.back();
  }
  ASSERT_EQ(mkdir(drive_.host("empty").c_str(), 0755), 0);
  r = vornadb({"find", "X", "empty"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("vorna.cfg"), std::string::npos) << r.err;
  // An index file that cannot be used is trouble too, said on standard error.
  std::vector<uint8_t> idx = drive_.read("VRNCAT.IDX");
  ASSERT_GT(idx.size(), 16u);
  std::fill(idx.begin(), idx.begin() + 16, 0xFF);
  drive_.write("VRNCAT.IDX", idx);
  r = vornadb({"find", "PHOTO*"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("the catalog database"), std::string::npos) << r.err;
}

// find shows the bytes 0x80-0xFF of a name as export does, with the same
// --encoding and the same default (code page 437), in every format.
class FindEncodingTest : public tools::VornadbTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(vornadb({"create-catalog", "."}).status, 0);
    insert("VRNDISK", {{"DISK1      ", "", "99999", "999999000", "\x01", "Kalmetrix Conversion",
                        "00001", "?"}});
    insert("VRNCAT", {{"CAF\x82", "DISK1      \\", "\x3F\x8A\x01\x80\x04", "", "", " "}});
  }
};

TEST_F(FindEncodingTest, NamesAreShownAsExportShowsThem) {
  struct Case {
    std::vector<std::string> encoding;
    const char* name;  // as the JSON shows it
  } cases[] = {
      {{}, "CAF\xC3\xA9"},                        // cp437 0x82 is U+00E9
      {{"--encoding", "cp437"}, "CAF\xC3\xA9"},
      {{"--encoding", "LATIN1"}, "CAF\xC2\x82"},  // U+0082
  };
  for (const Case& c : cases) {
    std::vector<std::string> find = {"find", "CAF*", "--in", "files", "--format", "json"};
    std::vector<std::string> exp = {"export", ".", "--table", "files", "--format", "json"};
    find.insert(find.end(), c.encoding.begin(), c.encoding.end());
    exp.insert(exp.end(), c.encoding.begin(), c.encoding.end());
    tools::Run found = vornadb(find);
    tools::Run exported = vornadb(exp);
    ASSERT_EQ(found.status, 0) << found.err;
    ASSERT_EQ(exported.status, 0) << exported.err;
    const std::string name = std::string(c.name) + ".ZIP\"";
    EXPECT_NE(found.out.find("\"name\": \"" + name), std::string::npos) << found.out;
    EXPECT_NE(exported.out.find("\"full_name\": \"" + name), std::string::npos) << exported.out;
  }
  tools::Run csv = vornadb({"find", "CAF*", "--format", "csv", "--in", "files"});
  EXPECT_NE(csv.out.find("\nCAF\xC3\xA9.ZIP,DISK1,"), std::string::npos) << csv.out;
  tools::Run bad = vornadb({"find", "CAF*", "--encoding", "utf8"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--encoding"), std::string::npos) << bad.err;
}

}  // namespace
