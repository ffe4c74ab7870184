// durmconv end to end: Durmond disk summaries and file lists written by the
// test, converted by the program, read back from the Vorna databases.
#include <map>
#include <string>
#include <vector>

#include "tests/converters/conv_fixture.h"

namespace conv {
namespace {

// Runs durmconv on small Durmond catalogs and checks its exit status, its output and the records
// it leaves. Disk, File and Member build the input records, Convert writes them out and starts the
// program, and the database readers fetch what was stored. The shared state is the workspace:
// ws.create() comes before the first conversion, and the databases keep their records from one
// conversion to the next within a test, which the tests of earlier and already cataloged disks
// rely on.
class DurmconvTest : public ConverterTest {
 protected:
  // The argument is evaluated first, so the catalog is on disk before the program starts. The name
  // is OLD on each call: a second Convert in a test replaces the input but not the databases.
  RunResult Convert(const DurmondCatalog& catalog) {
    return ConvertOld(VORNA_DURMCONV, durmond_write(ws.host("OLD"), catalog));
  }
  // Reads through "file index", so members come back ordered by name and not in the order of the
  // file list.
  std::vector<Record> Members() { return ws.records(VORNA_MEMBER_DB, "file index"); }
};

// The 12345 added to the date number must not change the date: the first test still reads back 31
// May 1992.
DurmondDisk Disk(const std::string& volume, uint32_t bytes = 0) {
  DurmondDisk d;
  d.volume = volume;
  d.byte_count = bytes;
  d.date_number = durmond_date(1992, 5, 31) + 12345;
  return d;
}

// Size 100 and 14 February 1993 are fixed, so the attribute checks below differ only in the file
// type. The kind is left at its default, which makes the record a plain file.
DurmondFile File(const std::string& volume, const std::string& name, const std::string& ext,
                 const std::string& directory, const std::string& description = "") {
  DurmondFile f;
  f.volume = volume;
  f.name_field = durmond_name(name, ext);
  f.directory = directory;
  f.description = description;
  f.size = 100;
  f.date_number = durmond_date(1993, 2, 14);
  return f;
}

// A member is a file record with an empty directory plus a kind and an archive name; the kind
// sends it to the member database instead of the catalog.
DurmondFile Member(const std::string& volume, const std::string& name, const std::string& ext,
                   uint8_t kind, const std::string& archive) {
  DurmondFile f = File(volume, name, ext, "");
  f.kind = kind;
  f.archive = archive;
  return f;
}

// Nine list entries go in: three become files, four become members, OTHER is dropped without a
// message because of its archive kind, and LOST is dropped with one because its volume is unknown.
TEST_F(DurmconvTest, ConvertsDisksFilesMembersAndDescriptions) {
  ws.create();
  DurmondCatalog c;
  c.disks = {Disk("DISK1      ", 1000), Disk("DISK2", 999999999)};
  c.disks[0].disk_value = 77;
  c.disks[0].file_count = 3;
  c.disks[1].file_count = -1;
  c.files = {
      // A member of the second disk before any file of the first.
      Member("DISK2", "DEEP", "TXT", DURMOND_ARJ, "BUNDLE.ARJ"),
      File("DISK1      ", "README", "", "  \\UTIL      "),
      File("DISK2", "LETTER", "DOC", "\\DOCS", "Letter To Bob   "),
      File("DISK1      ", "foo", "zip", "\\", "   "),
      Member("DISK1      ", "INNER", "TXT", DURMOND_ZIP, "ARC1.ZIP"),
      Member("DISK1      ", "LZ", "", DURMOND_LZH, "PACK"),
      Member("DISK1      ", "AR", "", DURMOND_ARC, "OLD.ARC"),
      Member("DISK1      ", "OTHER", "", DURMOND_OTHER_ARCHIVE, "X.PAK"),
      File("NOWHERE", "LOST", "TXT", "\\"),
  };
  RunResult r = Convert(c);
  EXPECT_EQ(r.status, 0) << r.err_text;
  // An unknown volume is only reported and the run still ends with 0. No "Exit" line follows, as
  // durmconv prints none on success.
  EXPECT_EQ(r.out, (std::vector<std::string>{"NOWHERE is not cataloged"}));
  EXPECT_EQ(r.err_text, "");

  const auto disks = Disks();
  ASSERT_EQ(disks.size(), 2u);
  EXPECT_EQ(disks[0][0], "DISK1      ");
  EXPECT_EQ(disks[1][0], "DISK2");
  // The last column is 999999999 less the disk's byte count: 1000 gives 999998999, and 999999999
  // gives nine zeros.
  const Record tail[] = {{"", "99999", "999998999"}, {"", "99999", "000000000"}};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(Record(disks[i].begin() + 1, disks[i].begin() + 4), tail[i]);
    EXPECT_EQ(disks[i][5], "Durmond Conversion");
    EXPECT_EQ(disks[i][6], i == 0 ? "00001" : "00002");
    EXPECT_EQ(disks[i][7], "?");
  }
  EXPECT_EQ(volume_info(disks[0][4]), (VolumeInfo{'A', 77, 3, 1992, 31, 5}));
  // The file count of -1 comes back with all 32 bits set, and the disk value that was never
  // assigned reads as 0.
  EXPECT_EQ(volume_info(disks[1][4]), (VolumeInfo{'A', 0, 0xFFFFFFFFu, 1992, 31, 5}));

