// vornadb stats on a catalog converted from all three foreign formats.
#include <gtest/gtest.h>

#include <string>

#include "tests/tools/sample_catalog.h"

namespace {

using StatsTest = tools::SampleCatalogTest;

// Expected figures follow from the fixture's entries: PICS01 has 5000 + 1234 + 77 = 6311 bytes,
// and the four disks sum to 21953. The two archive members (300 + 40 = 340) are counted apart, so
// SUNSET.GIF adds nothing to the GIF row.
TEST_F(StatsTest, CountsDisksFilesBytesTypesAndDates) {
  tools::Run r = vornadb({"stats"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Whole-text comparison also fixes column widths and row order: disks by bytes descending, types
  // by file count descending with ties by name, so EXE with 0 bytes precedes GIF with 6000.
  // TOOLS.BAS, README and PHOTOS.DAT make up "none": 1234 + 77 + 321 = 1632. The oldest date comes
  // from TOOLS.BAS, not from the earlier disk dates.
  EXPECT_EQ(r.out,
            "totals\n"
            "  disks         4\n"
            "  files         9\n"
            "  members       2\n"
            "  descriptions  3\n"
            "  bytes         21953\n"
            "  member_bytes  340\n"
            "  oldest        1991-12-06\n"
            "  newest        1996-04-27\n"
            "\n"
            "largest disks (4)\n"
            "  disk  volume  files  bytes\n"
            "     2  WORK02      2  15000\n"
            "     1  PICS01      3   6311\n"
            "     3  DURM01      2    642\n"
            "     4  TELV01      2      0\n"
            "\n"
            "types (6)\n"
            "  type  files  bytes\n"
            "  none      3   1632\n"
            "  TXT       2    321\n"
            "  DOC       1   9000\n"
            "  EXE       1      0\n"
            "  GIF       1   6000\n"
            "  ZIP       1   5000\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(StatsTest, JsonAndCommandLine) {
  tools::Run r = vornadb({"stats", ".", "--format", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Naming the catalog as "." must give the same figures and order as the text report run without
  // a path.
  EXPECT_EQ(r.out,
            "{\n"
            "  \"disks\": 4,\n"
            "  \"files\": 9,\n"
            "  \"members\": 2,\n"
            "  \"descriptions\": 3,\n"
            "  \"bytes\": 21953,\n"
            "  \"member_bytes\": 340,\n"
            "  \"oldest\": \"1991-12-06\",\n"
            "  \"newest\": \"1996-04-27\",\n"
            "  \"largest_disks\": [\n"
            "    {\"disk\": 2, \"volume\": \"WORK02\", \"files\": 2, \"bytes\": 15000},\n"
            "    {\"disk\": 1, \"volume\": \"PICS01\", \"files\": 3, \"bytes\": 6311},\n"
            "    {\"disk\": 3, \"volume\": \"DURM01\", \"files\": 2, \"bytes\": 642},\n"
            "    {\"disk\": 4, \"volume\": \"TELV01\", \"files\": 2, \"bytes\": 0}\n"
            "  ],\n"
            "  \"types\": [\n"
            "    {\"type\": \"none\", \"files\": 3, \"bytes\": 1632},\n"
            "    {\"type\": \"TXT\", \"files\": 2, \"bytes\": 321},\n"
            "    {\"type\": \"DOC\", \"files\": 1, \"bytes\": 9000},\n"
            "    {\"type\": \"EXE\", \"files\": 1, \"bytes\": 0},\n"
            "    {\"type\": \"GIF\", \"files\": 1, \"bytes\": 6000},\n"
            "    {\"type\": \"ZIP\", \"files\": 1, \"bytes\": 5000}\n"
            "  ]\n"
            "}\n");
  // Status 2 marks a bad command line, here an unaccepted format or a second path.
  EXPECT_EQ(vornadb({"stats", "--format", "csv"}).status, 2);
  EXPECT_EQ(vornadb({"stats", ".", "."}).status, 2);
  // A well-formed command whose catalog can't be found gives status 1 instead, and the message
  // must mention vorna.cfg.
  r = vornadb({"stats", "nowhere"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("vorna.cfg"), std::string::npos) << r.err;
}

}  // namespace
