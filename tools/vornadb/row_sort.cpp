// Sorting rows in bounded memory (see row_sort.h).
//
// A run on file is a sequence of rows, each written as one block:
//   block size (u32), cells (u32), then per cell: kind (u8), and for a text
//   its length (u32) and bytes, for a number the value (u64)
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

void append(std::string* out, const void* p, size_t n) {
  out->append(static_cast<const char*>(p), n);
}

// The row as one block, so that a run is written and read a row at a time.
void encode_row(const Row& row, std::string* out) {
  out->clear();
  const uint32_t cells = static_cast<uint32_t>(row.size());
  append(out, &cells, sizeof cells);
  for (const Value& v : row) {
    const uint8_t kind = static_cast<uint8_t>(v.kind);
    append(out, &kind, 1);
    if (v.kind == Value::kText) {
      const uint32_t length = static_cast<uint32_t>(v.text.size());
      append(out, &length, sizeof length);
      out->append(v.text);
    } else if (v.kind == Value::kNumber) {
      append(out, &v.number, sizeof v.number);
    }
  }
}

bool write_row(FILE* f, const Row& row, std::string* block) {
  encode_row(row, block);
  const uint32_t size = static_cast<uint32_t>(block->size());
  return std::fwrite(&size, 1, sizeof size, f) == sizeof size &&
         std::fwrite(block->data(), 1, block->size(), f) == block->size();
}

// Reads the next row of a run: 1, 0 at its end, -1 when the file is not what
// write_row wrote.
int read_row(FILE* f, Row* row, std::string* block) {
  uint32_t size = 0;
  const size_t got = std::fread(&size, 1, sizeof size, f);
  if (got == 0 && std::feof(f)) return 0;
  if (got != sizeof size || size < 4 || size > (1u << 24)) return -1;
  block->resize(size);
  if (std::fread(block->data(), 1, size, f) != size) return -1;
  const char* p = block->data();
  const char* end = p + size;
  auto take = [&](void* out, size_t n) {
    if (static_cast<size_t>(end - p) < n) return false;
    std::memcpy(out, p, n);
    p += n;
    return true;
  };
  uint32_t cells = 0;
  if (!take(&cells, sizeof cells) || cells > 64) return -1;
  row->resize(cells);
  for (Value& v : *row) {
    uint8_t kind = 0;
    if (!take(&kind, 1) || kind > Value::kNumber) return -1;
    v.kind = static_cast<Value::Kind>(kind);
    v.number = 0;
    v.text.clear();
    if (v.kind == Value::kText) {
      uint32_t length = 0;
      if (!take(&length, sizeof length) || static_cast<size_t>(end - p) < length) return -1;
      v.text.assign(p, length);
      p += length;
    } else if (v.kind == Value::kNumber) {
      if (!take(&v.number, sizeof v.number)) return -1;
    }
  }
  return p == end ? 1 : -1;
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
  std::string block;
  for (const Row& row : held_) {
    if (!write_row(f, row, &block)) return false;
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
  // Merge through a heap of the runs' next rows. Of two equal rows the one
  // of the earlier run goes first, so rows that compare equal come out in the
  // order they were added.
  std::vector<Row> heads(runs_.size());
  std::vector<size_t> heap;  // runs that still have a row, smallest row on top
  std::string block;
  for (size_t i = 0; i < runs_.size(); ++i) {
    std::rewind(runs_[i]);
    const int r = read_row(runs_[i], &heads[i], &block);
    if (r < 0) return false;
    if (r == 1) heap.push_back(i);
  }
  // True when run `a` must come out after run `b` (the heap's order).
  auto later = [&](size_t a, size_t b) {
    if (less_) {
      if (less_(heads[b], heads[a])) return true;
      if (less_(heads[a], heads[b])) return false;
    }
    return a > b;
  };
  std::make_heap(heap.begin(), heap.end(), later);
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later);
    const size_t run = heap.back();
    if (!take(heads[run])) return true;
    const int r = read_row(runs_[run], &heads[run], &block);
    if (r < 0) return false;
    if (r == 1) {
      std::push_heap(heap.begin(), heap.end(), later);
    } else {
      heap.pop_back();
    }
  }
  return true;
}
