// Rows sorted in bounded memory: whatever the budget (everything in memory,
// a run of one row each, anything between), the rows come back exactly as a
// stable sort of all of them would give, and may be read again.
#include "tools/vornadb/row_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// Rows of (number or null, short text with many repeats, sequence number):
// the sequence number shows whether equal rows kept their order.
std::vector<Row> random_rows(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Row> rows;
  for (size_t i = 0; i < n; ++i) {
    Row row(3);
    if (rng() % 5 != 0) {
      row[0].kind = Value::kNumber;
      row[0].number = rng() % 7;
    }
    row[1].kind = Value::kText;
    row[1].text = std::string(rng() % 3, static_cast<char>('a' + rng() % 3));
    row[2].kind = Value::kNumber;
    row[2].number = i;
    rows.push_back(row);
  }
  return rows;
}

bool less_by_first_two(const Row& a, const Row& b) {
  for (size_t c = 0; c < 2; ++c) {
    const int ka = a[c].kind == Value::kNull ? 3 : a[c].kind;
    const int kb = b[c].kind == Value::kNull ? 3 : b[c].kind;
    if (ka != kb) return ka < kb;
    if (a[c].number != b[c].number) return a[c].number < b[c].number;
    if (a[c].text != b[c].text) return a[c].text < b[c].text;
  }
  return false;
}

std::vector<uint64_t> sequence(const std::vector<Row>& rows) {
  std::vector<uint64_t> out;
  for (const Row& r : rows) out.push_back(r[2].number);
  return out;
}

TEST(RowSorter, GivesAStableSortWhateverTheBudget) {
  const std::vector<Row> input = random_rows(3000, 7);
  std::vector<Row> want = input;
  std::stable_sort(want.begin(), want.end(), less_by_first_two);
  for (size_t memory : {size_t{1}, size_t{700}, size_t{20000}, size_t{100000000}}) {
    for (bool ordered : {true, false}) {
      SCOPED_TRACE(std::to_string(memory) + (ordered ? " sorted" : " in input order"));
      RowSorter sorter(ordered ? RowLess(less_by_first_two) : RowLess(), memory);
      for (const Row& r : input) ASSERT_TRUE(sorter.add(r));
      ASSERT_TRUE(sorter.finish());
      EXPECT_EQ(sorter.size(), input.size());
      for (int pass = 0; pass < 2; ++pass) {
        std::vector<Row> got;
        ASSERT_TRUE(sorter.each([&](const Row& r) {
          got.push_back(r);
          return true;
        }));
        EXPECT_EQ(sequence(got), sequence(ordered ? want : input)) << "pass " << pass;
        ASSERT_EQ(got.size(), input.size());
        EXPECT_EQ(got[1234][1].text, (ordered ? want : input)[1234][1].text);
      }
      size_t taken = 0;
      ASSERT_TRUE(sorter.each([&](const Row&) { return ++taken < 10; }));
      EXPECT_EQ(taken, 10u);
    }
  }
}

TEST(RowSorter, EmptyInputGivesNoRows) {
  RowSorter sorter(less_by_first_two, 1);
  ASSERT_TRUE(sorter.finish());
  bool any = false;
  EXPECT_TRUE(sorter.each([&](const Row&) { return any = true; }));
  EXPECT_FALSE(any);
}

}  // namespace
