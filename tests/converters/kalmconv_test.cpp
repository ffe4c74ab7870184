// kalmconv end to end: Kalmetrix catalogs written by the test, converted by
// the program, read back from the Vorna databases.
#include <map>
#include <string>
#include <vector>

#include "tests/converters/conv_fixture.h"

namespace conv {
namespace {

class KalmconvTest : public ConverterTest {
 protected:
  RunResult Convert(const KalmetrixCatalog& catalog) {
    return ConvertOld(VORNA_KALMCONV, kalmetrix_write(ws.host("OLD"), catalog));
  }
  std::vector<Record> Members() { return ws.records(VORNA_MEMBER_DB, "disk index"); }
};

Record DiskRecord(const std::string& number, const std::string& volume = "OLDDISK") {
  return {volume, "", "99999", "999999999", "A\x80\x0C", "Elsewhere", number, "?"};
}

// A catalog with every kind of entry: three disks, regular files in several
// directories, members after each archive type, and a volume name that
// fills its entry without a zero byte.
KalmetrixCatalog SampleCatalog() {
  KalmetrixCatalog c;
  c.directories = {"\\", "\\UTIL", "\\GAMES\\DOOM"};
  c.categories = {"Games", "Tools"};
  const uint32_t may31 = dos_stamp(1992, 5, 31);
  const uint32_t jan2 = dos_stamp(1991, 1, 2) | 0x1234;  // the time part is ignored
  c.entries = {
      kalmetrix_disk("DISK1", 1000, 7, dos_date(1992, 5, 31), 0x12345678),
      kalmetrix_file("README", "", 0, 10, jan2),
      kalmetrix_file("GAME", "EXE", 2, 2000, may31),
      kalmetrix_file("ARC1", "ZIP", 1, 0, may31),
      kalmetrix_member("A", "TXT", 5, may31),
      kalmetrix_member("B", "DAT", 6, may31),
      kalmetrix_file("FOO", "zip", 1, 7, may31),
      kalmetrix_member("X", "TXT", 1, may31),
      kalmetrix_file("P", "PAK", 1, 8, may31),
      kalmetrix_member("IN", "TXT", 1, may31),
      kalmetrix_disk("DISK2", 0, -1, dos_date(2011, 12, 1)),
      kalmetrix_file("L", "LZH", 0, 1, may31),
      kalmetrix_member("M1", "COM", 1, may31),
      kalmetrix_file("C", "ARC", 0, 1, may31),
      kalmetrix_member("M2", "", 1, may31),
      kalmetrix_file("J", "ARJ", 0, 1, may31),
      kalmetrix_member("M3", "", 1, may31),
      kalmetrix_file("Z", "ZOO", 0, 1, may31),
      kalmetrix_member("M4", "", 1, may31),
      kalmetrix_file("S", "SDN", 0, 1, may31),
      kalmetrix_member("M5", "", 1, may31),
      kalmetrix_disk("VERYLONGNAME1", 999999999, 0, dos_date(1980, 1, 1)),
  };
  return c;
}

TEST_F(KalmconvTest, ConvertsDisksFilesAndMembers) {
  ws.create();
  RunResult r = Convert(SampleCatalog());
  EXPECT_EQ(r.status, 0) << r.err_text;
  // A category line loses only its line feed; its carriage return is printed.
  EXPECT_EQ(r.out,
            (std::vector<std::string>{"Category 0 Games\r", "Category 1 Tools\r", "Exit 0"}));
  EXPECT_EQ(r.err_text, "");

  const std::vector<Record> disks = Disks();
  ASSERT_EQ(disks.size(), 3u);
  const Record fixed_fields[] = {
      {"DISK1      ", "", "00007", "999998999", "", "Kalmetrix Conversion", "00001", "?"},
      {"DISK2      ", "", "99999", "999999999", "", "Kalmetrix Conversion", "00002", "?"},
      {"VERYLONGNAM", "", "00000", "000000000", "", "Kalmetrix Conversion", "00003", "?"},
  };
  const VolumeInfo infos[] = {{'A', 0x12345678, 5, 1992, 31, 5},
                              {'A', 0, 5, 2011, 1, 12},
                              {'A', 0, 0, 1980, 1, 1}};
  for (size_t i = 0; i < 3; ++i) {
    Record d = disks[i];
    EXPECT_EQ(volume_info(d[4]), infos[i]) << d[0];
    d[4] = "";
    EXPECT_EQ(d, fixed_fields[i]);
  }

  std::map<std::string, Record> files;
  for (const Record& f : Files()) files[f[0]] = f;
  ASSERT_EQ(files.size(), 10u);
  struct Expected {
    const char* name;
    const char* location;
    Attributes attrs;
  } expected[] = {
      {"README", "DISK1      \\", {2, 1, 1991, 0, 10}},
      {"GAME", "DISK1      \\GAMES\\DOOM", {31, 5, 1992, 5, 2000}},
      {"ARC1", "DISK1      \\UTIL", {31, 5, 1992, 1, 0}},
      {"FOO.ZIP", "DISK1      \\UTIL", {31, 5, 1992, 0, 7}},
      {"P", "DISK1      \\UTIL", {31, 5, 1992, 2, 8}},
      {"L", "DISK2      \\", {31, 5, 1992, 4, 1}},
      {"C", "DISK2      \\", {31, 5, 1992, 6, 1}},
      {"J", "DISK2      \\", {31, 5, 1992, 9, 1}},
      {"Z", "DISK2      \\", {31, 5, 1992, 12, 1}},
      {"S", "DISK2      \\", {31, 5, 1992, 7, 1}},
  };
  for (const Expected& e : expected) {
    ASSERT_EQ(files.count(e.name), 1u) << e.name;
    const Record& f = files[e.name];
    EXPECT_EQ(f[1], e.location) << e.name;
    EXPECT_EQ(attributes(f[2]), e.attrs) << e.name;
    EXPECT_EQ(Record(f.begin() + 3, f.end()), (Record{"", "", " "})) << e.name;
  }
  // A ZIP file of 31 May 1992 with size 0, byte for byte.
  EXPECT_EQ(files["ARC1"][2], "\x3F\x8A\x01\x80\x04");

  // Members after ZIP, LZH, ARC and ARJ archives only.
  const std::vector<Record> members = Members();
  ASSERT_EQ(members.size(), 5u);
  struct Member {
    const char* name;
    uint32_t disk;
    const char* archive;
    const char* type;
    Attributes attrs;
  } expected_members[] = {
      {"A", 1, "ARC1", "1", {31, 5, 1992, 10, 5}},
      {"B.DAT", 1, "ARC1", "1", {31, 5, 1992, 0, 6}},
      {"C", 2, "C", "6", {31, 5, 1992, 0, 1}},
      {"J", 2, "J", "9", {31, 5, 1992, 0, 1}},
      {"L", 2, "L", "4", {31, 5, 1992, 0, 1}},
  };
  // "disk index" orders by disk number, then archive name; the member names
  // of the second disk are M2, M3 and M1.
  const char* second_disk_names[] = {"M2", "M3", "M1"};
  for (size_t i = 0; i < members.size(); ++i) {
    const Member& e = expected_members[i];
    const Record& m = members[i];
    EXPECT_EQ(m[0], i < 2 ? e.name : second_disk_names[i - 2]);
    EXPECT_EQ(m[1], "");
    if (i >= 2) {
      EXPECT_EQ(attributes(m[2]), (Attributes{31, 5, 1992, i == 4 ? 3 : 0, 1}));
    } else {
      EXPECT_EQ(attributes(m[2]), e.attrs);
    }
    EXPECT_EQ(member_disk_number(m[3]), e.disk);
    EXPECT_EQ(m[4], e.archive);
    EXPECT_EQ(m[5], e.type);
  }
}

// The next disk number follows the highest one stored, also once the
// numbers have more than five digits and no longer sort as numbers.
TEST(KalmconvNumbering, FirstNumberFollowsTheHighest) {
  struct Case {
    std::vector<std::string> stored;
    std::string first;
  } cases[] = {
      {{}, "00001"},
      {{"00041"}, "00042"},
      {{"00041", "00007"}, "00042"},
      {{"99999", "100000"}, "100001"},
      {{"100000", "99998", "00003"}, "100001"},
      {{"1234567"}, "1234568"},
  };
  for (const Case& c : cases) {
    Workspace ws;
    ws.create();
    std::vector<Record> existing;
    for (size_t i = 0; i < c.stored.size(); ++i) {
      existing.push_back(DiskRecord(c.stored[i], "OLD" + std::to_string(i)));
    }
    ws.insert(VORNA_DISK_DB, existing);
    KalmetrixCatalog k;
    k.entries = {kalmetrix_disk("NEW1", 0, -1, 0), kalmetrix_disk("NEW2", 0, -1, 0)};
    ASSERT_TRUE(kalmetrix_write(ws.host("OLD"), k));
    RunResult r = ws.run(VORNA_KALMCONV, {"OLD"});
    EXPECT_EQ(r.status, 0) << r.err_text;
    std::map<std::string, std::string> numbers;
    for (const Record& d : ws.records(VORNA_DISK_DB, "volndx")) numbers[d[0]] = d[6];
    EXPECT_EQ(numbers["NEW1       "], c.first) << c.stored.size();
    const std::string second = std::to_string(std::stoul(c.first) + 1);
    EXPECT_EQ(numbers["NEW2       "], std::string(second.size() < 5 ? 5 - second.size() : 0, '0') + second);
    EXPECT_EQ(ws.check(), "");
  }
}

// A disk number that does not fit 32 bits, or a highest number after which
// none is left, ends the run with the disk database's code instead of
// numbering from a wrong or repeated value.
TEST(KalmconvNumbering, NumbersThatCannotContinue) {
  struct Case {
    std::string stored;
    std::vector<std::string> out;
  } cases[] = {
      {"4294967296", {"Exit 54"}},
      {"4294967295", {"Exit 54"}},
  };
  for (const Case& c : cases) {
    Workspace ws;
    ws.create();
    ws.insert(VORNA_DISK_DB, {DiskRecord(c.stored)});
    KalmetrixCatalog k;
    k.directories = {"\\"};
    k.entries = {kalmetrix_disk("NEW1", 0, -1, 0), kalmetrix_file("F", "", 0, 1, 0)};
    ASSERT_TRUE(kalmetrix_write(ws.host("OLD"), k));
    RunResult r = ws.run(VORNA_KALMCONV, {"OLD"});
    EXPECT_EQ(r.status, 54) << c.stored;
    EXPECT_EQ(r.out, c.out);
    ASSERT_EQ(r.err.size(), 1u) << r.err_text;
    EXPECT_NE(r.err[0].find("VRNDISK.DB"), std::string::npos) << r.err[0];
    EXPECT_EQ(ws.records(VORNA_DISK_DB, "disknondx").size(), 1u);
    EXPECT_TRUE(ws.records(VORNA_CATALOG_DB, "vrncatfn").empty());
    EXPECT_EQ(ws.check(), "");
  }
}

TEST_F(KalmconvTest, RerunOfOneDiskCatalogAddsNothing) {
  ws.create();
  KalmetrixCatalog c;
  c.directories = {"\\"};
  c.categories = {"Misc"};
  c.entries = {kalmetrix_disk("DISK1", 10, 1, 0), kalmetrix_file("F", "ZIP", 0, 1, 0),
               kalmetrix_member("M", "TXT", 1, 0)};
  ASSERT_EQ(Convert(c).status, 0);
  const auto disks = Disks();
  const auto files = Files();
  const auto members = Members();
  ASSERT_EQ(disks.size(), 1u);
  ASSERT_EQ(files.size(), 1u);
  ASSERT_EQ(members.size(), 1u);

  RunResult again = Convert(c);
  EXPECT_EQ(again.status, 0) << again.err_text;
  EXPECT_EQ(again.out, (std::vector<std::string>{"Category 0 Misc\r",
                                                 "DISK1       is already cataloged", "Exit 0"}));
  EXPECT_EQ(Disks(), disks);
  EXPECT_EQ(Files(), files);
  EXPECT_EQ(Members(), members);
}

// A disk already cataloged before the last one ends the run with 12 when
// the next disk entry arrives; the disks before it are added, and none of
// its own files are written again.
TEST_F(KalmconvTest, CatalogedDiskBeforeTheLastEndsWith12) {
  ws.create();
  ws.insert(VORNA_DISK_DB, {DiskRecord("00005", "DISK2      ")});
  KalmetrixCatalog c;
  c.directories = {"\\"};
  c.entries = {kalmetrix_disk("DISK1", 0, -1, 0), kalmetrix_file("ONE", "TXT", 0, 1, 0),
               kalmetrix_disk("DISK2", 0, -1, 0), kalmetrix_file("TWO", "ZIP", 0, 1, 0),
               kalmetrix_member("IN", "TXT", 1, 0),
               kalmetrix_disk("DISK3", 0, -1, 0), kalmetrix_file("THREE", "", 0, 1, 0)};
  RunResult r = Convert(c);
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(r.out, (std::vector<std::string>{"DISK2       is already cataloged", "Exit 12"}));
  ASSERT_EQ(r.err.size(), 1u) << r.err_text;
  EXPECT_NE(r.err[0].find("DISK2"), std::string::npos) << r.err[0];
  EXPECT_NE(r.err[0].find("VRNDISK.DB"), std::string::npos) << r.err[0];

  const auto disks = Disks();
  ASSERT_EQ(disks.size(), 2u);
  EXPECT_EQ(disks[0][0], "DISK2      ");
  EXPECT_EQ(disks[1][0], "DISK1      ");
  EXPECT_EQ(disks[1][6], "00006");
  const auto files = Files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0][0], "ONE");
  EXPECT_TRUE(Members().empty());

