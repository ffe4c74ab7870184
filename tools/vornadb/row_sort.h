// Rows of decoded values, sorted in bounded memory for vornadb export.
//
// A RowSorter takes rows one at a time and gives them back in the order of
// its comparator, stable (rows that compare equal keep the order they came
// in), however many there are: once the rows held in memory pass the sorter's
// budget they are sorted and written to an anonymous temporary file as one
// run, and the runs are merged when the rows are read back. The memory used
// is the budget plus one row per run.
#ifndef VORNA_TOOLS_VORNADB_ROW_SORT_H_
#define VORNA_TOOLS_VORNADB_ROW_SORT_H_

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tools/vornadb/value.h"

using Row = std::vector<Value>;
// Strict weak order on rows; null keeps the order the rows came in.
using RowLess = std::function<bool(const Row&, const Row&)>;

class RowSorter {
 public:
  // `memory` is the budget in bytes for the rows held in memory.
  RowSorter(RowLess less, size_t memory);
  ~RowSorter();
  RowSorter(const RowSorter&) = delete;
  RowSorter& operator=(const RowSorter&) = delete;

  // Takes a row. False when a run could not be written (the sorter is then
  // unusable).
  bool add(Row row);
  // Ends the input: the rows still in memory become the last run, kept in
  // memory only when they are few. False when a run could not be written.
  bool finish();
  // Hands the rows, in order, to `take` until it returns false or the rows
  // are used up; may be called again for another pass. False when a run
  // could not be read back. Requires: finish() was called.
  bool each(const std::function<bool(const Row&)>& take);
  // The number of rows added.
  size_t size() const { return count_; }

 private:
  bool spill();

  RowLess less_;
  size_t memory_;
  size_t held_bytes_ = 0;
  size_t count_ = 0;
  std::vector<Row> held_;
  std::vector<FILE*> runs_;
};

#endif  // VORNA_TOOLS_VORNADB_ROW_SORT_H_
