// Dates that are not calendar dates are no value in every output: the one
// decoding (is_calendar_date, date_text) on a table of edge cases, and
// export, find and dump on records whose stored dates do not decode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "tests/support/attributes_field.h"
#include "tests/tools/tools_fixture.h"
#include "tools/vornadb/layouts.h"

namespace {

// Checks that a stored date which is no real calendar date comes out as no value instead of as
// malformed text. A table test first pins the two decoding functions to each other. The fixture
// then creates a catalog with the tool, fills it through the engine and closes it, and the last
// test runs the tool on that catalog once per command and output format. One valid record among
// the bad ones shows that real dates still get through.
TEST(CalendarDate, MonthsDaysAndLeapYears) {
  // The century rule is covered from both sides: 2000 is divisible by 400 and has a February 29,
  // while 2100 is divisible by 100 only and has none.
  struct Case {
    int year, month, day;
    bool date;
  } cases[] = {
      {1992, 5, 31, true},  {1980, 1, 1, true},    {2107, 12, 31, true}, {1980, 0, 0, false},
      {1980, 0, 1, false},  {1980, 1, 0, false},   {2006, 13, 12, false}, {1990, 15, 1, false},
      {1990, 4, 31, false}, {1990, 4, 30, true},   {1981, 2, 29, false}, {1984, 2, 29, true},
      {2000, 2, 29, true},  {2100, 2, 29, false},  {1990, 1, 32, false}, {0, 1, 1, false},
      {-5, 1, 1, false},    {10000, 1, 1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_calendar_date(c.year, c.month, c.day), c.date)
        << c.year << "-" << c.month << "-" << c.day;
    // The text must be empty exactly when the date is refused, so a caller can take an empty
    // string as "no date".
    EXPECT_EQ(date_text(c.year, c.month, c.day).empty(), !c.date);
  }
  EXPECT_EQ(date_text(1992, 5, 31), "1992-05-31");
}

class DateOutputTest : public tools::VornadbTest {
 protected:
  void SetUp() override {
    // This must come first, because the inserts below open databases that have to exist already.
    ASSERT_EQ(vornadb({"create-catalog", "."}).status, 0);
    insert("VRNDISK", {{"DISK1      ", "", "99999", "999999000", "\x01", "Kalmetrix Conversion",
                        "00001", "?"}});
    // Files of type 1 (ZIP) and size 7 with these dates.
    insert("VRNCAT",
           {{"GOOD", "DISK1      \\", attributes_field(1992, 5, 31, 1, 7), "", "", " "},
            {"NOMONTH", "DISK1      \\", attributes_field(1980, 0, 0, 1, 7), "", "", " "},
            {"MONTH13", "DISK1      \\", attributes_field(2006, 13, 12, 1, 7), "", "", " "},
            {"FEB29", "DISK1      \\", attributes_field(1981, 2, 29, 1, 7), "", "", " "}});
  }
};

TEST_F(DateOutputTest, NoValueInEveryFormatOfExportFindAndDump) {
  tools::Run csv = vornadb({"export", ".", "--format", "csv", "--table", "files"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  // Rows come out in name order, not in the order inserted. A missing date leaves its column
  // empty, hence the two commas before ZIP.
  EXPECT_EQ(csv.out,
            "name,full_name,location,directory,disk,date,type,size\n"
            "FEB29,FEB29.ZIP,DISK1\\,\\,1,,ZIP,7\n"
            "GOOD,GOOD.ZIP,DISK1\\,\\,1,1992-05-31,ZIP,7\n"
            "MONTH13,MONTH13.ZIP,DISK1\\,\\,1,,ZIP,7\n"
            "NOMONTH,NOMONTH.ZIP,DISK1\\,\\,1,,ZIP,7\n");
  tools::Run json = vornadb({"export", ".", "--format", "json", "--table", "files"});
  // Finding the record's name shows it was exported, so the absent date text below means
  // something.
  EXPECT_NE(json.out.find("\"name\": \"FEB29\""), std::string::npos) << json.out;
  EXPECT_EQ(json.out.find("1981-02-29"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"date\": null"), std::string::npos) << json.out;
  tools::Run table = vornadb({"export", ".", "--table", "files"});
  EXPECT_EQ(table.out.find("2006-13"), std::string::npos) << table.out;

  int rows = 0;
  tools::Run found = vornadb({"find", "*.ZIP", ".", "--in", "files", "--format", "csv"});
  ASSERT_EQ(found.status, 0) << found.err;
  for (const std::string& l : found.lines) {
    // The header line has no upper-case ZIP, so it falls through both branches uncounted.
    if (l.rfind("GOOD", 0) == 0) {
      EXPECT_NE(l.find(",1992-05-31,"), std::string::npos) << l;
    } else if (l.find("ZIP") != std::string::npos) {
      EXPECT_NE(l.find(",,ZIP,"), std::string::npos) << l;
      ++rows;
    }
  }
  // Without this count, output lacking the three undated files would pass the loop unnoticed.
  EXPECT_EQ(rows, 3) << found.out;

  tools::Run dump = vornadb({"dump", "VRNCAT"});
  ASSERT_EQ(dump.status, 0) << dump.err;
  EXPECT_NE(dump.out.find("date -, type ZIP"), std::string::npos) << dump.out;
  EXPECT_EQ(dump.out.find("1980-00-00"), std::string::npos) << dump.out;
  EXPECT_EQ(dump.out.find("2006-13-12"), std::string::npos) << dump.out;
}

}  // namespace