  // Converting the same catalog again adds nothing at all.
  RunResult again = Convert(c);
  EXPECT_EQ(again.status, 12);
  EXPECT_EQ(again.out, (std::vector<std::string>{"DISK1       is already cataloged", "Exit 12"}));
  EXPECT_EQ(Disks(), disks);
  EXPECT_EQ(Files(), files);
}

// Entries the catalog cannot place are not written: files and members
// before the first disk, a file whose directory index has no line (and the
// members after it), members after a disk entry before any archive.
TEST_F(KalmconvTest, EntriesWithoutDiskOrDirectoryAreNotWritten) {
  ws.create();
  KalmetrixCatalog c;
  c.directories = {"\\", "\\D"};
  c.entries = {kalmetrix_file("EARLY", "ZIP", 0, 1, 0), kalmetrix_member("EM", "", 1, 0),
               kalmetrix_disk("DISK1", 0, -1, 0),     kalmetrix_member("NOARC", "", 1, 0),
               kalmetrix_file("GOOD", "ZIP", 1, 1, 0), kalmetrix_member("GM", "", 1, 0),
               kalmetrix_file("BAD", "ZIP", 2, 1, 0),  kalmetrix_member("BM", "", 1, 0),
               kalmetrix_file("HUGE", "", 65535, 1, 0)};
  RunResult r = Convert(c);
  EXPECT_EQ(r.status, 0) << r.err_text;
  EXPECT_EQ(r.out, (std::vector<std::string>{"Exit 0"}));
  const auto files = Files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0][0], "GOOD");
  EXPECT_EQ(files[0][1], "DISK1      \\D");
  const auto members = Members();
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0][0], "GM");
  const auto disks = Disks();
  ASSERT_EQ(disks.size(), 1u);
  EXPECT_EQ(volume_info(disks[0][4]).files, 1u);
}

