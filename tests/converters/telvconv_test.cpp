// telvconv end to end: Telvanto catalogs written by the test, converted by
// the program, read back from the Vorna databases.
#include <map>
#include <string>
#include <vector>

#include "tests/converters/conv_fixture.h"

namespace conv {
namespace {

// Converts small Telvanto catalogs and checks what comes out at both ends: the printed lines with
// the exit status, and the records read back from the databases. The helpers build a catalog in
// memory, Convert writes it as OLD and runs the program, and the fixture's readers fetch the
// records for comparison. Tests that run a table of cases give each row its own Workspace instead,
// so that disks cataloged by one row cannot make a later row skip them. Damaged input is made by
// overwriting single offsets, counts or lengths after a helper has filled the structure.
class TelvconvTest : public ConverterTest {
 protected:
  // The catalog is written while the arguments are evaluated, so the file is in place before
  // ConvertOld starts the program.
  RunResult Convert(const TelvantoCatalog& catalog) {
    return ConvertOld(VORNA_TELVCONV, telvanto_write(ws.host("OLD"), catalog));
  }
};

// Telvanto fills its name fields with blanks; a name that ends early at a
// zero byte is right-aligned by the converter (see RightAlignedNames).
std::string Blanks(const std::string& name) { return name + std::string(12 - name.size(), ' '); }
// Names may have at most 12 characters: Blanks computes 12 - size unsigned, and a longer name
// would ask for a huge padding. The two -1 values mean no override of the stored description
// offset and length; the damage tests set their own.
TelvantoFile File(const std::string& name) { return {Blanks(name), false, "", -1, -1}; }
TelvantoFile Described(const std::string& name, const std::string& text) {
  return {Blanks(name), true, text, -1, -1};
}
// A volume name as printed and stored: right-aligned in 11 columns.
std::string Right(const std::string& volume) {
  // "DISK1" gets six blanks in front, while an 11-character name such as "DISK2      " comes back
  // unchanged. A longer volume would wrap the unsigned subtraction.
  return std::string(11 - volume.size(), ' ') + volume;
}
TelvantoDisk Disk(const std::string& volume, int16_t size_kb,
                  const std::vector<TelvantoFile>& files = {}) {
  TelvantoDisk d;
  d.volume = volume;
  d.size_kb = size_kb;
  d.files = files;
  return d;
}

TEST_F(TelvconvTest, ConvertsDisksFilesAndFirstDescriptions) {
  ws.create();
  const std::string long_text(200, 'Q');
  TelvantoCatalog c;
  c.disks = {
      Disk("DISK1", 0,
           {Described("README.DOC", "Read Me First"), File("game.exe"), File("NODESC.TXT"),
            Described("LONG.TXT", long_text)}),
      Disk("DISK2      ", 1, {Described("README.DOC", "Other Text"), File("FOO.zip")}),
  };
  RunResult r = Convert(c);
  EXPECT_EQ(r.status, 0) << r.err_text;
  EXPECT_EQ(r.out, (std::vector<std::string>{"Adding " + Right("DISK1"), "Adding DISK2      ", "Exit 0"}));
  EXPECT_EQ(r.err_text, "");

  const auto disks = Disks();
  ASSERT_EQ(disks.size(), 2u);
  // The fourth field falls by the disk's size in bytes: size 0 leaves 999999999, and 1 KB gives
  // 999999999 - 1024 = 999998975.
  const Record expected_disks[] = {
      {"      DISK1", "", "99999", "999999999", "", "Telvanto Conversion", "00001", "?"},
      {"DISK2      ", "", "99999", "999998975", "", "Telvanto Conversion", "00002", "?"},
  };
  for (size_t i = 0; i < 2; ++i) {
    Record d = disks[i];
    // The packed volume information is unpacked and checked by itself, its third number being the
    // disk's file count, 4 or 2. The field is then emptied so that the rest compares as a plain
    // record.
    EXPECT_EQ(volume_info(d[4]), (VolumeInfo{'A', 0, i == 0 ? 4u : 2u, 1992, 31, 5}));
    d[4] = "";
    EXPECT_EQ(d, expected_disks[i]);
  }

  const auto files = Files();
  ASSERT_EQ(files.size(), 6u);
  std::multimap<std::string, Record> by_name;
  for (const Record& f : files) by_name.insert({f[0], f});
  // Rows stand in the order the records are read: by location, where the leading blanks put DISK1
  // before DISK2, then by name. The type follows the extension whatever its case: .exe gives 5,
  // .TXT 10, .DOC 11 and .zip 1.
  struct Expected {
    const char* name;
    const char* location;
    int type;
  } expected[] = {
      {"GAME", "      DISK1\\", 5},  {"LONG", "      DISK1\\", 10},
      {"NODESC", "      DISK1\\", 10}, {"README", "      DISK1\\", 11},
      {"FOO", "DISK2      \\", 1},  {"README", "DISK2      \\", 11},
  };
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(files[i][0], expected[i].name);
    EXPECT_EQ(files[i][1], expected[i].location);
    EXPECT_EQ(attributes(files[i][2]), (Attributes{31, 5, 1992, expected[i].type, 0}));
    EXPECT_EQ(Record(files[i].begin() + 3, files[i].end()), (Record{"", "", " "}));
  }

