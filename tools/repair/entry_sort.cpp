/*
 * Sorts index entries by an external merge sort. While entries are added, their key bytes collect
 * in one arena with a small slot for each, and spill writes them out as a sorted run when the
 * budget would be passed. finish then either sorts what is in memory or opens a merge over the
 * runs with a heap of run indexes, and next serves from whichever was set up. The calls must come
 * in that order: all adds, finish, then next until it gives 0. A failure is latched in failed_,
 * after which each of the three calls refuses.
 */
#include "tools/repair/entry_sort.h"

#include <algorithm>

#include "engine/db/engine.h"
#include "platform/le.h"

namespace {

constexpr size_t kMinBudget = 64 * 1024;
constexpr size_t kSlotBytes = sizeof(int16_t) + sizeof(int32_t) + sizeof(size_t);
constexpr size_t kRunBuffer = 64 * 1024;

// Equal keys fall back to the address, compared rather than subtracted so that distant values
// cannot overflow.
int compare(const uint8_t* a, int16_t la, int32_t aa, const uint8_t* b, int16_t lb, int32_t ab) {
  const int16_t r = db_key_order(a, la, b, lb);
  if (r != 0) return r;
  return aa < ab ? -1 : aa > ab ? 1 : 0;
}

}  // namespace

EntrySorter::EntrySorter(size_t budget) : budget_(std::max(budget, kMinBudget)) {}

EntrySorter::~EntrySorter() {
  for (Run& r : runs_) {
    if (r.file != nullptr) std::fclose(r.file);
  }
}

bool EntrySorter::add(const uint8_t* key, int16_t length, int32_t address) {
  if (failed_) return false;
  // The new entry is counted before it is stored. With 10-byte keys and 14-byte slots the smallest
  // budget of 65536 holds 2730 entries, and the next one spills them. The test for empty slots
  // keeps an empty run from being written.
  if (!slots_.empty() && arena_.size() + slots_.size() * kSlotBytes + length + kSlotBytes > budget_ &&
      !spill()) {
    return false;
  }
  // The slot holds an offset, not a pointer, because the arena may move as it grows; it must be
  // pushed before the key is appended, while the arena's size is still the key's start.
  slots_.push_back({arena_.size(), length, address});
  arena_.insert(arena_.end(), key, key + length);
  ++count_;
  return true;
}

void EntrySorter::sort_memory() {
  const uint8_t* base = arena_.data();
  std::sort(slots_.begin(), slots_.end(), [base](const Slot& a, const Slot& b) {
    return compare(base + a.at, a.length, a.address, base + b.at, b.length, b.address) < 0;
  });
}

// Writes the entries in memory as one sorted run.
bool EntrySorter::spill() {
  sort_memory();
  Run run;
  run.file = std::tmpfile();
  if (run.file == nullptr) {
    failed_ = true;
    return false;
  }
  // setvbuf has to come before any other operation on the stream.
  std::setvbuf(run.file, nullptr, _IOFBF, kRunBuffer);
  bool ok = true;
  for (const Slot& s : slots_) {
    uint8_t head[6];
    le_put_i16(head, s.length);
    le_put_i32(head + 2, s.address);
    ok = ok && std::fwrite(head, 1, sizeof head, run.file) == sizeof head &&
         std::fwrite(arena_.data() + s.at, 1, static_cast<size_t>(s.length), run.file) ==
             static_cast<size_t>(s.length);
  }
  // A stream opened for update needs this flush or seek between writing and reading; the seek also
  // puts advance at the first entry.
  ok = ok && std::fflush(run.file) == 0 && std::fseek(run.file, 0, SEEK_SET) == 0;
  // Kept even after a failed write, so that the destructor closes the file.
  runs_.push_back(run);
  arena_.clear();
  slots_.clear();
  if (!ok) failed_ = true;
  return ok;
}

bool EntrySorter::advance(Run* r) {
  uint8_t head[6];
  const size_t got = std::fread(head, 1, sizeof head, r->file);
  // A clean end between entries is success with done set; an entry cut short is a failure.
  if (got == 0 && std::feof(r->file)) {
    r->done = true;
    return true;
  }
  if (got != sizeof head) return false;
  const int16_t length = le_get_i16(head);
  if (length < 1) return false;
  r->address = le_get_i32(head + 2);
  r->key.resize(static_cast<size_t>(length));
  return std::fread(r->key.data(), 1, r->key.size(), r->file) == r->key.size();
}

bool EntrySorter::less(const Run& a, const Run& b) const {
  return compare(reinterpret_cast<const uint8_t*>(a.key.data()), static_cast<int16_t>(a.key.size()),
                 a.address, reinterpret_cast<const uint8_t*>(b.key.data()),
                 static_cast<int16_t>(b.key.size()), b.address) < 0;
}

bool EntrySorter::finish() {
  if (failed_) return false;
  if (runs_.empty()) {
    sort_memory();
    return true;
  }
  if (!slots_.empty() && !spill()) return false;
  // Release the memory of the last run before the merge.
  std::vector<uint8_t>().swap(arena_);
  std::vector<Slot>().swap(slots_);
  for (size_t i = 0; i < runs_.size(); ++i) {
    if (!advance(&runs_[i])) {
      failed_ = true;
      return false;
    }
    if (!runs_[i].done) heap_.push_back(i);
  }
  // The standard heap keeps the greatest element on top, so the comparison is turned round to
  // bring the least entry there.
  auto greater = [this](size_t a, size_t b) { return less(runs_[b], runs_[a]); };
  std::make_heap(heap_.begin(), heap_.end(), greater);
  merging_ = true;
  return true;
}

int16_t EntrySorter::next(BtBuildEntry* e) {
  if (failed_) return -1;
  if (!merging_) {
    if (served_ == slots_.size()) return 0;
    const Slot& s = slots_[served_++];
    *e = {arena_.data() + s.at, s.length, s.address};
    return 1;
  }
  auto greater = [this](size_t a, size_t b) { return less(runs_[b], runs_[a]); };
  // The run served last moves on to its next entry first.
  if (served_ != SIZE_MAX && served_ > 0) {
    Run& last = runs_[served_ - 1];
    if (!advance(&last)) {
      failed_ = true;
      return -1;
    }
    if (!last.done) {
      heap_.push_back(served_ - 1);
      std::push_heap(heap_.begin(), heap_.end(), greater);
    }
    served_ = 0;
  }
  if (heap_.empty()) return 0;
  std::pop_heap(heap_.begin(), heap_.end(), greater);
  const size_t top = heap_.back();
  heap_.pop_back();
  Run& r = runs_[top];
  *e = {reinterpret_cast<const uint8_t*>(r.key.data()), static_cast<int16_t>(r.key.size()),
        r.address};
  served_ = top + 1;
  return 1;
}
