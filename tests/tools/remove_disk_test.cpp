// vornadb remove-disk: a disk goes with its files, archive members and (when
// asked) descriptions, through the engine's delete; the databases stay
// sound, and a converter can add the disk again afterwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/tools/tools_fixture.h"
#include "tools/writers/foreign_writers.h"
#include "tools/writers/vorna_schema.h"

namespace {

DurmondFile file(const std::string& volume, const std::string& name, const std::string& dir,
                 const std::string& description, uint32_t size) {
  DurmondFile f;
  f.volume = volume;
  f.name_field = durmond_name(name, "TXT");
  f.directory = dir;
  f.description = description;
  f.size = size;
  f.date_number = durmond_date(1993, 2, 14);
  return f;
}

DurmondFile member(const std::string& volume, const std::string& name,
                   const std::string& archive) {
  DurmondFile f = file(volume, name, "", "", 10);
  f.kind = DURMOND_ZIP;
  f.archive = archive;
  return f;
}

DurmondDisk disk(const std::string& volume) {
  DurmondDisk d;
  d.volume = volume;
  d.date_number = durmond_date(1992, 5, 31);
  return d;
}

class RemoveDiskTest : public tools::VornadbTest {
 public:
  void SetUp() override {
    ASSERT_EQ(vornadb({"create-catalog", "cat"}).status, 0);
    // ALPHA and BETA each hold a file SAME.TXT of one size and date, so their
    // descriptions cannot be told apart; GAMMA comes from Telvanto.
    DurmondCatalog d;
    d.disks = {disk("ALPHA"), disk("BETA")};
    d.files = {file("ALPHA", "ONE", "\\A", "first", 1),  file("ALPHA", "BUNDLE", "\\A", "", 2),
               member("ALPHA", "INNER", "BUNDLE"),       file("ALPHA", "SAME", "\\", "same a", 5),
               file("BETA", "TWO", "\\B", "second", 3),  file("BETA", "SAME", "\\", "same b", 5),
               member("BETA", "OTHER", "PACK")};
    ASSERT_TRUE(durmond_write(drive_.host("cat/DURM"), d));
    TelvantoCatalog t;
    TelvantoDisk g;
    g.volume = "GAMMA";
    TelvantoFile tf;
    tf.name = "THREE.TXT";
    tf.described = true;
    tf.description = "third";
    g.files = {tf};
    t.disks = {g};
    ASSERT_TRUE(telvanto_write(drive_.host("cat/TELV"), t));
    ASSERT_EQ(convert(VORNA_DURMCONV, "DURM"), 0);
    ASSERT_EQ(convert(VORNA_TELVCONV, "TELV"), 0);
  }

  int convert(const char* program, const std::string& base) {
    return tools::run_program(program, {base}, drive_.host("cat"), drive_.root()).status;
  }

  tools::Run remove(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"remove-disk"};
    all.insert(all.end(), args.begin(), args.end());
    return vornadb(all);
  }

  // Field `field` (from 0) of every record of a database, in the order of
  // `index`, blanks at the end dropped.
  std::vector<std::string> column(const char* base, const char* index, int field) {
    std::vector<std::string> out;
    Database* db = open_db(std::string("cat\\") + base);
    EXPECT_NE(db, nullptr) << base;
    if (db == nullptr) return out;
    IndexView* view = db_index(db, index);
    std::vector<char*> fields(static_cast<size_t>(db_field_count(db)) + 1, nullptr);
    while (view != nullptr && db_next(db, view) == 1) {
      char buffer[4096];
      EXPECT_EQ(db_read(db, view, fields.data(), buffer, sizeof buffer), 1);
      std::string text = fields[static_cast<size_t>(field)];
      out.push_back(text.substr(0, text.find_last_not_of(' ') + 1));
    }
    db_close_all();
    return out;
  }

  std::vector<std::vector<uint8_t>> files() {
    std::vector<std::vector<uint8_t>> all;
    for (const char* name : {"VRNDISK", "VRNCAT", "VRNMEMB", "VRNDESC"}) {
      for (const char* ext : {".DB", ".IDX"}) all.push_back(drive_.read(std::string("cat/") + name + ext));
    }
    return all;
  }

  // A remove-disk run that changes no database file.
  struct Unchanging {
    std::vector<std::string> args;
    int status;
    const char* text;  // in standard output (status 0) or standard error
  };

