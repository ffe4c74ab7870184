// End to end: an empty catalog from vornadb, sample catalogs from mkcatalog,
// the three converters, then vornadb check and export. What export shows
// must be exactly what the samples held, converted by the documented rules.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/temp_drive.h"
#include "tests/tools/tools_fixture.h"

namespace {

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

// Keeps empty fields, so a field's index never shifts: "a", two tabs and "b" give "a", "" and "b".
// An empty line gives one empty field, so f[0] can always be read.
std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t p = line.find('\t', start);
    parts.push_back(line.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) return parts;
    start = p + 1;
  }
}

// Cuts or fills with spaces to exactly 11 characters, so in the location column the directory
// starts at offset 11: PICS01 gets five spaces before its directory.
std::string pad11(const std::string& volume) {
  return volume.size() >= 11 ? volume.substr(0, 11) : volume + std::string(11 - volume.size(), ' ');
}

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The match is exact and in capitals, and an empty extension is not known. stored_name and type_of
// both ask here, so an extension ends up either in the type column or in the name, never in both.
bool known_type(const std::string& ext) {
  static const std::set<std::string> kTypes = {"ZIP", "PAK", "COM", "LZH", "EXE", "ARC", "SDN",
                                               "GIF", "ARJ", "TXT", "DOC", "ZOO", "BAT", "SYS"};
  return kTypes.count(ext) != 0;
}

// Narrower than known_type: PAK and ZOO are known types, yet add drops the member lines of such
// archives.
bool member_archive(const std::string& ext) {
  return ext == "ZIP" || ext == "LZH" || ext == "ARC" || ext == "ARJ";
}

// The name a converter stores: a known extension is dropped, another one kept.
std::string stored_name(const std::string& name, const std::string& ext) {
  // The test for an empty extension keeps README from becoming "README." with a dot at its end.
  if (ext.empty() || known_type(ext)) return name;
  return name + "." + ext;
}

// The type column: empty (no value) for a name without a known type.
std::string type_of(const std::string& ext) { return known_type(ext) ? ext : ""; }
// The name as the user knows it: the stored name, with the extension the
// type took away put back.
std::string full_name_of(const std::string& base, const std::string& ext) {
  // PHOTO with ZIP is stored as PHOTO and gets .ZIP back here; TOOLS with BAS is already stored as
  // TOOLS.BAS and gets nothing more.
  return stored_name(base, ext) + (known_type(ext) ? "." + ext : "");
}

// Nine digits with leading zeros: 1000 bytes give 999998999. This holds up to 999999999 bytes;
// above that the unsigned subtraction wraps round.
std::string serial_of(uint32_t bytes) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%09u", 999999999u - bytes);
  return buf;
}

enum class Kind { kKalmetrix, kDurmond, kTelvanto };

// What export must show after converting the listed samples in order.
struct Expected {
  // Cells are text in the column order of the headers in expect_export; a change to one must be
  // made in the other.
  Rows disks, files, members, descriptions;
  // Carries on from one add to the next, since the converters number their disks in one common
  // sequence.
  uint32_t next_disk = 1;
  std::set<std::string> described;  // names with a description record

