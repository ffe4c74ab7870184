// vornadb export on hand-made records: how texts with commas, quotes and
// bytes beyond ASCII come out in CSV and JSON, how files are tied to their
// disks, and what an undecodable field becomes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/db/engine.h"
#include "tests/support/temp_drive.h"
#include "tests/tools/tools_fixture.h"

namespace {

class ExportTest : public tools::VornadbTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(vornadb({"create-catalog", "."}).status, 0);
    const std::string zip_1992 = "\x3F\x8A\x01\x80\x04";  // ZIP, 31 May 1992, size 0
    const std::string vi = "\x41\x80\x04\x05\x80\x03\xC8\x07\x1F\x05";  // A, 0, 5 files, 31.5.1992
    insert("VRNDISK", {{"DISK1      ", "", "00007", "999999000", vi, "Kalmetrix Conversion",
                        "00001", "?"},
                       {"DISK2", "", "99999", "999999999", "\x01", "Durmond Conversion", "00002",
                        "?"}});
    insert("VRNCAT", {
                         // Left-aligned volume (Kalmetrix, Telvanto).
                         {"GAMES", "DISK1      \\UTIL", zip_1992, "", "", " "},
                         // Right-aligned volume (Durmond with a short volume field).
                         {"A,\"B\"", "      DISK2\\", zip_1992, "", "", " "},
                         // A volume no disk has, and attributes that do not decode.
                         {"LOST", "NOWHERE    \\", "\x01\x02", "", "", " "},
                     });
    insert("VRNDESC", {{"caf\x82 au lait", "GAMES", zip_1992, "\x80\x01\x80\x80"}});
  }
};

TEST_F(ExportTest, CsvQuotesTrimsNamesAndTiesFilesToTheirDisks) {
  // Padding blanks of volumes go unless --raw asks for the stored bytes.
  struct Case {
    const char* table;
    bool raw;
    const char* out;
  };
  const Case cases[] = {
      {"files", false,
       "name,full_name,location,directory,disk,date,type,size\n"
       "GAMES,GAMES.ZIP,DISK1\\UTIL,\\UTIL,1,1992-05-31,ZIP,0\n"
       "\"A,\"\"B\"\"\",\"A,\"\"B\"\".ZIP\",DISK2\\,\\,2,1992-05-31,ZIP,0\n"
       "LOST,LOST,NOWHERE\\,\\,,,,\n"},
      {"files", true,
       "name,full_name,location,directory,disk,date,type,size\n"
       "GAMES,GAMES.ZIP,DISK1      \\UTIL,\\UTIL,1,1992-05-31,ZIP,0\n"
       "\"A,\"\"B\"\"\",\"A,\"\"B\"\".ZIP\",\"      DISK2\\\",\\,2,1992-05-31,ZIP,0\n"
       "LOST,LOST,NOWHERE    \\,\\,,,,\n"},
      {"disks", false,
       "disk,volume,category,size,files,date,value,source,serial\n"
       "1,DISK1,7,999,5,1992-05-31,0,Kalmetrix Conversion,999999000\n"
       "2,DISK2,,0,,,,Durmond Conversion,999999999\n"},
      {"disks", true,
       "disk,volume,category,size,files,date,value,source,serial\n"
       "1,\"DISK1      \",7,999,5,1992-05-31,0,Kalmetrix Conversion,999999000\n"
       "2,DISK2,,0,,,,Durmond Conversion,999999999\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"export", ".", "--format", "csv", "--table", c.table};
    if (c.raw) args.push_back("--raw");
    tools::Run r = vornadb(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << tools::joined(args);
  }
}

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates).
bool valid_utf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 9;
    if (n == 9 || i + n >= s.size()) return false;
    uint32_t cp = n == 0 ? c : c & (0x3F >> n);
    for (size_t k = 1; k <= n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
    i += n + 1;
  }
  return true;
}

