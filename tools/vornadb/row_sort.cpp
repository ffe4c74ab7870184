// Packed rows and their sorting in bounded memory (see row_sort.h).
//
// The temporary file holds the runs one after another, each a sequence of
// frames: the key's size and the row's size (u32 each, host order), the key,
// then the packed row. Rows held in memory are kept in the same frames, so
// that rows that came in order are written as a run with one write.
//
// A row's sort key is, for each sort column in turn, a rank byte (1 text,
// 2 number, 3 null, so that null sorts last), then for a number the count of
// its significant bytes (0 to 8) and those bytes big-endian, for a text its
// bytes with each 0x00 written 0x00 0xFF and the end marked 0x00 0x00 (a
// text that is the start of another sorts first). memcmp of two keys, the
// shorter first on a tie, is the order of the columns compared one after
// another.
//
// Rows that come almost in order (the index walks names with letter case
// folded, duplicates in the order they were stored) are put in place as they
// come: a row that goes before the last rows held is moved back past them,
// at most kMostMoved places; only a row that would go further makes the held
// rows unordered, to be sorted when they are written. A run written while
// every row came in order keeps its last few rows back in memory, so that a
// row that goes just before them still lands in place.
#include "tools/vornadb/row_sort.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// Rows held in memory below this size stay there at finish().
constexpr size_t kKeepInMemory = 256 * 1024;
// Read buffer of a run read on its own, and the most a merged run gets.
constexpr size_t kSequentialBuffer = 256 * 1024;
// Read buffer of each run in a merge.
constexpr size_t kMergeBuffer = 32 * 1024;
// Bytes gathered before they are written to the temporary file.
constexpr size_t kWriteChunk = 256 * 1024;
// Places a row is moved back at most, and rows held back from a run.
constexpr size_t kMostMoved = 64;
// No packed row is larger: a record holds at most 32767 bytes.
constexpr uint32_t kLargestRow = 1u << 24;

constexpr size_t kFrameHead = 2 * sizeof(uint32_t);

struct Frame {
  const char* key;
  uint32_t key_size;
  const char* row;
  uint32_t row_size;
};

Frame frame_at(const char* frame) {
  Frame f;
  std::memcpy(&f.key_size, frame, sizeof f.key_size);
  std::memcpy(&f.row_size, frame + sizeof f.key_size, sizeof f.row_size);
  f.key = frame + kFrameHead;
  f.row = f.key + f.key_size;
  return f;
}

size_t frame_length(const char* frame) {
  const Frame f = frame_at(frame);
  return kFrameHead + f.key_size + f.row_size;
}

int compare_keys(const char* a, size_t a_size, const char* b, size_t b_size) {
  const int r = std::memcmp(a, b, std::min(a_size, b_size));
  if (r != 0) return r;
  return a_size < b_size ? -1 : a_size > b_size ? 1 : 0;
}

uint64_t key_prefix(const char* key, size_t size) {
  unsigned char b[8] = {};
  std::memcpy(b, key, std::min<size_t>(size, 8));
  uint64_t v = 0;
  for (unsigned char c : b) v = (v << 8) | c;
  return v;
}

// Reads the frames of one run, [start, end) of the file, through a buffer.
class RunReader {
 public:
  RunReader(int fd, int64_t start, int64_t end, size_t buffer)
      : fd_(fd), pos_(start), end_(end), buffer_(buffer) {}

  // The next frame: 1, 0 at the run's end, -1 when the file is not what was
  // written. The frame stays valid until the next call.
  int next(Frame* frame) {
    if (at_ == filled_ && pos_ == end_) return 0;
    if (!ensure(kFrameHead)) return -1;
    const Frame head = frame_at(buffer_.data() + at_);
    if (head.key_size > kLargestRow || head.row_size > kLargestRow ||
        !ensure(kFrameHead + head.key_size + head.row_size)) {
      return -1;
    }
    *frame = frame_at(buffer_.data() + at_);
    at_ += kFrameHead + head.key_size + head.row_size;
    return 1;
  }

