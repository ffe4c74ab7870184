// The bottom-up builder: what it builds passes the tree checker, holds
// exactly its entries, shares key bytes only between identical keys, keeps
// internal nodes at two children or more, and is an ordinary tree that
// insertion and deletion go on changing soundly.
#include "engine/btree/build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/btree/btree_internal.h"
#include "platform/dosfs.h"
#include "tests/support/btree_builder.h"

namespace {

// Borrows the string's bytes, so the string must outlive the entry built from the pointer.
const uint8_t* u8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Callback for bt_check_tree. The context must be a vector of strings; each message is copied into
// it, so the text can still be read after the check returns.
void collect(void* context, const char* message) {
  static_cast<std::vector<std::string>*>(context)->push_back(message);
}

// Holds the key bytes that a BtBuildEntry only points to.
struct Owned {
  std::string key;
  int32_t address;
};

// Sorts into tree order under h's comparator and drops repeated entries.
void sort_entries(BTreeHandle* h, std::vector<Owned>* v) {
  // Asks the tree's own entry comparison, address included, because bt_build refuses input that is
  // not in that order.
  auto less = [h](const Owned& a, const Owned& b) {
    return bt_compare_entries(h, reinterpret_cast<const uint8_t*>(a.key.data()),
                              static_cast<int16_t>(a.key.size()), a.address,
                              reinterpret_cast<const uint8_t*>(b.key.data()),
                              static_cast<int16_t>(b.key.size()), b.address) < 0;
  };
  std::sort(v->begin(), v->end(), less);
  // Two entries count as repeats when neither orders before the other, so the comparator decides
  // and not a byte comparison. The sort must come first, since unique only sees neighbours. A
  // repeat left in would make the build fail with BT_E_BUILD_ORDER.
  v->erase(std::unique(v->begin(), v->end(),
                       [&](const Owned& a, const Owned& b) { return !less(a, b) && !less(b, a); }),
           v->end());
}

// The result points into the strings of v. Keep v alive and unchanged while the entries are in
// use: moving or reordering its strings can leave the pointers dangling or naming other keys.
std::vector<BtBuildEntry> views(const std::vector<Owned>& v) {
  std::vector<BtBuildEntry> out;
  for (const Owned& o : v) {
    out.push_back({reinterpret_cast<const uint8_t*>(o.key.data()),
                   static_cast<int16_t>(o.key.size()), o.address});
  }
  return out;
}

// Random keys over a small alphabet with both letter cases, so that runs of
// identical keys, keys equal only when folded, and prefixes all occur.
std::vector<Owned> random_entries(std::mt19937* rng, int count, int max_len) {
  const char alphabet[] = "aAbB_z";
  // Lengths start at 1 because the builder refuses an empty key.
  std::uniform_int_distribution<int> len(1, max_len);
  // Indexes 0 to 5 cover the six letters and leave out the terminating zero of the array.
  std::uniform_int_distribution<int> pick(0, 5);
  std::uniform_int_distribution<int> address(-5, 400000);
  std::vector<Owned> out;
  for (int i = 0; i < count; ++i) {
    std::string k;
    const int n = len(*rng);
    for (int j = 0; j < n; ++j) k.push_back(alphabet[pick(*rng)]);
    out.push_back({k, address(*rng)});
  }
  return out;
}

// random_entries in tree order under h's comparator, each entry once.
std::vector<Owned> sorted_random(BTreeHandle* h, std::mt19937* rng, int count, int max_len) {
  // May return fewer than count entries, since repeats are dropped; callers take the size from the
  // result.
  std::vector<Owned> v = random_entries(rng, count, max_len);
  sort_entries(h, &v);
  return v;
}

class Build : public IndexFileTest {
 protected:
  // The page size is one setting for the whole engine, not per handle. Going from 128 to 256
  // therefore shuts the engine down and sets it up again before the new file is opened. The tests
  // close their handle before asking for another, so no open tree crosses that shutdown. Returns
  // null when the setup fails.
  BTreeHandle* fresh(int16_t page_size, const std::string& name) {
    if (bt_page_size() != 0 && bt_page_size() != page_size) bt_shutdown();
    if (bt_page_size() == 0 && bt_setup(8, page_size) != 1) return nullptr;
    return bt_test_open_new(dos(name), page_size);
  }
  // Clears the lines first, so that lines() shows the messages of the latest check alone. The
  // tests take 0 to mean a sound tree.
  int32_t check(BTreeHandle* h) {
    lines_.clear();
    return bt_check_tree(h, collect, &lines_);
  }
  std::string lines() const {
    std::string s;
    for (const std::string& l : lines_) s += l + "\n";
    return s;
  }
  std::vector<std::string> lines_;
};

// Walks every node of the built tree by page number (leaves 1..L, then the
// internal levels) and tests the node-level promises.
void expect_node_promises(BTreeHandle* h) {
  TreeDescriptor* t = h->tree;
  // Pages count from 1, so an empty tree with a page count of 0 skips the loop. A failed ASSERT
  // below leaves only this helper; the calling test goes on.
  for (int32_t p = 1; p <= t->page_count; ++p) {
    std::vector<uint8_t> page = bt_test_read_page(h, p);
    ASSERT_EQ(page.size(), static_cast<size_t>(t->page_size));
    const uint8_t* n = page.data();
    const int16_t count = node_count(n);
    // The count is of keys, and an internal node has one child more than keys: a count of 1 means
    // two children. The root is left out of this test.
    if (!node_is_leaf(n) && p != t->root) {
      // A non-root internal node has two children or more.
      EXPECT_GE(count, 1) << "page " << p;
    }
    // Starts at 1 because each slot is compared with the one before it.
    for (int16_t i = 1; i < count; ++i) {
      // Compares length and bytes, not tree order: "a" and "A" are different here even where a
      // comparator folds case.
      const bool identical =
          slot_key_length(n, i) == slot_key_length(n, i - 1) &&
          std::memcmp(slot_key(n, i), slot_key(n, i - 1),
                      static_cast<size_t>(slot_key_length(n, i))) == 0;
      // Tests both directions: identical neighbours must share their bytes, and differing ones
      // must not.
      EXPECT_EQ(slots_share_bytes(n, i - 1, i), identical) << "page " << p << " slot " << i;
    }
  }
}

TEST_F(Build, RandomEntriesMakeASoundTreeHoldingExactlyThem) {
  struct Case {
    int16_t page_size;
    int count;
    int max_len;
  } cases[] = {
      {128, 0, 4},   {128, 1, 4},     {128, 2, 100},  {128, 7, 100},
      {128, 500, 6}, {256, 3000, 12}, {512, 20000, 30}, {2048, 30000, 8},
  };
  std::mt19937 rng(7);
  int file = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "page " << c.page_size << " count " << c.count);
    BTreeHandle* h = fresh(c.page_size, "B" + std::to_string(file++) + ".IDX");
    ASSERT_NE(h, nullptr);
    std::vector<Owned> want = sorted_random(h, &rng, c.count, c.max_len);
    std::vector<BtBuildEntry> in = views(want);
    // The count comes from the entries left after repeats were dropped, not from c.count. The
    // first case passes 0 and must still succeed.
    ASSERT_EQ(bt_build(h, in.data(), static_cast<int32_t>(in.size())), 1) << bt_error;
    EXPECT_EQ(check(h), 0) << lines();
    expect_node_promises(h);
    const std::vector<BuildEntry> got = bt_test_scan(h);
    // Must stop the test on a mismatch, or the loop below could index past the end of got.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(got[i].key, want[i].key) << i;
      ASSERT_EQ(got[i].address, want[i].address) << i;
    }
    ASSERT_EQ(bt_close(h), 1);
  }
}