TEST_F(ExportTest, EncodingsOfBytesBeyondAscii) {
  // The description holds 0x82, which DOS showed as e with an acute accent.
  struct Case {
    std::vector<std::string> encoding;  // the option, none for the default
    std::string cafe;                   // "caf\x82" as written
    bool utf8;
  };
  const Case cases[] = {
      {{}, "caf\xC3\xA9", true},
      {{"--encoding", "cp437"}, "caf\xC3\xA9", true},
      {{"--encoding", "CP437"}, "caf\xC3\xA9", true},
      {{"--encoding", "latin1"}, "caf\xC2\x82", true},
      {{"--encoding", "raw"}, "caf\x82", false},
  };
  for (const Case& c : cases) {
    for (const char* format : {"json", "csv"}) {
      std::vector<std::string> args = {"export", ".", "--format", format};
      args.insert(args.end(), c.encoding.begin(), c.encoding.end());
      tools::Run r = vornadb(args);
      ASSERT_EQ(r.status, 0) << tools::joined(args) << r.err;
      EXPECT_NE(r.out.find(c.cafe + " au lait"), std::string::npos) << tools::joined(args);
      EXPECT_EQ(valid_utf8(r.out), c.utf8) << tools::joined(args);
    }
  }
  tools::Run table = vornadb({"export", ".", "--table", "descriptions"});
  EXPECT_NE(table.out.find("caf\xC3\xA9 au lait"), std::string::npos) << table.out;
  tools::Run raw_table = vornadb({"export", ".", "--table", "descriptions", "--encoding", "raw"});
  EXPECT_NE(raw_table.out.find("caf\\x82 au lait"), std::string::npos) << raw_table.out;
  EXPECT_EQ(vornadb({"export", ".", "--encoding", "utf8"}).status, 2);

  // Every byte beyond ASCII gives a valid character of its own under cp437.
  insert("VRNDESC", {{std::string("\x80\xB0\xDB\xE1\xFF"), "ALL", "\x01", "\x80\x01\x80\x80"}});
  tools::Run all = vornadb({"export", ".", "--format", "csv", "--table", "descriptions"});
  EXPECT_TRUE(valid_utf8(all.out));
  // C7, light shade, full block, sharp s, no-break space.
  EXPECT_NE(all.out.find("\xC3\x87\xE2\x96\x91\xE2\x96\x88\xC3\x9F\xC2\xA0"), std::string::npos)
      << all.out;
}

TEST_F(ExportTest, JsonEscapesAndTiesFilesToTheirDisks) {
  tools::Run files = vornadb({"export", ".", "--format", "json", "--table", "files"});
  ASSERT_EQ(files.status, 0) << files.err;
  EXPECT_NE(files.out.find("{\"name\": \"A,\\\"B\\\"\", \"full_name\": \"A,\\\"B\\\".ZIP\", "
                           "\"location\": \"DISK2\\\\\""),
            std::string::npos)
      << files.out;
  EXPECT_NE(files.out.find("\"disk\": null, \"date\": null, \"type\": null, \"size\": null"),
            std::string::npos)
      << files.out;
  EXPECT_EQ(files.out.find("\"members\""), std::string::npos) << "only the table asked for";
}