  // Runs each case: it ends with its status, says its text, and leaves
  // every database file as it was.
  void ExpectEachChangesNothing(const std::vector<Unchanging>& cases) {
    const auto before = files();
    for (const Unchanging& c : cases) {
      SCOPED_TRACE(tools::joined(c.args) + c.text);
      tools::Run r = remove(c.args);
      EXPECT_EQ(r.status, c.status) << r.out << r.err;
      const std::string& where = c.status == 0 ? r.out : r.err;
      EXPECT_NE(where.find(c.text), std::string::npos) << where;
      EXPECT_TRUE(files() == before);
    }
  }
};

using Names = std::vector<std::string>;

TEST_F(RemoveDiskTest, RemovesADiskWithWhatBelongsToIt) {
  tools::Run r = remove({"ALPHA", "GAMMA", "cat", "--descriptions"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.has_line("removed 2 disks, 4 files, 1 archive member and 3 descriptions"))
      << r.out;
  EXPECT_TRUE(r.has_line("kept 2 descriptions shared with files that stay")) << r.out;
  EXPECT_EQ(vornadb({"check", "cat"}).status, 0);

  EXPECT_EQ(column("VRNDISK", "volndx", 0), (Names{"BETA"}));
  EXPECT_EQ(column("VRNCAT", "vrncatfn", 0), (Names{"SAME", "TWO"}));
  EXPECT_EQ(column("VRNMEMB", "file index", 0), (Names{"OTHER"}));
  // "SAME" of ALPHA has the name and attributes of "SAME" of BETA, which
  // stays: both of their descriptions stay.
  EXPECT_EQ(column("VRNDESC", "vrnfiles", 1), (Names{"SAME", "SAME", "TWO"}));

  // The disks can be converted again: durmconv refuses no duplicates now.
  DurmondCatalog again;
  again.disks = {disk("ALPHA")};
  again.files = {file("ALPHA", "ONE", "\\A", "first", 1)};
  ASSERT_TRUE(durmond_write(drive_.host("cat/AGAIN"), again));
  EXPECT_EQ(convert(VORNA_DURMCONV, "AGAIN"), 0);
  EXPECT_EQ(convert(VORNA_TELVCONV, "TELV"), 0);
  // telvconv stores its volume names right-aligned.
  EXPECT_EQ(column("VRNDISK", "volndx", 0), (Names{"      GAMMA", "ALPHA", "BETA"}));
  EXPECT_EQ(vornadb({"check", "cat"}).status, 0);
}

TEST_F(RemoveDiskTest, WithoutDescriptionsTheyStay) {
  tools::Run r = tools::run_program(VORNA_VORNADB, {"remove-disk", "BETA"}, drive_.host("cat"),
                                    drive_.root());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.lines.back(), "removed 1 disk, 2 files, 1 archive member and 0 descriptions");
  EXPECT_EQ(column("VRNDESC", "vrnfiles", 1).size(), 6u);
  EXPECT_EQ(column("VRNMEMB", "file index", 0), (Names{"INNER"}));
  EXPECT_EQ(vornadb({"check", "cat"}).status, 0);
}

// A database with no record at all (here: no archive members) is walked as
// empty, not taken for a failed read.
using RemoveDiskEmptyTest = tools::VornadbTest;