 private:
  // Makes `n` bytes from `at_` on available; false when the run ends first
  // or the file cannot be read.
  bool ensure(size_t n) {
    if (filled_ - at_ >= n) return true;
    std::memmove(buffer_.data(), buffer_.data() + at_, filled_ - at_);
    filled_ -= at_;
    at_ = 0;
    if (buffer_.size() < n) buffer_.resize(n);
    while (filled_ < n) {
      const size_t room = static_cast<size_t>(
          std::min<int64_t>(static_cast<int64_t>(buffer_.size() - filled_), end_ - pos_));
      if (room == 0) return false;
      const ssize_t got = pread(fd_, buffer_.data() + filled_, room, pos_);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      filled_ += static_cast<size_t>(got);
      pos_ += got;
    }
    return true;
  }

  int fd_;
  int64_t pos_;
  int64_t end_;
  std::vector<char> buffer_;
  size_t at_ = 0;
  size_t filled_ = 0;
};

}  // namespace

std::FILE* open_temporary_file() {
  const char* dir = std::getenv("TMPDIR");
  std::string name = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/vornadbXXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) return std::tmpfile();
  unlink(name.c_str());
  std::FILE* f = fdopen(fd, "w+b");
  if (f == nullptr) close(fd);
  return f;
}

void PackedRow::add_text(const char* text, size_t size) {
  const uint32_t n = static_cast<uint32_t>(size);
  char* p = room(1 + sizeof n + size);
  p[0] = static_cast<char>(Value::kText);
  std::memcpy(p + 1, &n, sizeof n);
  std::memcpy(p + 1 + sizeof n, text, size);
}

void PackedRow::add_text(const char* text) {
  if (text == nullptr) {
    add_null();
  } else {
    add_text(text, std::strlen(text));
  }
}

void PackedRow::add_number(uint64_t number) {
  char* p = room(1 + sizeof number);
  p[0] = static_cast<char>(Value::kNumber);
  std::memcpy(p + 1, &number, sizeof number);
}

namespace {

// Reads the cell at `p` into `c`; the position after it.
const char* read_cell(const char* p, Cell* c) {
  c->kind = static_cast<Value::Kind>(*p++);
  if (c->kind == Value::kText) {
    std::memcpy(&c->size, p, sizeof c->size);
    c->text = p + sizeof c->size;
    return c->text + c->size;
  }
  if (c->kind == Value::kNumber) {
    std::memcpy(&c->number, p, sizeof c->number);
    return p + sizeof c->number;
  }
  return p;
}

}  // namespace

size_t unpack_cells(const char* row, size_t size, Cell* cells, size_t max) {
  const char* end = row + size;
  size_t n = 0;
  while (n < max && row < end) row = read_cell(row, &cells[n++]);
  return n;
}

std::vector<Value> unpack_values(const char* row, size_t size) {
  std::vector<Value> values;
  const char* end = row + size;
  while (row < end) {
    Cell c;
    row = read_cell(row, &c);
    Value& v = values.emplace_back();
    v.kind = c.kind;
    if (c.kind == Value::kText) v.text.assign(c.text, c.size);
    if (c.kind == Value::kNumber) v.number = c.number;
  }
  return values;
}

RowSorter::RowSorter(std::vector<size_t> columns, size_t memory)
    : columns_(std::move(columns)), memory_(memory) {
  for (size_t c : columns_) last_column_ = std::max(last_column_, c + 1);
}

RowSorter::~RowSorter() {
  if (file_ != nullptr) std::fclose(file_);
}

void RowSorter::append_key(const char* row, size_t size) {
  if (columns_.empty()) return;
  Cell cells[16];
  const size_t want = std::min<size_t>(last_column_, 16);
  unpack_cells(row, size, cells, want);
  // The most the key can take: every text byte a zero byte.
  size_t most = 0;
  for (size_t c : columns_) {
    most += c < want && cells[c].kind == Value::kText ? 3 + 2 * size_t{cells[c].size} : 10;
  }
  const size_t at = held_.size();
  held_.resize(at + most);
  char* w = held_.data() + at;
  for (size_t c : columns_) {
    const Cell none;
    const Cell& v = c < want ? cells[c] : none;
    if (v.kind == Value::kText) {
      *w++ = 1;
      for (uint32_t i = 0; i < v.size; ++i) {
        const char b = v.text[i];
        *w++ = b;
        if (b == '\0') *w++ = '\xFF';
      }
      *w++ = '\0';
      *w++ = '\0';
    } else if (v.kind == Value::kNumber) {
      int n = 0;
      while (n < 8 && (v.number >> (8 * n)) != 0) ++n;
      *w++ = 2;
      *w++ = static_cast<char>(n);
      for (int i = n - 1; i >= 0; --i) *w++ = static_cast<char>((v.number >> (8 * i)) & 0xFF);
    } else {
      *w++ = 3;
    }
  }
  held_.resize(static_cast<size_t>(w - held_.data()));
}

