// Rows sorted in bounded memory: whatever the budget (everything in memory,
// a run of one row each, more runs than one merge takes, anything between)
// and whether the rows come in order or not, the rows come back exactly as a
// stable sort of all of them would give, and may be read again.
#include "tools/vornadb/row_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using Row = std::vector<Value>;

// Rows of (number or null, short text with many repeats, sequence number):
// the sequence number shows whether equal rows kept their order. The texts
// include zero bytes and texts that begin others, the numbers values whose
// order differs from the order of their bytes in memory.
std::vector<Row> random_rows(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  const uint64_t numbers[] = {0, 1, 255, 256, 65536, 0x100000000ull, ~0ull, 7};
  std::vector<Row> rows;
  for (size_t i = 0; i < n; ++i) {
    Row row(3);
    if (rng() % 5 != 0) {
      row[0].kind = Value::kNumber;
      row[0].number = numbers[rng() % 8];
    }
    if (rng() % 7 != 0) {
      row[1].kind = Value::kText;
      const char letters[] = {'a', 'b', '\0', '\xFF'};
      for (size_t k = rng() % 3; k > 0; --k) row[1].text.push_back(letters[rng() % 4]);
    }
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

PackedRow packed(const Row& row) {
  PackedRow p;
  for (const Value& v : row) {
    if (v.kind == Value::kText) {
      p.add_text(v.text.data(), v.text.size());
    } else if (v.kind == Value::kNumber) {
      p.add_number(v.number);
    } else {
      p.add_null();
    }
  }
  return p;
}

std::vector<uint64_t> sequence(const std::vector<Row>& rows) {
  std::vector<uint64_t> out;
  for (const Row& r : rows) out.push_back(r[2].number);
  return out;
}

TEST(RowSorter, GivesAStableSortWhateverTheBudget) {
  const std::vector<Row> shuffled = random_rows(3000, 7);
  std::vector<Row> in_order = shuffled;
  std::stable_sort(in_order.begin(), in_order.end(), less_by_first_two);
  // Almost in order, as an index walk with letter case folded gives rows:
  // neighbours swapped, a row a few places late, now and then one far late.
  std::vector<Row> almost = in_order;
  std::mt19937 rng(3);
  for (size_t i = 0; i + 200 < almost.size(); i += 1 + rng() % 40) {
    const size_t by = rng() % 10 == 0 ? 150 : 1 + rng() % 5;
    std::rotate(almost.begin() + static_cast<std::ptrdiff_t>(i),
                almost.begin() + static_cast<std::ptrdiff_t>(i + 1),
                almost.begin() + static_cast<std::ptrdiff_t>(i + 1 + by));
  }
  const std::vector<Row>* inputs[] = {&shuffled, &in_order, &almost};
  for (const std::vector<Row>* input : inputs) {
    std::vector<Row> want = *input;
    std::stable_sort(want.begin(), want.end(), less_by_first_two);
    for (size_t memory : {size_t{1}, size_t{700}, size_t{20000}, size_t{100000000}}) {
      for (bool ordered : {true, false}) {
        SCOPED_TRACE(std::to_string(memory) + (ordered ? " sorted" : " in input order") +
                     (input == &shuffled   ? ", shuffled input"
                      : input == &in_order ? ", input in order"
                                           : ", input almost in order"));
        RowSorter sorter(ordered ? std::vector<size_t>{0, 1} : std::vector<size_t>{}, memory);
        for (const Row& r : *input) {
          const PackedRow p = packed(r);
          ASSERT_TRUE(sorter.add(p.data(), p.size()));
        }
        ASSERT_TRUE(sorter.finish());
        EXPECT_EQ(sorter.size(), input->size());
        for (int pass = 0; pass < 2; ++pass) {
          std::vector<Row> got;
          ASSERT_TRUE(sorter.each([&](const char* row, size_t size) {
            got.push_back(unpack_values(row, size));
            return true;
          }));
          EXPECT_EQ(sequence(got), sequence(ordered ? want : *input)) << "pass " << pass;
          ASSERT_EQ(got.size(), input->size());
          EXPECT_EQ(got[1234][1].text, (ordered ? want : *input)[1234][1].text);
        }
        size_t taken = 0;
        ASSERT_TRUE(sorter.each([&](const char*, size_t) { return ++taken < 10; }));
        EXPECT_EQ(taken, 10u);
      }
    }
  }
}

TEST(RowSorter, EmptyInputGivesNoRows) {
  RowSorter sorter({0, 1}, 1);
  ASSERT_TRUE(sorter.finish());
  bool any = false;
  EXPECT_TRUE(sorter.each([&](const char*, size_t) { return any = true; }));
  EXPECT_FALSE(any);
}

}  // namespace