TEST_F(Build, KeysOfNearlyAPageStillGiveASoundTree) {
  // Each key fills an internal node alone: three children cannot be split
  // two and two, and the builder must not produce a broken level.
  for (int count : {2, 3, 4, 5, 9}) {
    SCOPED_TRACE(count);
    BTreeHandle* h = fresh(128, "L" + std::to_string(count) + ".IDX");
    ASSERT_NE(h, nullptr);
    std::vector<Owned> want;
    // The keys are already in ascending order, "AAA..." before "BBB...", so no sort is needed.
    // Their 100 bytes are the longest key a 128-byte page takes: 128 - 28.
    for (int i = 0; i < count; ++i) want.push_back({std::string(100, static_cast<char>('A' + i)), i});
    std::vector<BtBuildEntry> in = views(want);
    ASSERT_EQ(bt_build(h, in.data(), count), 1) << bt_error;
    EXPECT_EQ(check(h), 0) << lines();
    EXPECT_EQ(bt_test_scan(h).size(), static_cast<size_t>(count));
    ASSERT_EQ(bt_close(h), 1);
  }
}

TEST_F(Build, BuiltTreeTakesInsertionsAndDeletionsSoundly) {
  std::mt19937 rng(11);
  BTreeHandle* h = fresh(256, "C.IDX");
  ASSERT_NE(h, nullptr);
  std::vector<Owned> built = sorted_random(h, &rng, 4000, 10);
  std::vector<BtBuildEntry> in = views(built);
  ASSERT_EQ(bt_build(h, in.data(), static_cast<int32_t>(in.size())), 1);

  // A plain list of what the tree should hold, changed alongside it and compared at the end. It is
  // copied before built is shuffled.
  std::vector<Owned> model = built;
  std::vector<Owned> extra = random_entries(&rng, 1500, 10);
  for (const Owned& o : extra) {
    const int16_t r = bt_insert(h, reinterpret_cast<const uint8_t*>(o.key.data()),
                                static_cast<int16_t>(o.key.size()), o.address, 1);
    // Only insertions that return 1 enter the model; a random entry may already be in the tree.
    if (r == 1) model.push_back(o);
  }
  // Deletes in random order rather than key order. The views in `in` point into built and no
  // longer match it after this, so they must not be used again.
  std::shuffle(built.begin(), built.end(), rng);
  for (size_t i = 0; i < built.size() / 2; ++i) {
    const Owned& o = built[i];
    // Built entries are distinct and each is deleted once, so a result other than 1 means the tree
    // lost an entry.
    ASSERT_EQ(bt_delete(h, reinterpret_cast<const uint8_t*>(o.key.data()),
                        static_cast<int16_t>(o.key.size()), o.address),
              1)
        << i;
    for (size_t m = 0; m < model.size(); ++m) {
      if (model[m].key == o.key && model[m].address == o.address) {
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(m));
        break;
      }
    }
  }
  EXPECT_EQ(check(h), 0) << lines();
  // The inserted entries were appended at the end, so the model must be put back into tree order
  // before it is compared by position.
  sort_entries(h, &model);
  const std::vector<BuildEntry> got = bt_test_scan(h);
  ASSERT_EQ(got.size(), model.size());
  for (size_t i = 0; i < model.size(); ++i) {
    // Equal keys may share the bytes of a neighbour after insertion, so
    // compare the way the tree orders them.
    EXPECT_EQ(bt_default_compare(reinterpret_cast<const uint8_t*>(got[i].key.data()),
                                 static_cast<int16_t>(got[i].key.size()),
                                 reinterpret_cast<const uint8_t*>(model[i].key.data()),
                                 static_cast<int16_t>(model[i].key.size())),
              0)
        << i;
    EXPECT_EQ(got[i].address, model[i].address) << i;
  }
  ASSERT_EQ(bt_close(h), 1);
}