// A catalog that ends before the lines its header announces: only the lines
// present are used, nothing is invented.
TEST_F(KalmconvTest, FewerLinesThanAnnounced) {
  ws.create();
  struct Case {
    int32_t directories, categories;
    std::vector<std::string> dir_lines, category_lines;
    std::vector<std::string> out;
  } cases[] = {
      {3, 0, {"\\"}, {}, {"Exit 0"}},
      {1, 4, {"\\"}, {"One", "Two"}, {"Category 0 One\r", "Category 1 Two\r", "Exit 0"}},
      {60000, 60000, {}, {}, {"Exit 0"}},
  };
  for (const Case& k : cases) {
    KalmetrixCatalog c;
    c.announced_directories = k.directories;
    c.announced_categories = k.categories;
    c.directories = k.dir_lines;
    c.categories = k.category_lines;
    RunResult r = Convert(c);
    EXPECT_EQ(r.status, 0) << r.err_text;
    EXPECT_EQ(r.out, k.out);
  }
  EXPECT_TRUE(Disks().empty());
  EXPECT_TRUE(Files().empty());
}

TEST_F(KalmconvTest, MissingCatalogFiles) {
  ws.create();
  RunResult none = ws.run(VORNA_KALMCONV, {"OLD"});
  EXPECT_EQ(none.status, 11);
  EXPECT_EQ(none.out, (std::vector<std::string>{"Exit 11"}));
  ASSERT_EQ(none.err.size(), 1u);
  EXPECT_NE(none.err[0].find("catalog file"), std::string::npos) << none.err[0];
  EXPECT_NE(none.err[0].find("OLD.db"), std::string::npos) << none.err[0];

  ASSERT_TRUE(write_host_file(ws.host("OLD.db"), std::vector<uint8_t>(16, 0)));
  RunResult companion = ws.run(VORNA_KALMCONV, {"OLD"});
  EXPECT_EQ(companion.status, 12);
  EXPECT_EQ(companion.out, (std::vector<std::string>{"Exit 12"}));
  ASSERT_EQ(companion.err.size(), 1u);
  EXPECT_NE(companion.err[0].find("companion file"), std::string::npos) << companion.err[0];
  EXPECT_NE(companion.err[0].find("OLD1.db"), std::string::npos) << companion.err[0];
}

}  // namespace
}  // namespace conv
