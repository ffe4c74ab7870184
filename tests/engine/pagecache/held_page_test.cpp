// A page fixed with pc_fix and released through the buffer it gave
// (pc_release with `held`) against the release that searches for it
// (pc_release without): the same answers, the same pc_error,
// the same buffers in the same LRU order with the same fix counts, pages and
// dirty flags, the same bytes on disk; for pages the hit path finds and pages
// read in, with the known file switching between two files, and for releases
// that name the wrong buffer, a stale one, none, or an address that is not a
// fixed page.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/pagecache/pagecache.h"
#include "tests/engine/pagecache/page_file_fixture.h"

namespace {

class HeldPageTest : public PageFileTest {
 protected:
  static constexpr int32_t kPages = 9;
  static constexpr int16_t kBuffers = 4;

  // One fixed page as the caller holds it.
  struct Held {
    int file;  // 0 or 1
    uint8_t* data;
    PageBuffer* buffer;
  };

  // Runs the seeded sequence of page operations on two fresh files in a fresh
  // pool, through the held forms or the plain ones, and returns its trace:
  // after every step the answer, pc_error and every buffer (its file as 0, 1
  // or -1 for none, block, fix count, dirty flag), LRU end first. The files
  // and pool are closed at the end, and the disk images appended.
  std::vector<int64_t> run(uint32_t seed, bool held_forms, const std::string& tag) {
    const std::string names[2] = {tag + "A.IDX", tag + "B.IDX"};
    make_file(names[0], kPages);
    make_file(names[1], kPages, kPageSize, 7);
    PagePool* pool = make_pool(kBuffers);
    CacheFile* files[2] = {open(names[0], pool), open(names[1], pool)};
    std::vector<int64_t> trace;
    const auto snapshot = [&](int64_t answer) {
      trace.push_back(answer);
      trace.push_back(pc_error);
      for (const BufferState& s : buffers(pool)) {
        int64_t owner = -1;
        for (int f = 0; f < 2; ++f) {
          if (s.file_serial == files[f]->serial) owner = f;
        }
        trace.push_back(owner * 1000000 + s.block * 1000 + s.fix_count * 10 + s.dirty);
      }
      trace.push_back(-7);  // end of a step
    };

    std::mt19937 rng(seed);
    std::vector<Held> held;
    std::vector<Held> released;  // pages let go, with their old buffer
    for (int step = 0; step < 400; ++step) {
      const uint32_t what = rng() % 10;
      if (what < 4 || held.empty()) {
        if (held.size() >= static_cast<size_t>(kBuffers)) continue;
        const int f = static_cast<int>(rng() % 2);
        const int32_t block = static_cast<int32_t>(rng() % kPages);
        Held h{f, nullptr, nullptr};
        bool marked = false;
        if (held_forms) {
          const PcPage p = pc_fix(files[f], block);
          h.data = p.data;
          h.buffer = p.buffer;
          marked = p.marked;
          // The buffer, when given, is the one holding the data.
          if (p.buffer != nullptr) {
            EXPECT_EQ(p.buffer->data, p.data);
            ++hits_;
          }
        } else {
          const PcPage p = pc_fix(files[f], block);
          h.data = p.data;
          marked = p.marked;
        }
        if (h.data != nullptr) {
          held.push_back(h);
          if (rng() % 3 == 0) pc_set_mark(files[f], h.data);
        }
        snapshot((h.data != nullptr ? 1 : 0) + (marked ? 2 : 0));
        continue;
      }
      // A release: mostly of a held page with its own buffer; sometimes with
      // another page's buffer, no buffer, a stale page, or the wrong file.
      const size_t at = rng() % held.size();
      Held h = held[at];
      const uint32_t how = rng() % 12;
      PageBuffer* buffer = h.buffer;
      CacheFile* file = files[h.file];
      bool drop = true;
      if (how == 0) {
        buffer = held[rng() % held.size()].buffer;
      } else if (how == 1) {
        buffer = nullptr;
      } else if (how == 2 && !released.empty()) {
        h = released[rng() % released.size()];
        buffer = h.buffer;
        file = files[h.file];
        drop = false;
      } else if (how == 3) {
        file = files[1 - h.file];
        drop = false;
      }
      const bool changed = rng() % 2 == 0;
      if (changed && drop) h.data[2 + step % 8] = static_cast<uint8_t>(step);
      int16_t r;
      if (held_forms) {
        if (buffer != nullptr && buffer == h.buffer && drop) ++own_releases_;
        r = pc_release(file, h.data, changed ? PC_CHANGED : PC_UNCHANGED, buffer);
      } else {
        r = pc_release(file, h.data, changed ? PC_CHANGED : PC_UNCHANGED);
      }
      if (drop && r == 1) {
        released.push_back(held[at]);
        held.erase(held.begin() + static_cast<std::ptrdiff_t>(at));
      }
      snapshot(r);
    }
    // A stale release may have let go of a page another entry still names:
    // the releases here answer alike in both runs, whatever they answer.
    for (const Held& h : held) trace.push_back(pc_release(files[h.file], h.data, PC_UNCHANGED));
    for (CacheFile* f : files) EXPECT_EQ(pc_close_file(f), 1);
    EXPECT_EQ(pc_destroy_pool(pool), 1);
    for (const std::string& n : names) {
      for (uint8_t byte : drive_.read(n)) trace.push_back(byte);
    }
    return trace;
  }

  int32_t hits_ = 0;          // held fixes the hit path made
  int32_t own_releases_ = 0;  // held releases with the page's own buffer
};

TEST_F(HeldPageTest, HeldFormsLeaveWhatThePlainCallsLeave) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    const std::string tag = "S" + std::to_string(seed);
    const std::vector<int64_t> plain = run(seed, false, tag + "P");
    const std::vector<int64_t> held = run(seed, true, tag + "H");
    ASSERT_EQ(held, plain) << "seed " << seed;
  }
  // Both paths were taken many times over.
  EXPECT_GT(hits_, 200);
  EXPECT_GT(own_releases_, 200);
}

}  // namespace
