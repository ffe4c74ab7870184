// Sorting rows in bounded memory (see row_sort.h).
//
// A run on file is a sequence of rows, each written as
//   cells (u32), then per cell: kind (u8), and for a text its length (u32)
//   and bytes, for a number the value (u64)
// in the host's byte order: the file lives only as long as the sorter.
#include "tools/vornadb/row_sort.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Rows held in memory below this size stay there at finish().
constexpr size_t kKeepInMemory = 256 * 1024;

size_t row_bytes(const Row& row) {
  size_t n = sizeof(Row) + row.size() * sizeof(Value);
  for (const Value& v : row) n += v.text.capacity();
  return n;
}

bool put(FILE* f, const void* p, size_t n) { return std::fwrite(p, 1, n, f) == n; }
bool get(FILE* f, void* p, size_t n) { return std::fread(p, 1, n, f) == n; }

bool write_row(FILE* f, const Row& row) {
  const uint32_t cells = static_cast<uint32_t>(row.size());
  if (!put(f, &cells, sizeof cells)) return false;
  for (const Value& v : row) {
    const uint8_t kind = static_cast<uint8_t>(v.kind);
    if (!put(f, &kind, 1)) return false;
    if (v.kind == Value::kText) {
      const uint32_t length = static_cast<uint32_t>(v.text.size());
      if (!put(f, &length, sizeof length) || !put(f, v.text.data(), v.text.size())) return false;
    } else if (v.kind == Value::kNumber) {
      if (!put(f, &v.number, sizeof v.number)) return false;
    }
  }
  return true;
}

// Reads the next row of a run: 1, 0 at its end, -1 when the file is not what
// write_row wrote.
int read_row(FILE* f, Row* row) {
  uint32_t cells = 0;
  const size_t got = std::fread(&cells, 1, sizeof cells, f);
  if (got == 0 && std::feof(f)) return 0;
  if (got != sizeof cells || cells > 64) return -1;
  row->assign(cells, Value{});
  for (Value& v : *row) {
    uint8_t kind = 0;
    if (!get(f, &kind, 1) || kind > Value::kNumber) return -1;
    v.kind = static_cast<Value::Kind>(kind);
    if (v.kind == Value::kText) {
      uint32_t length = 0;
      if (!get(f, &length, sizeof length) || length > (1u << 20)) return -1;
      v.text.resize(length);
      if (length > 0 && !get(f, v.text.data(), length)) return -1;
    } else if (v.kind == Value::kNumber) {
      if (!get(f, &v.number, sizeof v.number)) return -1;
    }
  }
  return 1;
}

}  // namespace

RowSorter::RowSorter(RowLess less, size_t memory) : less_(std::move(less)), memory_(memory) {}

RowSorter::~RowSorter() {
  for (FILE* f : runs_) std::fclose(f);
}

bool RowSorter::add(Row row) {
  held_bytes_ += row_bytes(row);
  held_.push_back(std::move(row));
  ++count_;
  return held_bytes_ < memory_ || spill();
}

bool RowSorter::finish() {
  if (runs_.empty() && held_bytes_ < kKeepInMemory) {
    if (less_) std::stable_sort(held_.begin(), held_.end(), less_);
    return true;
  }
  return held_.empty() || spill();
}

bool RowSorter::spill() {
  if (less_) std::stable_sort(held_.begin(), held_.end(), less_);
  FILE* f = std::tmpfile();
  if (f == nullptr) return false;
  runs_.push_back(f);
  for (const Row& row : held_) {
    if (!write_row(f, row)) return false;
  }
  if (std::fflush(f) != 0) return false;
  held_.clear();
  held_.shrink_to_fit();
  held_bytes_ = 0;
  return true;
}

bool RowSorter::each(const std::function<bool(const Row&)>& take) {
  if (runs_.empty()) {
    for (const Row& row : held_) {
      if (!take(row)) return true;
    }
    return true;
  }
  // Merge: the first run holding the smallest row goes first, so rows that
  // compare equal come out in the order they were added.
  struct Head {
    Row row;
    bool live = false;
  };
  std::vector<Head> heads(runs_.size());
  for (size_t i = 0; i < runs_.size(); ++i) {
    std::rewind(runs_[i]);
    const int r = read_row(runs_[i], &heads[i].row);
    if (r < 0) return false;
    heads[i].live = r == 1;
  }
  while (true) {
    size_t best = heads.size();
    for (size_t i = 0; i < heads.size(); ++i) {
      if (!heads[i].live) continue;
      if (best == heads.size() || (less_ && less_(heads[i].row, heads[best].row))) best = i;
    }
    if (best == heads.size()) return true;
    if (!take(heads[best].row)) return true;
    const int r = read_row(runs_[best], &heads[best].row);
    if (r < 0) return false;
    heads[best].live = r == 1;
  }
}