TEST_F(Build, RefusesWhatItCannotBuildAndWritesNothing) {
  BTreeHandle* h = fresh(128, "R.IDX");
  ASSERT_NE(h, nullptr);
  // 101 bytes is one more than the limit of 128 - 28 = 100.
  const std::string a = "A", b = "B", long_key(101, 'x');
  struct Case {
    const char* what;
    std::vector<BtBuildEntry> entries;
    int16_t error;
  } cases[] = {
      {"descending keys", {{u8(b), 1, 1}, {u8(a), 1, 1}}, BT_E_BUILD_ORDER},
      {"one entry twice", {{u8(a), 1, 3}, {u8(a), 1, 3}}, BT_E_BUILD_ORDER},
      {"equal keys, addresses descending", {{u8(a), 1, 3}, {u8(a), 1, -1}}, BT_E_BUILD_ORDER},
      {"empty key", {{u8(a), 0, 1}}, BT_E_KEY_TOO_LONG},
      {"key longer than page size - 28", {{u8(long_key), 101, 1}}, BT_E_KEY_TOO_LONG},
  };
  // All cases use one handle. This works only because a refusal leaves the tree empty, which the
  // page count check confirms each time.
  for (const Case& c : cases) {
    EXPECT_EQ(bt_build(h, c.entries.data(), static_cast<int32_t>(c.entries.size())), -1) << c.what;
    EXPECT_EQ(bt_error, c.error) << c.what;
    EXPECT_EQ(bt_error_class, BT_CLASS_BUILD) << c.what;
    EXPECT_EQ(h->tree->page_count, 0) << c.what;
  }
  // The same handle must still accept a good build after the refusals. The second build is then
  // refused, because the target already holds a tree.
  const std::vector<BtBuildEntry> one = {{u8(a), 1, 1}};
  ASSERT_EQ(bt_build(h, one.data(), 1), 1);
  EXPECT_EQ(bt_build(h, one.data(), 1), -1);
  EXPECT_EQ(bt_error, BT_E_BUILD_TARGET);
  ASSERT_EQ(bt_close(h), 1);
}