  std::map<std::string, Record> files;
  for (const Record& f : Files()) files[f[0]] = f;
  ASSERT_EQ(files.size(), 3u);
  // The volume field ending early at a zero byte is right-aligned.
  EXPECT_EQ(files["README"][1], "DISK1      \\UTIL");
  // Volumes are padded on the left to 11 characters, so DISK2 gets six blanks before the directory
  // is appended.
  EXPECT_EQ(files["LETTER"][1], "      DISK2\\DOCS");
  EXPECT_EQ(files["FOO.ZIP"][1], "DISK1      \\");
  EXPECT_EQ(attributes(files["README"][2]), (Attributes{14, 2, 1993, 0, 100}));
  // The fourth value is the file type, taken from the extension: 11 for DOC and 10 for TXT, while
  // ZIP and no extension give 0.
  EXPECT_EQ(attributes(files["LETTER"][2]), (Attributes{14, 2, 1993, 11, 100}));
  EXPECT_EQ(attributes(files["FOO.ZIP"][2]), (Attributes{14, 2, 1993, 0, 100}));
  for (const auto& [name, f] : files) EXPECT_EQ(Record(f.begin() + 3, f.end()), (Record{"", "", " "}));

  std::map<std::string, Record> descriptions;
  for (const Record& d : Descriptions()) descriptions[d[1]] = d;
  ASSERT_EQ(descriptions.size(), 3u);
  EXPECT_EQ(descriptions["README"][0], "catalog only");
  // Descriptions are stored in lower case without trailing blanks; an empty or all-blank one
  // becomes "catalog only", as for README and FOO.ZIP.
  EXPECT_EQ(descriptions["LETTER"][0], "letter to bob");
  EXPECT_EQ(descriptions["FOO.ZIP"][0], "catalog only");
  for (const auto& [name, d] : descriptions) {
    // The description record must carry the same attribute bytes as the file's catalog record.
    EXPECT_EQ(d[2], files[name][2]) << name;
    EXPECT_EQ(d[3], "\x80\x01\x80\x80") << name;
  }