bool RowSorter::held_less(const Held& a, const Held& b) const {
  if (a.prefix != b.prefix) return a.prefix < b.prefix;
  const Frame x = frame_at(held_.data() + a.at);
  const Frame y = frame_at(held_.data() + b.at);
  return compare_keys(x.key, x.key_size, y.key, y.key_size) < 0;
}

bool RowSorter::add(const char* row, size_t size) {
  const size_t at = held_.size();
  held_.resize(at + kFrameHead);
  append_key(row, size);
  const uint32_t key_size = static_cast<uint32_t>(held_.size() - at - kFrameHead);
  const uint32_t row_size = static_cast<uint32_t>(size);
  held_.append(row, size);
  std::memcpy(&held_[at], &key_size, sizeof key_size);
  std::memcpy(&held_[at + sizeof key_size], &row_size, sizeof row_size);
  const char* key = held_.data() + at + kFrameHead;
  const Held entry{key_prefix(key, key_size), static_cast<uint32_t>(at)};
  size_t place = held_at_.size();
  if (!columns_.empty() && held_in_order_) {
    // After every held row it does not go before, so that equal rows keep
    // the order they came in.
    while (place > 0 && held_at_.size() - place < kMostMoved &&
           held_less(entry, held_at_[place - 1])) {
      --place;
    }
    if (place > 0 && held_less(entry, held_at_[place - 1])) {
      held_in_order_ = false;
      all_in_order_ = false;
      place = held_at_.size();
    } else if (place == 0 && !runs_.empty() &&
               compare_keys(key, key_size, last_key_.data(), last_key_.size()) < 0) {
      all_in_order_ = false;
    }
  }
  held_at_.insert(held_at_.begin() + static_cast<std::ptrdiff_t>(place), entry);
  ++count_;
  return held_.size() + held_at_.size() * sizeof(Held) < memory_ || spill(false);
}

bool RowSorter::write_file(const char* bytes, size_t n) {
  if (file_ == nullptr) {
    file_ = open_temporary_file();
    if (file_ == nullptr) return false;
  }
  const int fd = fileno(file_);
  while (n > 0) {
    const ssize_t put = pwrite(fd, bytes, n, file_end_);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    n -= static_cast<size_t>(put);
    file_end_ += put;
  }
  return true;
}

bool RowSorter::spill(bool last) {
  if (held_at_.empty()) return true;
  if (!held_in_order_) {
    std::stable_sort(held_at_.begin(), held_at_.end(),
                     [&](const Held& a, const Held& b) { return held_less(a, b); });
  }
  // While every row came in order, the last rows stay held (as long as they
  // are few and small), for the rows that go just before them.
  size_t keep = 0;
  if (!last && all_in_order_ && !columns_.empty()) {
    size_t bytes = 0;
    while (keep < kMostMoved && keep + 1 < held_at_.size()) {
      bytes += frame_length(held_.data() + held_at_[held_at_.size() - 1 - keep].at);
      if (bytes > memory_ / 4) break;
      ++keep;
    }
  }
  const size_t written = held_at_.size() - keep;
  Run run;
  run.start = file_end_;
  std::string chunk;
  for (size_t i = 0; i < written; ++i) {
    const char* frame = held_.data() + held_at_[i].at;
    chunk.append(frame, frame_length(frame));
    if (chunk.size() >= kWriteChunk) {
      if (!write_file(chunk.data(), chunk.size())) return false;
      chunk.clear();
    }
  }
  if (!write_file(chunk.data(), chunk.size())) return false;
  const Frame end = frame_at(held_.data() + held_at_[written - 1].at);
  last_key_.assign(end.key, end.key_size);
  run.end = file_end_;
  runs_.push_back(run);
  // The rows kept, moved to the front, in order.
  chunk.clear();
  for (size_t i = written; i < held_at_.size(); ++i) {
    const char* frame = held_.data() + held_at_[i].at;
    held_at_[i].at = static_cast<uint32_t>(chunk.size());
    chunk.append(frame, frame_length(frame));
  }
  held_.assign(chunk);
  held_at_.erase(held_at_.begin(), held_at_.begin() + static_cast<std::ptrdiff_t>(written));
  held_in_order_ = true;
  return true;
}