  // Call it once per sample, in the order in which the converters run, as disk numbers and
  // described names carry over. Within a listing a disk line must come before the files and
  // members of its volume: the map lookups would otherwise quietly yield 0 and point at the wrong
  // disk.
  void add(Kind kind, const std::string& listing) {
    std::map<std::string, uint32_t> number;  // volume -> disk number
    // Volume to index in disks, which also holds the rows of earlier calls, so the index is not
    // simply the disk number within this listing.
    std::map<std::string, size_t> disk_row;
    for (const std::string& line : tools::split_lines(listing)) {
      std::vector<std::string> f = split_tabs(line);
      if (f[0] == "disk") {
        // disk VOLUME BYTES VALUE DATE CATEGORY
        uint32_t n = next_disk++;
        number[f[1]] = n;
        uint32_t bytes = static_cast<uint32_t>(std::stoul(f[2]));
        // A category of -1 means none and becomes an empty cell, as it is for the other two
        // formats.
        std::string category = kind == Kind::kKalmetrix && f[5] != "-1" ? f[5] : "";
        // Telvanto rows get a fixed value and date, whatever the listing says; the file rows below
        // do the same with directory, date and size.
        std::string value = kind == Kind::kTelvanto ? "0" : f[3];
        std::string date = kind == Kind::kTelvanto ? "1992-05-31" : f[4];
        const char* source = kind == Kind::kKalmetrix ? "Kalmetrix Conversion"
                             : kind == Kind::kDurmond ? "Durmond Conversion"
                                                      : "Telvanto Conversion";
        // Taken before the push_back, when the size is still the index of the row about to be
        // added.
        disk_row[f[1]] = disks.size();
        disks.push_back({std::to_string(n), pad11(f[1]), category, f[2], "0", date, value, source,
                         serial_of(bytes)});
      } else if (f[0] == "file") {
        // file VOLUME NAME EXT DIRECTORY SIZE DATE DESCRIPTION
        Row& disk = disks[disk_row[f[1]]];
        // The count starts at "0" in the disk row and goes up by one with each file line. The
        // reference stays valid because this branch adds nothing to disks.
        disk[4] = std::to_string(std::stoul(disk[4]) + 1);
        std::string name = stored_name(f[2], f[3]);
        bool telvanto = kind == Kind::kTelvanto;
        std::string dir = telvanto ? "\\" : f[4];
        std::string date = telvanto ? "1992-05-31" : f[6];
        std::string size = telvanto ? "0" : f[5];
        files.push_back({name, full_name_of(f[2], f[3]), pad11(f[1]) + dir, dir, std::to_string(number[f[1]]), date,
                         type_of(f[3]), size});
        // Each Durmond file gives a description row, even if its name was seen before, and an
        // empty text becomes "catalog only".
        if (kind == Kind::kDurmond) {
          descriptions.push_back({name, f[7].empty() ? "catalog only" : lower(f[7]), date,
                                  type_of(f[3]), size, "00 80"});
          // Only the first described file of a name gets a row, and names taken by an earlier
          // Durmond sample count too. The empty text is tested first so that such a file does not
          // claim the name. Names are stored names: PHOTO.ZIP and PHOTO.GIF are both PHOTO here.
          described.insert(name);
        } else if (telvanto && !f[7].empty() && described.insert(name).second) {
          descriptions.push_back({name, lower(f[7]), date, type_of(f[3]), size, "00 80"});
        }
      } else if (f[0] == "member") {
        // member VOLUME ARCHIVE ARCHIVE-EXT NAME EXT SIZE DATE
        if (!member_archive(f[3])) continue;
        // The archive's name and type go into separate columns, while date, type and size are the
        // member's own.
        members.push_back({stored_name(f[4], f[5]), full_name_of(f[4], f[5]), f[2], f[3], std::to_string(number[f[1]]),
                           f[7], type_of(f[5]), f[6]});
      }
    }
  }
};