TEST_F(ExportTest, AllTablesToAFileAndLimits) {
  tools::Run r = vornadb({"export", ".", "--format", "csv", "--limit", "1", "--output", "out.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.empty());
  std::vector<std::string> lines = tools::split_lines(tools::slurp(drive_.host("out.csv")));
  std::vector<std::string> headings;
  for (const std::string& l : lines) {
    if (l.rfind("# ", 0) == 0) headings.push_back(l);
  }
  EXPECT_EQ(headings, (std::vector<std::string>{"# disks", "# files", "# members",
                                                "# descriptions"}));
  // Heading, header row and one row per table (members has none), each
  // table followed by an empty line.
  EXPECT_EQ(lines.size(), 3u + 3u + 2u + 3u + 4u) << tools::joined(lines);
}

TEST_F(ExportTest, FullNamesPutBackTheExtensionTheTypeStandsFor) {
  const std::string none_1992 = "\x1F\x8A\x01\x80\x04";  // type none, 31 May 1992
  const std::string zip_1992 = "\x3F\x8A\x01\x80\x04";
  const std::string disk1 = "\x01\x80\x03";
  // name, (unused), attributes, disk number, archive, archive type
  insert("VRNMEMB", {{"PHOTO", "", zip_1992, disk1, "PICS.ZIP   ", "1"},
                     {"TOOLS.BAS", "", none_1992, disk1, "PICS.ZIP", "1"},
                     {"PHOTO   ", "", none_1992, disk1, "PICS.ZIP", "1"}});
  tools::Run r = vornadb({"export", ".", "--format", "csv", "--table", "members"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "name,full_name,archive,archive_type,disk,date,type,size\n"
            "PHOTO,PHOTO,PICS.ZIP,ZIP,1,1992-05-31,,0\n"
            "PHOTO,PHOTO.ZIP,PICS.ZIP,ZIP,1,1992-05-31,ZIP,0\n"
            "TOOLS.BAS,TOOLS.BAS,PICS.ZIP,ZIP,1,1992-05-31,,0\n");
  // --raw keeps the stored names; the full name is always without padding.
  tools::Run raw = vornadb({"export", ".", "--format", "csv", "--table", "members", "--raw"});
  EXPECT_NE(raw.out.find("\"PHOTO   \",PHOTO,PICS.ZIP,"), std::string::npos) << raw.out;
  EXPECT_NE(raw.out.find("PHOTO,PHOTO.ZIP,\"PICS.ZIP   \","), std::string::npos) << raw.out;
}

TEST_F(ExportTest, NoValueLooksTheSameInEveryColumnOfAFormat) {
  // DISK2 has no category (99999); LOST has no disk and undecodable
  // attributes; the member TOOLS.BAS has no type.
  insert("VRNMEMB",
         {{"TOOLS.BAS", "", "\x1F\x8A\x01\x80\x04", "\x01\x80\x03", "PICS.ZIP", "1"}});
  struct Case {
    const char* table;
    const char* format;
    const char* line;  // the line of the row, whole
  };
  const Case cases[] = {
      {"disks", "csv", "2,DISK2,,0,,,,Durmond Conversion,999999999"},
      {"disks", "json",
       "    {\"disk\": 2, \"volume\": \"DISK2\", \"category\": null, \"size\": 0, \"files\": null, "
       "\"date\": null, \"value\": null, \"source\": \"Durmond Conversion\", \"serial\": "
       "\"999999999\"}"},
      {"disks", "table",
       "     2  DISK2          -     0      -  -               -  Durmond Conversion    999999999"},
      {"files", "table",
       "  LOST   LOST       NOWHERE\\    \\             -  -           -        -"},
      {"members", "csv", "TOOLS.BAS,TOOLS.BAS,PICS.ZIP,ZIP,1,1992-05-31,,0"},
      {"members", "json",
       "    {\"name\": \"TOOLS.BAS\", \"full_name\": \"TOOLS.BAS\", \"archive\": \"PICS.ZIP\", "
       "\"archive_type\": \"ZIP\", \"disk\": 1, \"date\": \"1992-05-31\", \"type\": null, "
       "\"size\": 0}"},
  };
  for (const Case& c : cases) {
    tools::Run r = vornadb({"export", ".", "--format", c.format, "--table", c.table});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = tools::split_lines(r.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end())
        << c.table << " " << c.format << "\n" << r.out;
  }
}

TEST_F(ExportTest, FormatHasADefaultAndIgnoresLetterCase) {
  const std::string table = vornadb({"export", ".", "--format", "table"}).out;
  const std::string csv = vornadb({"export", ".", "--format", "csv"}).out;
  const std::string json = vornadb({"export", ".", "--format", "json"}).out;
  ASSERT_NE(table, csv);
  struct Case {
    std::vector<std::string> args;
    int status;
    const std::string* out;  // null for a usage error
  };
  const Case cases[] = {
      {{"export", "."}, 0, &table},
      {{"export", ".", "--format", "CSV"}, 0, &csv},
      {{"export", ".", "--format", "Json"}, 0, &json},
      {{"export", ".", "--format=TaBlE"}, 0, &table},
      {{"export", ".", "--format", "xml"}, 2, nullptr},
      {{"export", ".", "--format", ""}, 2, nullptr},
      {{"stats", ".", "--format", "JSON"}, 0, nullptr},
      {{"stats", ".", "--format", "csv"}, 2, nullptr},
      {{"find", "*", ".", "--format", "Csv"}, 0, nullptr},
  };
  for (const Case& c : cases) {
    tools::Run r = vornadb(c.args);
    EXPECT_EQ(r.status, c.status) << tools::joined(c.args) << "\n" << r.err;
    if (c.out != nullptr) {
      EXPECT_EQ(r.out, *c.out) << tools::joined(c.args);
    }
  }
}

// More files than the export holds in memory, walked by the index almost in
// the order they are written (the index folds letter case and keeps equal
// names in the order they were stored) or with the disks in reverse: the
// files table comes out in disk, location, name and full-name order all the
// same, every row once.
class ExportOrderTest : public tools::VornadbTest {
 protected:
  // `reversed`: disk numbers run against the order of the volume names and
  // names come in both letter cases.
  void files_come_in_disk_order(bool reversed) {
    const std::string zip = "\x3F\x8A\x01\x80\x04";     // ZIP, 31 May 1992, size 0
    const std::string pak = "\x5F\x8A\x01\x80\x04";     // PAK, 31 May 1992, size 0
    constexpr int kDisks = 30;
    constexpr int kNames = 100;
    ASSERT_EQ(vornadb({"create-catalog", "."}).status, 0);
    std::vector<Record> disks, files;
    std::vector<std::vector<std::string>> want;
    for (int d = 0; d < kDisks; ++d) {
      char volume[8], number[8], name[8];
      std::snprintf(volume, sizeof volume, "V%03d", d);
      const int disk = reversed ? kDisks - d : d + 1;
      std::snprintf(number, sizeof number, "%05d", disk);
      disks.push_back({volume, "", "99999", "999999999", "\x01", "Test", number, "?"});
      const std::string location = std::string(volume) + std::string(7, ' ') + "\\DIR";
      for (int n = 0; n < kNames; ++n) {
        // Stored in this order, which is not the export's; the index sees
        // f/F and the two G as equal.
        const struct {
          char letter;
          const std::string* attributes;
          std::string extension;
        } kinds[] = {{reversed ? 'f' : 'E', &zip, ".ZIP"},
                     {'F', &zip, ".ZIP"},
                     {'G', &zip, ".ZIP"},
                     {'G', &pak, ".PAK"}};
        for (const auto& k : kinds) {
          std::snprintf(name, sizeof name, "%c%03d", k.letter, n);
          files.push_back({name, location, *k.attributes, "", "", " "});
          want.push_back({std::to_string(disk), std::string(volume) + "\\DIR", name,
                          name + k.extension});
        }
      }
    }
    insert("VRNDISK", disks);
    insert("VRNCAT", files);
    std::sort(want.begin(), want.end(), [](const auto& a, const auto& b) {
      if (a[0].size() != b[0].size()) return a[0].size() < b[0].size();
      return a < b;
    });
    tools::Run r = vornadb({"export", ".", "--format", "csv", "--table", "files"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::vector<std::string>> rows = tools::parse_csv(r.out);
    ASSERT_EQ(rows.size(), want.size() + 1);
    for (size_t i = 0; i < want.size(); ++i) {
      const std::vector<std::string>& got = rows[i + 1];
      ASSERT_EQ(got.size(), 8u);
      ASSERT_EQ((std::vector<std::string>{got[4], got[2], got[0], got[1]}), want[i])
          << "row " << i;
    }
  }
};

TEST_F(ExportOrderTest, FilesWalkedAlmostInOrderComeInDiskOrder) {
  files_come_in_disk_order(false);
}

TEST_F(ExportOrderTest, FilesOfDisksNumberedAgainstTheirVolumesComeInDiskOrder) {
  files_come_in_disk_order(true);
}

}  // namespace