TEST_F(Build, AFailedWriteLeavesNoHeaderNamingThePartialTree) {
  std::mt19937 rng(3);
  BTreeHandle* h = fresh(128, "W.IDX");
  ASSERT_NE(h, nullptr);
  std::vector<Owned> want = sorted_random(h, &rng, 2000, 8);
  std::vector<BtBuildEntry> in = views(want);
  // The entries must need at least 40 page writes; with too few, the build would finish before the
  // armed write and succeed.
  for (int32_t nth : {1, 5, 40}) {
    SCOPED_TRACE(nth);
    plat_fault_arm(PLAT_OP_WRITE, nth, PLAT_FAULT_FAIL, 1);
    EXPECT_EQ(bt_build(h, in.data(), static_cast<int32_t>(in.size())), -1);
    EXPECT_EQ(bt_operation, BT_OP_BUILD);
    EXPECT_EQ(h->tree->root, 0);
    EXPECT_EQ(h->tree->page_count, 0);
    // Disarms the fault before the next round or bt_close writes anything.
    plat_fault_clear();
  }
  bt_close(h);
  // Opens the file again so that the root and height come from the header on disk, not from the
  // old handle's memory.
  h = bt_open(dos("W.IDX").c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->tree->root, 0);
  EXPECT_EQ(h->tree->height, 0);
  ASSERT_EQ(bt_close(h), 1);
}

// The streaming form gives the array form's file byte for byte, whatever the
// page size, key lengths (up to nearly a page) and count; a source that
// fails, and entries out of order, fail the build with no header naming a
// partial tree.
struct Stream {
  const std::vector<BtBuildEntry>* entries;
  // Index of the next entry to hand out. It is not reset, so each build needs a new Stream.
  size_t at = 0;
  // The default equals no real index, so the source does not fail unless a test sets this. With
  // 300, entries 0 to 299 are delivered and the next call fails.
  size_t fail_at = SIZE_MAX;
  // Returns 1 with *e filled, 0 at the end and -1 on failure. Static, so that it can be passed as
  // a plain function with the Stream as its context.
  static int16_t next(void* context, BtBuildEntry* e) {
    auto* s = static_cast<Stream*>(context);
    if (s->at == s->fail_at) return -1;
    if (s->at == s->entries->size()) return 0;
    *e = (*s->entries)[s->at++];
    return 1;
  }
};

TEST_F(Build, StreamingGivesTheSameFileByteForByte) {
  struct Case {
    int16_t page_size;
    int count;
    int max_len;
  } cases[] = {
      {128, 0, 4},   {128, 1, 4},     {128, 2, 100},    {128, 3, 100},    {128, 7, 100},
      {128, 500, 6}, {256, 3000, 12}, {512, 20000, 30}, {2048, 30000, 8}, {512, 300, 480},
  };
  std::mt19937 rng(11);
  int file = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "page " << c.page_size << " count " << c.count);
    const std::string a = "SA" + std::to_string(file) + ".IDX";
    // The number advances only here, so both files of a case carry the same one.
    const std::string b = "SB" + std::to_string(file++) + ".IDX";
    BTreeHandle* ha = fresh(c.page_size, a);
    ASSERT_NE(ha, nullptr);
    std::vector<Owned> want = sorted_random(ha, &rng, c.count, c.max_len);
    std::vector<BtBuildEntry> in = views(want);
    ASSERT_EQ(bt_build(ha, in.data(), static_cast<int32_t>(in.size())), 1) << bt_error;
    ASSERT_EQ(bt_close(ha), 1);
    BTreeHandle* hb = fresh(c.page_size, b);
    ASSERT_NE(hb, nullptr);
    Stream source{&in};
    ASSERT_EQ(bt_build_stream(hb, Stream::next, &source), 1) << bt_error;
    EXPECT_EQ(check(hb), 0) << lines();
    ASSERT_EQ(bt_close(hb), 1);
    // Compared after both handles are closed, so what closing writes is included.
    EXPECT_TRUE(drive_.read(a) == drive_.read(b));
  }

  BTreeHandle* h = fresh(128, "SF.IDX");
  ASSERT_NE(h, nullptr);
  std::vector<Owned> want = sorted_random(h, &rng, 400, 6);
  std::vector<BtBuildEntry> in = views(want);
  Stream failing{&in};
  // Must be below the number of entries, or the source would end normally and the build would
  // succeed.
  failing.fail_at = 300;
  EXPECT_EQ(bt_build_stream(h, Stream::next, &failing), -1);
  EXPECT_EQ(bt_error, BT_E_BUILD_SOURCE);
  EXPECT_EQ(h->tree->root, 0);
  // The entries are strictly ascending, so swapping two neighbours is sure to break the order, and
  // only after 100 good entries have been taken. It also needs the failed build above to have left
  // the handle empty.
  std::swap(in[100], in[101]);
  Stream unordered{&in};
  EXPECT_EQ(bt_build_stream(h, Stream::next, &unordered), -1);
  EXPECT_EQ(bt_error, BT_E_BUILD_ORDER);
  EXPECT_EQ(h->tree->root, 0);
  ASSERT_EQ(bt_close(h), 1);
}

}  // namespace