// Sorting both sides makes the comparison blind to row order but not to repeated rows: a row
// exported twice still fails.
Rows sorted(Rows rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Each test has its own temporary drive, and the tools run with its root as their directory, so
// "." names the catalog there.
class PipelineTest : public ::testing::Test {
 protected:
  TempDrive drive_{'T'};

  const std::string& dir() const { return drive_.root(); }
  tools::Run tool(const char* program, const std::vector<std::string>& args) {
    return tools::run_program(program, args, dir(), dir());
  }

  // The table as export writes it in CSV (the stored bytes, --raw), header
  // row checked and dropped.
  Rows exported(const std::string& table, const Row& header) {
    tools::Run r =
        tool(VORNA_VORNADB, {"export", ".", "--format", "csv", "--table", table, "--raw"});
    EXPECT_EQ(r.status, 0) << r.err;
    Rows rows = tools::parse_csv(r.out);
    EXPECT_FALSE(rows.empty());
    // The expectation above does not end the function, so this return keeps rows[0] and the erase
    // off an empty vector.
    if (rows.empty()) return rows;
    EXPECT_EQ(rows[0], header);
    rows.erase(rows.begin());
    return rows;
  }

  void expect_export(const Expected& e) {
    EXPECT_EQ(sorted(exported("disks", {"disk", "volume", "category", "size", "files", "date",
                                        "value", "source", "serial"})),
              sorted(e.disks));
    EXPECT_EQ(sorted(exported("files",
                              {"name", "full_name", "location", "directory", "disk", "date", "type",
                               "size"})),
              sorted(e.files));
    EXPECT_EQ(sorted(exported("members", {"name", "full_name", "archive", "archive_type", "disk",
                                          "date", "type", "size"})),
              sorted(e.members));
    EXPECT_EQ(sorted(exported("descriptions",
                              {"name", "description", "date", "type", "size", "flags"})),
              sorted(e.descriptions));
  }

  void expect_sound() {
    tools::Run check = tool(VORNA_VORNADB, {"check", "."});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    // One line for each of the four tables; any further line, such as a note, fails as well.
    EXPECT_EQ(check.lines.size(), 4u) << check.out;
    for (const std::string& line : check.lines) {
      EXPECT_NE(line.find(": sound"), std::string::npos) << line;
    }
  }
};

// Builds the expected rows from mkcatalog's own listings, not from anything the converters print,
// then compares them with the export after the first conversions and again after a rerun.
TEST_F(PipelineTest, ConvertedSamplesExportExactlyAndReRunsAddNothing) {
  tools::Run created = tool(VORNA_VORNADB, {"create-catalog", "."});
  ASSERT_EQ(created.status, 0) << created.err;

  struct Sample {
    const char* format;
    const char* base;
    const char* seed;
    Kind kind;
    const char* converter;
  };
  // The order matters: Telvanto descriptions depend on the names Durmond has already described,
  // and disk numbers follow the order of conversion.
  const Sample samples[] = {
      {"kalmetrix", "kal", "11", Kind::kKalmetrix, VORNA_KALMCONV},
      {"durmond", "dur", "12", Kind::kDurmond, VORNA_DURMCONV},
      {"telvanto", "tel", "13", Kind::kTelvanto, VORNA_TELVCONV},
  };
  Expected expected;
  for (const Sample& s : samples) {
    std::string list = std::string(s.base) + ".txt";
    tools::Run made = tool(VORNA_MKCATALOG, {s.format, s.base, "--seed", s.seed, "--disks", "3",
                                             "--files", "4", "--archives", "2", "--members", "2",
                                             "--described", "60", "--list", list});
    ASSERT_EQ(made.status, 0) << made.err;
    expected.add(s.kind, tools::slurp(dir() + "/" + list));

    tools::Run conv = tool(s.converter, {s.base});
    EXPECT_EQ(conv.status, 0) << s.converter << "\n" << conv.out << conv.err;
  }
  // Three samples of three disks each. Together with the next two checks this keeps the comparison
  // from passing on empty tables.
  ASSERT_EQ(expected.disks.size(), 9u);
  ASSERT_FALSE(expected.members.empty());
  ASSERT_FALSE(expected.descriptions.empty());

  expect_sound();
  expect_export(expected);

  // Disk 1 in JSON, with numbers as numbers.
  tools::Run json = tool(VORNA_VORNADB, {"export", ".", "--format", "json", "--raw"});
  ASSERT_EQ(json.status, 0) << json.err;
  const Row& d1 = expected.disks[0];
  // Numbers stand without quotes and a missing category is null. The volume keeps its padding to
  // 11 characters because of --raw.
  std::string disk1 = "{\"disk\": 1, \"volume\": \"" + d1[1] + "\", \"category\": " +
                      (d1[2].empty() ? "null" : d1[2]) + ", \"size\": " + d1[3] +
                      ", \"files\": " + d1[4] + ", \"date\": \"" + d1[5] + "\"";
  EXPECT_NE(json.out.find(disk1), std::string::npos) << json.out.substr(0, 400);
  for (const char* key : {"\"disks\": [", "\"files\": [", "\"members\": [", "\"descriptions\": ["}) {
    EXPECT_NE(json.out.find(key), std::string::npos) << key;
  }

  // A second run of each converter changes nothing: kalmconv stops at the
  // first known disk, durmconv refuses the catalog, telvconv skips every disk.
  const int rerun_status[] = {12, 33, 0};
  for (size_t i = 0; i < 3; ++i) {
    tools::Run conv = tool(samples[i].converter, {samples[i].base});
    EXPECT_EQ(conv.status, rerun_status[i]) << samples[i].converter << "\n" << conv.out;
  }
  // The same expected rows as before, so a rerun that added, renumbered or recounted anything
  // would fail here.
  expect_sound();
  expect_export(expected);
}

TEST_F(PipelineTest, SameSeedGivesSameCatalogAndAnotherSeedAnother) {
  struct Case {
    const char* format;
    std::vector<const char*> files;
  };
  const Case cases[] = {{"kalmetrix", {".db", "1.db"}},
                        {"durmond", {".sum", ".dta"}},
                        {"telvanto", {".QX7"}}};
  for (const Case& c : cases) {
    for (const char* base : {"a", "b", "c"}) {
      // Bases a and b share seed 7 and c gets 8, so a must equal b and differ from c.
      const char* seed = std::string(base) == "c" ? "8" : "7";
      tools::Run made = tool(VORNA_MKCATALOG, {c.format, base, "--seed", seed});
      ASSERT_EQ(made.status, 0) << c.format << made.err;
    }
    for (const char* ext : c.files) {
      std::string a = tools::slurp(dir() + "/a" + ext);
      std::string b = tools::slurp(dir() + "/b" + ext);
      std::string other = tools::slurp(dir() + "/c" + ext);
      EXPECT_EQ(a, b) << c.format << ext;
      // For the second Kalmetrix file only the equality of a and b is required; it may be empty or
      // the same under both seeds.
      if (std::string(ext) != "1.db") {
        EXPECT_FALSE(a.empty()) << c.format << ext;
        EXPECT_NE(a, other) << c.format << ext;
      }
    }
  }
}

TEST_F(PipelineTest, CreateCatalogRefusesAnExistingCatalog) {
  ASSERT_EQ(tool(VORNA_VORNADB, {"create-catalog", "."}).status, 0);
  std::string before = tools::slurp(dir() + "/VRNDISK.DB");
  tools::Run again = tool(VORNA_VORNADB, {"create-catalog", "."});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("vorna.cfg"), std::string::npos) << again.err;
  EXPECT_EQ(tools::slurp(dir() + "/VRNDISK.DB"), before);

  // One file of the eight is enough to leave the directory alone, in any
  // letter case.
  ASSERT_EQ(mkdir(drive_.host("other").c_str(), 0755), 0);
  // An empty file with a lower-case name; the message must name it as it is spelled on the disk.
  drive_.write("other/vrnmemb.idx", {});
  tools::Run partial = tool(VORNA_VORNADB, {"create-catalog", "other"});
  EXPECT_EQ(partial.status, 1);
  EXPECT_NE(partial.err.find("vrnmemb.idx"), std::string::npos) << partial.err;
  EXPECT_FALSE(drive_.exists("other/VRNDESC.DB"));
  EXPECT_FALSE(drive_.exists("other/vorna.cfg"));
}

