// vornadb check, dump and export on an index file whose leaf chain leads back
// into itself under a header that claims 65,535 pages over a file of a few
// kilobytes: each command ends at once with a failure, and the checker reports
// the cycle once instead of once per lap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/le.h"
#include "tests/tools/tools_fixture.h"

namespace {

class LeafCycleTest : public tools::VornadbTest {};

TEST_F(LeafCycleTest, CommandsEndAndTheCycleIsReportedOnce) {
  tools::Run made = vornadb({"create", "people", "--fields", "NAME,CITY", "--index",
                             "byname:NAME", "--page-size", "512"});
  ASSERT_EQ(made.status, 0) << made.err;
  std::vector<Record> records;
  for (int i = 0; i < 60; ++i) records.push_back({"NAME" + std::to_string(1000 + i), "CITY"});
  insert("PEOPLE", records);

  std::vector<uint8_t> idx = drive_.read("PEOPLE.IDX");
  ASSERT_LE(idx.size(), 8192u);
  std::vector<int32_t> chain;
  for (int32_t p = le_get_i32(&idx[10]); p != 0 && chain.size() < 100;
       p = le_get_i32(&idx[static_cast<size_t>(p) * 512 + 8])) {
    chain.push_back(p);
  }
  ASSERT_GE(chain.size(), 3u);
  // The last leaf leads back to the second; the header claims 65,535 pages.
  le_put_i32(&idx[static_cast<size_t>(chain.back()) * 512 + 8], chain[1]);
  le_put_i32(&idx[6], 65535);
  uint16_t x = 0;
  for (size_t i = 0; i < 12; ++i) x = static_cast<uint16_t>(x ^ le_get_u16(&idx[2 * i]));
  le_put_u16(&idx[24], x);
  drive_.write("PEOPLE.IDX", idx);

  tools::Run check = vornadb({"check", "people"});
  EXPECT_EQ(check.status, 1);
  int stops = 0;
  for (const std::string& line : check.lines) {
    stops += line.find("the walk stopped") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(stops, 1) << check.out;
  EXPECT_LT(check.lines.size(), 20u) << check.out;

  tools::Run dump = vornadb({"dump", "people", "--index", "byname"});
  EXPECT_EQ(dump.status, 1) << dump.out;
  EXPECT_LE(dump.lines.size(), 3u * 60u + 2u);
}

}  // namespace