TEST_F(RemoveDiskEmptyTest, WalksDatabasesWithNoRecordAsEmpty) {
  ASSERT_EQ(vornadb({"create-catalog", "cat"}).status, 0);
  DurmondCatalog d;
  d.disks = {disk("ALPHA"), disk("BETA")};
  d.files = {file("ALPHA", "ONE", "\\A", "", 1), file("BETA", "TWO", "\\B", "", 3)};
  ASSERT_TRUE(durmond_write(drive_.host("cat/DURM"), d));
  ASSERT_EQ(tools::run_program(VORNA_DURMCONV, {"DURM"}, drive_.host("cat"), drive_.root()).status,
            0);
  tools::Run r = vornadb({"remove-disk", "ALPHA", "cat", "--descriptions"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.has_line("removed 1 disk, 1 file, 0 archive members and 1 description")) << r.out;
  EXPECT_EQ(vornadb({"check", "cat"}).status, 0);
}

TEST_F(RemoveDiskTest, DryRunAndRefusalsChangeNothing) {
  ExpectEachChangesNothing({
      {{"ALPHA", "cat", "--dry-run", "--descriptions"}, 0,
       "would remove 1 disk, 3 files, 1 archive member and 2 descriptions"},
      {{"ALPHA", "NOSUCH", "cat"}, 1, "no disk \"NOSUCH\" in .\\VRNDISK; nothing was removed"},
      {{"cat"}, 2, "give at least one VOLUME"},
      {{"ALPHA", "--bad", "cat"}, 2, "unknown option --bad"},
      {{"ALPHA"}, 1, "no vorna.cfg in ."},
  });
  tools::Run listed = remove({"ALPHA", "cat", "--dry-run"});
  EXPECT_TRUE(listed.has_line("would remove member \"INNER\" in \"BUNDLE\" (disk 1)")) << listed.out;
  EXPECT_TRUE(listed.has_line("would remove disk \"ALPHA\" (number 00001)")) << listed.out;
}

// A VOLUME names disks as find --disk does: letter case and padding blanks
// aside; wildcards only with --wildcards; a VOLUME naming several disks lists
// them and needs --yes.
TEST_F(RemoveDiskTest, VolumesMatchWithoutLetterCaseAndWildcardsOnlyWhenAsked) {
  ExpectEachChangesNothing({
      {{"alpha", "cat", "--dry-run"}, 0, "would remove disk \"ALPHA\" (number 00001)"},
      {{" Alpha  ", "cat", "--dry-run"}, 0, "would remove 1 disk, 3 files, 1 archive member"},
      {{"AL*", "cat", "--dry-run"}, 1, "no disk \"AL*\""},
      {{"?LPHA", "cat", "--dry-run", "--wildcards"}, 0, "would remove disk \"ALPHA\""},
      {{"*A", "cat", "--dry-run", "--wildcards"}, 1, "names 3 disks; give --yes"},
      {{"*A", "cat", "--wildcards"}, 1, "nothing was removed"},
      {{"*a", "cat", "--dry-run", "--wildcards", "--yes"}, 0, "would remove 3 disks"},
      {{"  ", "cat"}, 2, "a VOLUME cannot be blank"},
  });
  // The disks a pattern names are listed before it is refused.
  tools::Run listed = remove({"*A", "cat", "--wildcards"});
  EXPECT_TRUE(listed.has_line("\"*A\" names 3 disks:")) << listed.out;
  EXPECT_TRUE(listed.has_line("  disk \"      GAMMA\" (number 00003)")) << listed.out;
  // Removed for real, the files go with their disk whatever the letter case.
  tools::Run gone = remove({"beta", "cat"});
  EXPECT_EQ(gone.status, 0) << gone.err;
  EXPECT_TRUE(gone.has_line("removed 1 disk, 2 files, 1 archive member and 0 descriptions"))
      << gone.out;
  EXPECT_EQ(vornadb({"check", "cat"}).status, 0);
}

TEST_F(RemoveDiskTest, RefusesADatabaseThatIsNotAsTheConvertersNeedIt) {
  for (const char* ext : {".DB", ".IDX"}) {
    ASSERT_EQ(std::remove(drive_.host(std::string("cat/VRNMEMB") + ext).c_str()), 0);
  }
  ASSERT_EQ(vorna_engine_setup(), 1);
  ASSERT_EQ(vorna_create_database(VORNA_MEMBER_DB, drive_.dos("cat\\VRNMEMB").c_str(),
                                  "disk index"),
            1);
  db_close_all();
  const auto before = files();
  tools::Run r = remove({"ALPHA", "cat"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(".\\VRNMEMB is not sound (no index \"disk index\""), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("nothing was removed"), std::string::npos) << r.err;
  EXPECT_TRUE(files() == before);
}

}  // namespace

// A disk that fills during the removal (a file size limit, as ulimit -f sets
// it, with the signal it raises ignored) fails the run, which is undone: the
// databases keep every byte. Each limit either lets the removal finish or
// leaves the catalog exactly as it was.
TEST_F(RemoveDiskTest, AFullDiskUndoesTheWholeRemoval) {
  const std::vector<std::vector<uint8_t>> before = files();
  int failed = 0;
  for (int kib = 1; kib <= 48; kib += 3) {
    SCOPED_TRACE("limit " + std::to_string(kib) + " KiB");
    const std::string script = "ulimit -f " + std::to_string(kib * 2) +
                               " 2>/dev/null || exit 99; trap '' XFSZ; exec \"$0\" \"$@\"";
    tools::Run r = tools::run_program(
        "/bin/sh", {"-c", script, VORNA_VORNADB, "remove-disk", "ALPHA", "GAMMA", "cat",
                    "--descriptions"},
        drive_.root(), drive_.root());
    ASSERT_NE(r.status, 99) << "the shell cannot set a file size limit";
    if (r.status == 0) break;  // the limit no longer bites
    ++failed;
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("nothing was removed"), std::string::npos) << r.err;
    EXPECT_EQ(files(), before);
    EXPECT_EQ(vornadb({"check", "cat"}).status, 0);
  }
  EXPECT_GT(failed, 0);
}