TEST_F(PipelineTest, ExportOfADirectoryWithoutVornaCfgFails) {
  tools::Run r = tool(VORNA_VORNADB, {"export", ".", "--format", "json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("vorna.cfg"), std::string::npos) << r.err;
  // Nothing may reach standard output, not even the opening of a JSON document.
  EXPECT_TRUE(r.out.empty());
}

}  // namespace

namespace {

TEST_F(PipelineTest, DeepCatalogDirectoryIsFlaggedAndWorksThroughADrive) {
  // Drive T is the test's root, so the DOS current directory of `deep` is
  // the 71 characters below it, more than a DOS directory can hold.
  const std::string deep = std::string(40, 'a') + "/" + std::string(30, 'b');
  // Creating the catalog succeeds with a note that names the variable to set; it is check that
  // refuses the directory below.
  tools::Run made = tool(VORNA_VORNADB, {"create-catalog", deep});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_NE(made.out.find("note: "), std::string::npos) << made.out;
  EXPECT_NE(made.out.find("VORNA_DRIVE_V="), std::string::npos) << made.out;

  tools::Run refused = tool(VORNA_VORNADB, {"check", deep});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("too deep for DOS"), std::string::npos) << refused.out;
  EXPECT_NE(refused.out.find("VORNA_DRIVE_V=" + dir() + "/" + deep), std::string::npos)
      << refused.out;

  // Set in the test's own process for the program started next, and removed before the
  // expectations so that it cannot reach later runs. The arguments equal those of the refused run,
  // so only the variable makes the difference.
  setenv("VORNA_DRIVE_V", (dir() + "/" + deep).c_str(), 1);
  tools::Run mapped = tool(VORNA_VORNADB, {"check", deep});
  unsetenv("VORNA_DRIVE_V");
  EXPECT_EQ(mapped.status, 0) << mapped.out;

  // The counterpart: a short path must bring no note.
  tools::Run shallow = tool(VORNA_VORNADB, {"create-catalog", "cat"});
  ASSERT_EQ(shallow.status, 0);
  EXPECT_EQ(shallow.out.find("note: "), std::string::npos) << shallow.out;
}

}  // namespace

namespace {

// Status 2 stands for a command line that is wrong in itself, status 1 for a valid one whose
// output cannot be written.
TEST_F(PipelineTest, MkcatalogRefusesBadCommandLines) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{}, 2},
      {{"telvanto"}, 2},
      {{"zipcat", "x"}, 2},
      {{"telvanto", "x", "--disks", "-1"}, 2},
      {{"telvanto", "x", "--described", "101"}, 2},
      {{"telvanto", "x", "--prefix", "NINECHARS"}, 2},
      {{"telvanto", "x", "--seed"}, 2},
      {{"telvanto", "x", "--colour", "red"}, 2},
      {{"telvanto", "no/such/dir/x"}, 1},
  };
  for (const Case& c : cases) {
    tools::Run r = tool(VORNA_MKCATALOG, c.args);
    std::string shown;
    // The whole line labels a failure, because the first case has no argument to show.
    for (const std::string& a : c.args) shown += a + " ";
    EXPECT_EQ(r.status, c.status) << shown << r.err;
    EXPECT_FALSE(r.err.empty()) << shown;
  }
  // The cases share one drive and mostly the base x, so one look at the end covers them all.
  EXPECT_FALSE(drive_.exists("x.QX7"));
}

}  // namespace