  const auto members = Members();
  // Stops the test on a wrong count, since the loop below indexes the four expected rows by
  // position. Those rows must stay in name order, and the archive names in them have lost their
  // extension.
  ASSERT_EQ(members.size(), 4u);
  struct Expected {
    const char* name;
    uint32_t disk;
    const char* archive;
    const char* type;
    int file_type;
  } expected[] = {
      {"AR", 1, "OLD", "6", 0},
      {"DEEP", 2, "BUNDLE", "9", 10},
      {"INNER", 1, "ARC1", "1", 10},
      {"LZ", 1, "PACK", "4", 0},
  };
  for (size_t i = 0; i < members.size(); ++i) {
    const Record& m = members[i];
    EXPECT_EQ(m[0], expected[i].name);
    EXPECT_EQ(m[1], "");
    EXPECT_EQ(attributes(m[2]), (Attributes{14, 2, 1993, expected[i].file_type, 100})) << m[0];
    EXPECT_EQ(member_disk_number(m[3]), expected[i].disk) << m[0];
    EXPECT_EQ(m[4], expected[i].archive);
    EXPECT_EQ(m[5], expected[i].type);
  }
}

// Every file gets its own description record, even when names repeat.
TEST_F(DurmconvTest, DescriptionPerFileEvenForRepeatedNames) {
  ws.create();
  DurmondCatalog c;
  c.disks = {Disk("A")};
  c.files = {File("A", "SAME", "TXT", "\\ONE", "First"), File("A", "SAME", "TXT", "\\TWO", "Second")};
  ASSERT_EQ(Convert(c).status, 0);
  const auto descriptions = Descriptions();
  // Checked on the list itself: a map keyed by name, as in the test above, would fold the two
  // SAME.TXT records into one.
  ASSERT_EQ(descriptions.size(), 2u);
  EXPECT_EQ(descriptions[0][0], "first");
  EXPECT_EQ(descriptions[1][0], "second");
}

// Files name their disk one by one; runs of the same volume, volumes that
// alternate, a volume written in another letter case, a disk of an earlier
// conversion and a volume that is not cataloged each find the right disk (or
// none) for every file and member.
TEST_F(DurmconvTest, EveryFileFindsItsOwnDiskWhateverTheOrder) {
  ws.create();
  DurmondCatalog earlier;
  earlier.disks = {Disk("OLDDISK")};
  // This run gives OLDDISK number 1, so DISK1 and DISK2 below become 2 and 3.
  ASSERT_EQ(Convert(earlier).status, 0);

  DurmondCatalog c;
  c.disks = {Disk("DISK1"), Disk("DISK2")};
  c.files = {
      File("NOWHERE", "LOST1", "TXT", "\\"),
      File("NOWHERE", "LOST2", "TXT", "\\"),
      Member("DISK1", "M1", "TXT", DURMOND_ZIP, "A.ZIP"),
      Member("DISK1", "M2", "TXT", DURMOND_ZIP, "A.ZIP"),
      Member("DISK2", "M3", "TXT", DURMOND_ZIP, "B.ZIP"),
      Member("NOWHERE", "M4", "TXT", DURMOND_ZIP, "C.ZIP"),
      Member("DISK1", "M5", "TXT", DURMOND_ZIP, "A.ZIP"),
      Member("OLDDISK", "M6", "TXT", DURMOND_ZIP, "D.ZIP"),
      Member("disk2", "M7", "TXT", DURMOND_ZIP, "B.ZIP"),
      File("DISK2", "F1", "TXT", "\\TWO"),
      File("DISK1", "F2", "TXT", "\\ONE"),
      File("NOWHERE", "LOST3", "TXT", "\\"),
      File("DISK1", "F3", "TXT", "\\ONE"),
  };
  RunResult r = Convert(c);
  EXPECT_EQ(r.status, 0) << r.err_text;
  // One message per entry, not per volume: LOST1, LOST2, the member M4 and LOST3.
  EXPECT_EQ(r.out, (std::vector<std::string>{"NOWHERE is not cataloged", "NOWHERE is not cataloged",
                                             "NOWHERE is not cataloged", "NOWHERE is not cataloged"}));
  std::map<std::string, std::string> locations;
  for (const Record& f : Files()) locations[f[0]] = f[1];
  EXPECT_EQ(locations, (std::map<std::string, std::string>{{"F1", "      DISK2\\TWO"},
                                                           {"F2", "      DISK1\\ONE"},
                                                           {"F3", "      DISK1\\ONE"}}));
  std::map<std::string, uint32_t> disk_of;
  for (const Record& m : Members()) disk_of[m[0]] = member_disk_number(m[3]);
  // M6 finds the disk of the earlier run, M7 finds DISK2 through "disk2", and M4 has no record.
  EXPECT_EQ(disk_of, (std::map<std::string, uint32_t>{
                         {"M1", 2}, {"M2", 2}, {"M3", 3}, {"M5", 2}, {"M6", 1}, {"M7", 3}}));
}

// The cataloged disk stands between two new ones, so unchanged databases show that the whole
// summary is checked before anything is written.
TEST_F(DurmconvTest, PreCheckRefusesCatalogWithCatalogedDisk) {
  ws.create();
  DurmondCatalog first;
  first.disks = {Disk("DISK2")};
  first.files = {File("DISK2", "F", "TXT", "\\")};
  ASSERT_EQ(Convert(first).status, 0);
  // Snapshots to compare with after each refused run.
  const auto disks = Disks();
  const auto files = Files();

  DurmondCatalog c;
  c.disks = {Disk("DISK1"), Disk("DISK2"), Disk("DISK3")};
  c.files = {File("DISK1", "G", "TXT", "\\")};
  RunResult r = Convert(c);
  EXPECT_EQ(r.status, 33);
  EXPECT_EQ(r.out, (std::vector<std::string>{
                       "DISK2 is already cataloged", "",
                       "You must eliminate any duplicates in your Vorna or Durmond",
                       "databases before running this conversion."}));
  // Standard error names the disk without its blanks and the fix.
  ASSERT_EQ(r.err.size(), 1u) << r.err_text;
  EXPECT_NE(r.err[0].find("1 disk of the Durmond catalog is already in Vorna"), std::string::npos)
      << r.err[0];
  EXPECT_NE(r.err[0].find("vornadb remove-disk \"DISK2\" " + ws.drive().root()), std::string::npos)
      << r.err[0];
  EXPECT_NE(r.summary.find("nothing added"), std::string::npos) << r.summary;
  EXPECT_EQ(Disks(), disks);
  EXPECT_EQ(Files(), files);
  EXPECT_TRUE(Members().empty());
  EXPECT_EQ(Descriptions().size(), 1u);

  // The same catalog converted twice: the second run lists every disk.
  RunResult again = Convert(first);
  EXPECT_EQ(again.status, 33);
  ASSERT_FALSE(again.out.empty());
  EXPECT_EQ(again.out[0], "DISK2 is already cataloged");
  EXPECT_EQ(Disks(), disks);
  EXPECT_EQ(Files(), files);
}

// The databases are empty, so the check that ends with 33 finds nothing, and the repeat only shows
// up while disks are being added. The first DISK1 stays stored; DISK3 and the file list are never
// reached.
TEST_F(DurmconvTest, SummaryNamingADiskTwiceEndsWith12) {
  ws.create();
  DurmondCatalog c;
  c.disks = {Disk("DISK1"), Disk("DISK1"), Disk("DISK3")};
  c.files = {File("DISK1", "F", "TXT", "\\")};
  RunResult r = Convert(c);
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(r.out, (std::vector<std::string>{"DISK1 is already cataloged", "Exit 12"}));
  ASSERT_EQ(r.err.size(), 1u) << r.err_text;
  EXPECT_NE(r.err[0].find("twice"), std::string::npos) << r.err[0];
  const auto disks = Disks();
  ASSERT_EQ(disks.size(), 1u);
  EXPECT_EQ(disks[0][0], "DISK1");
  EXPECT_EQ(disks[0][6], "00001");
  EXPECT_TRUE(Files().empty());
  EXPECT_TRUE(Descriptions().empty());
}

// With both files absent the code is 22, which shows that the list is opened before the summary.
TEST_F(DurmconvTest, MissingOrUnreadableCatalogFiles) {
  ws.create();
  struct Case {
    bool list, summary;
    int code;
    const char* named;
  } cases[] = {
      {false, false, 22, "OLD.dta"},
      {false, true, 22, "OLD.dta"},
      {true, false, 23, "OLD.sum"},
  };
  for (const Case& c : cases) {
    // Clears what the previous case wrote, so that each case starts with neither file.
    remove(ws.host("OLD.dta").c_str());
    remove(ws.host("OLD.sum").c_str());
    if (c.list) {
      ASSERT_TRUE(write_host_file(ws.host("OLD.dta"), {}));
    }
    if (c.summary) {
      ASSERT_TRUE(write_host_file(ws.host("OLD.sum"), {}));
    }
    RunResult r = ws.run(VORNA_DURMCONV, {"OLD"});
    EXPECT_EQ(r.status, c.code);
    EXPECT_EQ(r.out, (std::vector<std::string>{"Exit " + std::to_string(c.code)}));
    ASSERT_EQ(r.err.size(), 1u);
    EXPECT_NE(r.err[0].find(c.named), std::string::npos) << r.err[0];
  }
  // Present but not readable as files: directories of those names.
  remove(ws.host("OLD.dta").c_str());
  remove(ws.host("OLD.sum").c_str());
  // The list must open, or the run would end with 22 before it reached the summary.
  ASSERT_TRUE(write_host_file(ws.host("OLD.dta"), {}));
  ASSERT_EQ(mkdir(ws.host("OLD.sum").c_str(), 0755), 0);
  RunResult r = ws.run(VORNA_DURMCONV, {"OLD"});
  EXPECT_EQ(r.status, 23);
  EXPECT_EQ(r.out, (std::vector<std::string>{"Exit 23"}));
  EXPECT_TRUE(Disks().empty());
}

// Lengths in a record larger than its fields are cut to the fields.
TEST_F(DurmconvTest, OversizedLengthBytes) {
  ws.create();
  DurmondCatalog c;
  c.disks = {Disk("D")};
  DurmondFile f = File("D", "F", "TXT", "\\", std::string(30, 'X'));
  // The length claims 255 characters, but the description must end after the field's 30 and not
  // run on into the bytes behind it.
  f.description_length = 255;
  DurmondFile m = Member("D", "M", "", DURMOND_ZIP, "ABCDEFGH");
  m.archive_length = 200;
  c.files = {f, m};
  ASSERT_EQ(Convert(c).status, 0);
  const auto descriptions = Descriptions();
  ASSERT_EQ(descriptions.size(), 1u);
  EXPECT_EQ(descriptions[0][0], std::string(30, 'x'));
  const auto members = Members();
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0][4], "ABCDEFGH");
}

}  // namespace
}  // namespace conv