  const auto descriptions = Descriptions();
  // Four files carry a description, yet two records result: README.DOC is described on both disks,
  // and the text met first, on DISK1, is kept.
  ASSERT_EQ(descriptions.size(), 2u);
  EXPECT_EQ(descriptions[0][1], "LONG");
  // The 200 characters are cut to 129, and the text is stored in lower case.
  EXPECT_EQ(descriptions[0][0], std::string(129, 'q'));
  EXPECT_EQ(descriptions[1][1], "README");
  EXPECT_EQ(descriptions[1][0], "read me first");
  for (const Record& d : descriptions) {
    // A description record takes the type of the file it came from, 10 for LONG.TXT and 11 for
    // README.DOC.
    EXPECT_EQ(attributes(d[2]), (Attributes{31, 5, 1992, d[1] == "LONG" ? 10 : 11, 0}));
    EXPECT_EQ(d[3], "\x80\x01\x80\x80");
  }
}

TEST_F(TelvconvTest, DescriptionAlreadyInTheDatabaseWins) {
  ws.create();
  // The name is in lower case on purpose: README.DOC must still find this record and leave its
  // text alone, so names are matched without regard to case.
  ws.insert(VORNA_DESCRIPTION_DB, {{"kept", "readme", "\x3F\x8A\x01\x80\x04", "\x80\x01\x80\x80"}});
  TelvantoCatalog c;
  c.disks = {Disk("D", 0, {Described("README.DOC", "New"), Described("OTHER", "Text")})};
  ASSERT_EQ(Convert(c).status, 0);
  const auto descriptions = Descriptions();
  // OTHER has no earlier description and is added; it is read back ahead of readme.
  ASSERT_EQ(descriptions.size(), 2u);
  EXPECT_EQ(descriptions[0][0], "text");
  EXPECT_EQ(descriptions[1][0], "kept");
}

// The disk loop ends at the announced count, at a volume whose first character is '?', or where
// the file has no more disks. "?END       " fills all 11 columns and stops the run before D; "?B"
// is right-aligned first, so a blank leads and the disk is converted.
TEST_F(TelvconvTest, DiskTableLimits) {
  struct Case {
    const char* what;
    std::vector<std::string> volumes;
    std::optional<int16_t> announced;
    std::vector<std::string> out;
  } cases[] = {
      {"N = 0", {"A", "B"}, 0, {"Exit 0"}},
      {"negative N", {"A"}, -1, {"Exit 0"}},
      {"N = -32768", {"A"}, INT16_MIN, {"Exit 0"}},
      {"'?' stops", {"A", "B", "?END       ", "D"}, std::nullopt,
       {"Adding " + Right("A"), "Adding " + Right("B"), "Exit 0"}},
      {"'?' after blanks does not stop", {"A", "?B"}, std::nullopt,
       {"Adding " + Right("A"), "Adding " + Right("?B"), "Exit 0"}},
      {"N beyond the file", {"A"}, 300, {"Adding " + Right("A"), "Exit 0"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Workspace w;
    w.create();
    TelvantoCatalog c;
    for (const std::string& v : k.volumes) c.disks.push_back(Disk(v, 0, {File("F.TXT")}));
    c.announced_disks = k.announced;
    ASSERT_TRUE(telvanto_write(w.host("OLD"), c));
    RunResult r = w.run(VORNA_TELVCONV, {"OLD"});
    EXPECT_EQ(r.status, 0) << r.err_text;
    EXPECT_EQ(r.out, k.out);
    // Each disk holds one file and prints one Adding line, so without the Exit line the output
    // counts both disks and files: two lines mean one record in each database.
    EXPECT_EQ(w.records(VORNA_DISK_DB, "disknondx").size(), k.out.size() - 1);
    EXPECT_EQ(w.records(VORNA_CATALOG_DB, "vrncatfn").size(), k.out.size() - 1);
    EXPECT_EQ(w.check(), "");
  }
}

// Skipped disks take no number, and converting a catalog again adds nothing.
TEST_F(TelvconvTest, SkipsCatalogedDisksAndRerunsAddNothing) {
  ws.create();
  TelvantoCatalog first;
  // B takes number 00001 here. In the next run A becomes 00002, B is skipped, and C becomes 00003
  // with no gap.
  first.disks = {Disk("B", 0, {Described("X.TXT", "x")})};
  ASSERT_EQ(Convert(first).status, 0);

  TelvantoCatalog c;
  c.disks = {Disk("A", 0, {File("A1")}), Disk("B", 0, {File("B1")}), Disk("C", 0, {File("C1")})};
  RunResult r = Convert(c);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, (std::vector<std::string>{"Adding " + Right("A"),
                                             "Skipping " + Right("B") + " - Already cataloged",
                                             "Adding " + Right("C"), "Exit 0"}));
  const auto disks = Disks();
  ASSERT_EQ(disks.size(), 3u);
  EXPECT_EQ(disks[0][0], "          B");
  EXPECT_EQ(disks[1][0], "          A");
  EXPECT_EQ(disks[1][6], "00002");
  EXPECT_EQ(disks[2][0], "          C");
  EXPECT_EQ(disks[2][6], "00003");
  const auto files = Files();
  // B1 is missing from the count because a skipped disk's files are not looked at, even when they
  // differ from those cataloged.
  EXPECT_EQ(files.size(), 3u);  // X, A1, C1
  const auto descriptions = Descriptions();

  RunResult again = Convert(c);
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, (std::vector<std::string>{"Skipping " + Right("A") + " - Already cataloged",
                                                 "Skipping " + Right("B") + " - Already cataloged",
                                                 "Skipping " + Right("C") + " - Already cataloged",
                                                 "Exit 0"}));
  EXPECT_EQ(Disks(), disks);
  EXPECT_EQ(Files(), files);
  EXPECT_EQ(Descriptions(), descriptions);
}

// Stored offsets and lengths that point past the end of the file: what lies
// outside the file is not read and not written; the disk is added and the
// run goes on.
TEST(TelvconvDamaged, OffsetsPastTheEndOfTheFile) {
  TelvantoDisk gone = Disk("GONE", 0, {File("G1")});
  gone.first_offset = 100000;
  TelvantoDisk zero = Disk("ZERO", 0, {File("Z1")});
  zero.first_offset = 0;
  TelvantoDisk more = Disk("MORE", 0, {File("M1")});
  more.stored_count = 500;
  TelvantoFile far = Described("FAR", "text");
  // Only 15 below the largest 32-bit signed value, so adding a length of 16 or more to this offset
  // would overflow.
  far.description_offset = 0x7FFFFFF0;
  TelvantoFile longer = Described("LONGER", "short");
  longer.description_length = 200;  // 129 characters wanted, fewer left in the file
  TelvantoFile exact = Described("EXACT", "12345");
  // The stored length decides, not the text: three of the five characters are taken, giving "123".
  // Sharing a disk with two bad descriptions also shows that these do not stop a good one.
  exact.description_length = 3;
  struct Case {
    const char* what;
    TelvantoDisk disk;
    size_t files;
    std::vector<Record> descriptions;  // description, name
  } cases[] = {
      {"first entry past the end", gone, 0, {}},
      {"first entry at stored offset 0", zero, 0, {}},
      {"more entries announced than present", more, 1, {}},
      {"descriptions past the end", Disk("OK", 0, {far, longer, exact}), 3, {{"123", "EXACT"}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Workspace w;
    w.create();
    TelvantoCatalog c;
    c.disks = {k.disk};
    ASSERT_TRUE(telvanto_write(w.host("OLD"), c));
    RunResult r = w.run(VORNA_TELVCONV, {"OLD"});
    EXPECT_EQ(r.status, 0) << r.err_text;
    EXPECT_EQ(r.out, (std::vector<std::string>{"Adding " + Right(k.disk.volume), "Exit 0"}));
    EXPECT_EQ(w.records(VORNA_DISK_DB, "disknondx").size(), 1u);
    // A disk whose first entry cannot be reached is still added, with no files; 500 announced
    // entries yield the one that is present.
    EXPECT_EQ(w.records(VORNA_CATALOG_DB, "vrncatfn").size(), k.files);
    std::vector<Record> descriptions;
    for (const Record& d : w.records(VORNA_DESCRIPTION_DB, "vrnfiles")) {
      descriptions.push_back({d[0], d[1]});
    }
    EXPECT_EQ(descriptions, k.descriptions);
    EXPECT_EQ(w.check(), "");
  }
}

// A name field that ends early at a zero byte is right-aligned in 12
// columns before its trailing blanks go; only blank-filled names come out
// without leading blanks.
TEST_F(TelvconvTest, RightAlignedNames) {
  ws.create();
  TelvantoCatalog c;
  // The first name bypasses Blanks and ends after 9 characters, so 12 - 9 = 3 blanks go in front
  // and stay when the extension is split off. PLAIN.TXT already fills its field with trailing
  // blanks, and those are dropped.
  c.disks = {Disk("D", 0, {{"SHORT.TXT", false, "", -1, -1}, File("PLAIN.TXT")})};
  ASSERT_EQ(Convert(c).status, 0);
  const auto files = ws.records(VORNA_CATALOG_DB, "vrncatfn");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0][0], "   SHORT");
  EXPECT_EQ(files[1][0], "PLAIN");
}

TEST_F(TelvconvTest, MissingOrUnreadableCatalog) {
  ws.create();
  RunResult r = ws.run(VORNA_TELVCONV, {"OLD"});
  EXPECT_EQ(r.status, 22);
  EXPECT_EQ(r.out, (std::vector<std::string>{"Exit 22"}));
  ASSERT_EQ(r.err.size(), 1u);
  EXPECT_NE(r.err[0].find("OLD.QX7"), std::string::npos) << r.err[0];
  // A directory of the catalog's name exists but cannot be read as a file, so a check for
  // existence alone would not catch it; the outcome must match that of a missing file.
  ASSERT_EQ(mkdir(ws.host("OLD.QX7").c_str(), 0755), 0);
  RunResult dir = ws.run(VORNA_TELVCONV, {"OLD"});
  EXPECT_EQ(dir.status, 22);
  EXPECT_EQ(dir.out, (std::vector<std::string>{"Exit 22"}));
  EXPECT_EQ(dir.err.size(), 1u);
}

}  // namespace
}  // namespace conv