bool RowSorter::finish() {
  if (runs_.empty() && held_.size() < kKeepInMemory) {
    if (!held_in_order_) {
      std::stable_sort(held_at_.begin(), held_at_.end(),
                       [&](const Held& a, const Held& b) { return held_less(a, b); });
      held_in_order_ = true;
    }
    return true;
  }
  if (!spill(true)) return false;
  std::string().swap(held_);
  std::vector<Held>().swap(held_at_);
  // Rows that came in order are read run after run; otherwise the runs are
  // merged, first into longer runs until one merge can take them all.
  while (!all_in_order_ && runs_.size() > kMergeWays) {
    const size_t groups = (runs_.size() + kMergeWays - 1) / kMergeWays;
    for (size_t g = 0; g < groups; ++g) {
      if (!merge_into_file(g, std::min(kMergeWays, runs_.size() - g))) return false;
    }
  }
  return true;
}

// Merges runs_[first .. first + count) into one run at the end of the file,
// which takes their place.
bool RowSorter::merge_into_file(size_t first, size_t count) {
  const std::vector<Run> group(runs_.begin() + static_cast<std::ptrdiff_t>(first),
                               runs_.begin() + static_cast<std::ptrdiff_t>(first + count));
  Run merged;
  merged.start = file_end_;
  std::string chunk;
  bool written = true;
  const bool read = merge(group, [&](const char* frame, size_t size) {
    chunk.append(frame, size);
    if (chunk.size() >= kWriteChunk) {
      written = write_file(chunk.data(), chunk.size());
      chunk.clear();
    }
    return written;
  }, true);
  if (!read || !written || !write_file(chunk.data(), chunk.size())) return false;
  merged.end = file_end_;
  runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(first),
              runs_.begin() + static_cast<std::ptrdiff_t>(first + count));
  runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(first), merged);
  return true;
}

bool RowSorter::merge(const std::vector<Run>& runs, const RowTake& take, bool frames) const {
  const int fd = fileno(file_);
  std::vector<RunReader> readers;
  readers.reserve(runs.size());
  for (const Run& run : runs) readers.emplace_back(fd, run.start, run.end, kMergeBuffer);
  std::vector<Frame> heads(runs.size());
  std::vector<size_t> heap;  // runs that still have a row, smallest row on top
  for (size_t i = 0; i < readers.size(); ++i) {
    const int r = readers[i].next(&heads[i]);
    if (r < 0) return false;
    if (r == 1) heap.push_back(i);
  }
  // True when run `a` must come out after run `b` (the heap's order). Of two
  // equal rows the one of the earlier run goes first, so rows that compare
  // equal come out in the order they were added.
  auto later = [&](size_t a, size_t b) {
    const int r = compare_keys(heads[a].key, heads[a].key_size, heads[b].key, heads[b].key_size);
    return r != 0 ? r > 0 : a > b;
  };
  std::make_heap(heap.begin(), heap.end(), later);
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later);
    const size_t run = heap.back();
    const Frame& h = heads[run];
    const bool more = frames ? take(h.key - kFrameHead, kFrameHead + h.key_size + h.row_size)
                             : take(h.row, h.row_size);
    if (!more) return true;
    const int r = readers[run].next(&heads[run]);
    if (r < 0) return false;
    if (r == 1) {
      std::push_heap(heap.begin(), heap.end(), later);
    } else {
      heap.pop_back();
    }
  }
  return true;
}

bool RowSorter::each(const RowTake& take) {
  if (runs_.empty()) {
    for (const Held& h : held_at_) {
      const Frame f = frame_at(held_.data() + h.at);
      if (!take(f.row, f.row_size)) return true;
    }
    return true;
  }
  if (!all_in_order_) return merge(runs_, take, false);
  // In order: the runs lie one after another in the file.
  RunReader reader(fileno(file_), 0, file_end_, kSequentialBuffer);
  while (true) {
    Frame f;
    const int r = reader.next(&f);
    if (r < 0) return false;
    if (r == 0 || !take(f.row, f.row_size)) return true;
  }
}
