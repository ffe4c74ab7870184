#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"
#include "engine/db/engine.h"
#include "platform/dosfs.h"
#include "tests/support/db_fixture.h"

namespace {

// K.DB with the fields NAME, SIZE and NOTE and the indexes a test asks for.
class Keys : public DbTest {
 protected:
  void start(const std::vector<TestIndex>& indexes) {
    setup(16, 512);
    ASSERT_EQ(make("K", {"NAME", "SIZE", "NOTE"}, indexes), 1);
    db = open("K");
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(db_error, DB_OK);
  }
  IndexView* view(const char* name) {
    IndexView* v = db_index(db, name);
    EXPECT_NE(v, nullptr) << name;
    return v;
  }
  // State of a view, as db_read reports it (1 when it stands on a record).
  int16_t state(IndexView* v) {
    char* fields[4];
    char buffer[600];
    return db_read(db, v, fields, buffer, sizeof buffer);
  }
  Database* db = nullptr;
};

TEST_F(Keys, FindOnAnEmptyIndexLeavesTheViewPastTheLast) {
  start({{"byname", 1, {"NAME"}}, {"bysize", 2, {"SIZE"}}});
  IndexView* byname = view("byname");
  // The whole tree holds only catalog entries.
  EXPECT_EQ(find(db, byname, {"A"}), 3);
  EXPECT_EQ(db_error, DB_OK);
  EXPECT_EQ(state(byname), -3);
}

TEST_F(Keys, FindPastTheLastKeyDoesNotLandOnTheNextIndex) {
  start({{"byname", 1, {"NAME"}}, {"bysize", 2, {"SIZE"}}});
  ASSERT_EQ(insert(db, {"B", "10", ""}), 1);
  ASSERT_EQ(insert(db, {"D", "20", ""}), 1);
  IndexView* byname = view("byname");
  EXPECT_EQ(find(db, byname, {"Z"}), 3);
  EXPECT_EQ(state(byname), -3);
  // Between two keys: on the next greater one.
  EXPECT_EQ(find(db, byname, {"C"}), 3);
  EXPECT_EQ(read(db, byname), (Record{"D", "20", ""}));
  // Lower case finds upper case.
  EXPECT_EQ(find(db, byname, {"b"}), 2);
  EXPECT_EQ(read(db, byname), (Record{"B", "10", ""}));
  // A prefix of a key is not that key.
  ASSERT_EQ(insert(db, {"DE", "30", ""}), 1);
  EXPECT_EQ(find(db, byname, {"D"}), 2);
  EXPECT_EQ(db_next(db, byname), 1);
  EXPECT_EQ(read(db, byname)[0], "DE");
}

TEST_F(Keys, DuplicatesAreAllIndexedAndFindTakesTheLowerAddress) {
  start({{"byname", 1, {"NAME"}}});
  IndexView* byname = view("byname");
  ASSERT_EQ(insert(db, {"same", "1", ""}), 1);
  ASSERT_EQ(insert(db, {"SAME", "2", ""}), 1);
  ASSERT_EQ(insert(db, {"other", "3", ""}), 1);
  EXPECT_EQ(find(db, byname, {"Same"}), 2);
  RecordAddress first = db_current_address(db, byname);
  EXPECT_EQ(read(db, byname)[1], "1");
  EXPECT_EQ(db_next(db, byname), 1);
  EXPECT_GT(db_current_address(db, byname), first);
  EXPECT_EQ(read(db, byname)[1], "2");
}

TEST_F(Keys, PartialKeysFindTheFirstKeyWithThoseFields) {
  start({{"both", 1, {"NAME", "SIZE"}}});
  IndexView* both = view("both");
  ASSERT_EQ(insert(db, {"A", "2", ""}), 1);
  ASSERT_EQ(insert(db, {"A", "1", ""}), 1);
  ASSERT_EQ(insert(db, {"B", "0", ""}), 1);
  EXPECT_EQ(find(db, both, {"A"}), 3);
  EXPECT_EQ(read(db, both), (Record{"A", "1", ""}));
  EXPECT_EQ(find(db, both, {"A", "2"}), 2);
  EXPECT_EQ(read(db, both), (Record{"A", "2", ""}));
  EXPECT_EQ(db_find(db, both, nullptr), 3);  // the bare index number
  EXPECT_EQ(read(db, both), (Record{"A", "1", ""}));
}

TEST_F(Keys, LastOnAnEmptyIndexBetweenOthers) {
  // Records go in while the catalog knows indexes 1 and 3 only; then index 2
  // joins the catalog, so it lies empty between two filled indexes.
  start({{"low", 1, {"NAME"}}, {"high", 3, {"NOTE"}}});
  ASSERT_EQ(insert(db, {"a", "1", "x"}), 1);
  ASSERT_EQ(insert(db, {"b", "2", "y"}), 1);
  ASSERT_EQ(db_close_all(), 1);
  setup(16, 512);
  BTreeHandle* h = bt_open(path("K.IDX").c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  const uint8_t entry[] = {0, 'm', 'i', 'd', 'd', 'l', 'e', 0, 'S', 'I', 'Z', 'E', 0};
  ASSERT_EQ(bt_insert(h, entry, sizeof entry, 2, 0), 1);
  ASSERT_EQ(bt_close(h), 1);
  db = open("K");
  ASSERT_NE(db, nullptr);
  ASSERT_EQ(db_error, DB_OK);
  EXPECT_EQ(db_last(db, view("middle")), -2);
  EXPECT_EQ(db_error, DB_OK);
  EXPECT_EQ(db_last(db, view("low")), 1);
  EXPECT_EQ(read(db, view("low"))[0], "b");
  EXPECT_EQ(db_last(db, view("high")), 1);
  EXPECT_EQ(read(db, view("high"))[2], "y");
}

TEST_F(Keys, LastOnTheHighestIndexWithFreeSpaceEntries) {
  start({{"byname", 1, {"NAME"}}, {"top", 127, {"SIZE"}}});
  IndexView* top = view("top");
  EXPECT_EQ(db_last(db, top), -2);  // nothing at all yet
  ASSERT_EQ(insert(db, {"a", "10", ""}), 1);
  ASSERT_EQ(insert(db, top, {"b", "30", ""}), 1);
  RecordAddress freed = db_current_address(db, top);
  ASSERT_EQ(insert(db, {"c", "20", ""}), 1);
  ASSERT_EQ(db_delete_record(db, freed), 1);  // free-space entries now follow index 127
  EXPECT_EQ(db_last(db, top), 1);
  EXPECT_EQ(read(db, top), (Record{"c", "20", ""}));
  int16_t length = 0;
  EXPECT_EQ(db_record_length(db, top, &length), 1);
  EXPECT_EQ(length, 6);
}

// Index keys are ordered with letters folded, first byte included: keys of
// index 122 ('z') sort with those of 90 ('Z'), and the byte after 96 ('`'),
// 97 ('a'), sorts as 65. db_last must still land on the index's own last key.
TEST_F(Keys, LastOnIndexNumbersNextToTheFoldedLetters) {
  start({{"low", 1, {"NAME"}},
         {"at96", 96, {"NAME"}},
         {"at95", 95, {"SIZE"}},
         {"at122", 122, {"NOTE"}},
         {"at100", 100, {"SIZE"}}});
  ASSERT_EQ(insert(db, {"a", "1", "x"}), 1);
  ASSERT_EQ(insert(db, {"c", "3", "z"}), 1);
  ASSERT_EQ(insert(db, {"b", "2", "y"}), 1);
  struct Case {
    const char* index;
    int16_t field;
    const char* last;
  } cases[] = {{"at96", 0, "c"}, {"at95", 1, "3"}, {"at122", 2, "z"}, {"at100", 1, "3"},
               {"low", 0, "c"}};
  for (const Case& c : cases) {
    IndexView* v = view(c.index);
    EXPECT_EQ(db_last(db, v), 1) << c.index;
    Record r = read(db, v);
    EXPECT_EQ(r.size(), 3u) << c.index;
    if (r.size() == 3) {
      EXPECT_EQ(r[static_cast<size_t>(c.field)], c.last) << c.index;
    }
  }
}

TEST_F(Keys, KeyTooLongStoresTheRecordAnyway) {
  start({{"byname", 1, {"NAME"}}, {"bysize", 2, {"SIZE"}}});
  IndexView* byname = view("byname");
  IndexView* bysize = view("bysize");
  struct Case {
    size_t name_length;
    int16_t code;
  } cases[] = {
      {511, DB_KEY_TOO_LONG},       // 1 + 511 + 1 bytes: more than the key buffer
      {510, DB_INDEX_LAYER_ERROR},  // fits the buffer, longer than the layer stores
  };
  int size = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name_length);
    std::string size_text = std::to_string(size++);
    EXPECT_EQ(insert(db, byname, {std::string(c.name_length, 'n'), size_text, ""}), -1);
    EXPECT_EQ(db_error, c.code);
    // Stored, and indexed where its key fits.
    EXPECT_EQ(find(db, bysize, {size_text}), 2);
    EXPECT_EQ(read(db, bysize)[0].size(), c.name_length);
  }
  // Searching with an over-long value fails and leaves the view as it was.
  ASSERT_EQ(find(db, bysize, {"100"}), 2);
  EXPECT_EQ(find(db, bysize, {std::string(600, 'v')}), -1);
  EXPECT_EQ(db_error, DB_KEY_TOO_LONG);
  EXPECT_EQ(read(db, bysize)[1], "100");
}

TEST_F(Keys, InsertThroughAViewLeavesItOnTheNewRecord) {
  start({{"byname", 1, {"NAME"}}, {"all", 0, {}}, {"bysize", 2, {"SIZE"}}});
  IndexView* byname = view("byname");
  IndexView* bysize = view("bysize");
  IndexView* all = view("all");
  ASSERT_EQ(insert(db, {"m", "5", ""}), 1);
  ASSERT_EQ(find(db, bysize, {"5"}), 2);
  ASSERT_EQ(insert(db, byname, {"m", "7", "second"}), 1);
  EXPECT_EQ(read(db, byname), (Record{"m", "7", "second"}));
  // Other views keep their position.
  EXPECT_EQ(read(db, bysize), (Record{"m", "5", ""}));
  ASSERT_EQ(insert(db, all, {"p", "9", "phys"}), 1);
  EXPECT_EQ(read(db, all), (Record{"p", "9", "phys"}));
  EXPECT_EQ(db_next(db, all), -3);
}

TEST_F(Keys, NextWalksOneIndexOrTheDataFile) {
  start({{"byname", 1, {"NAME"}}, {"all", 0, {}}, {"bysize", 2, {"SIZE"}}});
  IndexView* byname = view("byname");
  IndexView* all = view("all");
  for (const char* n : {"c", "a", "d", "b"}) ASSERT_EQ(insert(db, byname, {n, "1", ""}), 1);
  ASSERT_EQ(find(db, byname, {"a"}), 2);
  RecordAddress a = db_current_address(db, byname);
  ASSERT_EQ(db_delete_record(db, a), 1);
  ASSERT_EQ(db_close_all(), 1);
  setup(16, 512);
  db = open("K");
  byname = view("byname");
  all = view("all");
  std::string names;
  while (db_next(db, byname) == 1) names += read(db, byname)[0];
  EXPECT_EQ(names, "bcd");
  EXPECT_EQ(db_next(db, byname), -3);
  names.clear();
  while (db_next(db, all) == 1) names += read(db, all)[0];
  EXPECT_EQ(names, "cdb");  // file order, the freed block skipped
  EXPECT_EQ(db_current_address(db, all), 0);
  // A damaged stretch stops the walk with an error instead of a wild read.
  std::vector<uint8_t> b = bytes("K.DB");
  size_t first = 4 + static_cast<size_t>(b[0] | (b[1] << 8));
  patch("K.DB", static_cast<int32_t>(first), {0, 0});
  ASSERT_EQ(db_close_all(), 1);
  setup(16, 512);
  db = open("K");
  all = view("all");
  EXPECT_EQ(db_next(db, all), -1);
  EXPECT_EQ(db_error, DB_IO_ERROR);
}

TEST_F(Keys, PhysicalViewsAreNotKeyed) {
  start({{"all", 0, {}}});
  IndexView* all = view("all");
  EXPECT_EQ(find(db, all, {"x"}), -1);
  EXPECT_EQ(db_error, DB_NOT_KEYED);
  EXPECT_EQ(db_last(db, all), -1);
  EXPECT_EQ(db_error, DB_NOT_KEYED);
}

TEST_F(Keys, TheIndexFileOrderIsComputedByTheLayerWithTheSameResults) {
  // db_setup registers db_key_order with the layer, which then computes it
  // inline for every file in that order: on random keys of the forms the
  // index files hold (an index number or a free-space byte first, letters
  // of both cases, high bytes, shared beginnings) both give the same.
  setup(16, 512);
  TreeDescriptor t{};
  t.order = db_key_order;
  BTreeHandle h{};
  h.tree = &t;
  ASSERT_TRUE(bt_in_raw_range_order(&h));
  const char firsts[] = {'\x00', '\x01', '\x02', '\x7F', '\xFD', '\xFE', '\xFF'};
  const char alphabet[] = {'a', 'A', 'z', 'Z', '0', '`', '{', '\x00', '\x80', '\xE1', '\xFE', '\xFF'};
  std::mt19937 rng(5);
  std::string previous;
  for (int round = 0; round < 100000; ++round) {
    std::string a;
    std::string b;
    for (std::string* k : {&a, &b}) {
      if (!previous.empty() && rng() % 2) *k = previous.substr(0, rng() % (previous.size() + 1));
      if (k->empty() && rng() % 8 != 0) *k += firsts[rng() % sizeof firsts];
      const size_t length = rng() % 24;
      while (k->size() < length) *k += alphabet[rng() % sizeof alphabet];
      previous = *k;
    }
    const std::vector<uint8_t> ka(a.begin(), a.end());
    const std::vector<uint8_t> kb(b.begin(), b.end());
    const int16_t la = static_cast<int16_t>(ka.size());
    const int16_t lb = static_cast<int16_t>(kb.size());
    const int16_t want = db_key_order(ka.data(), la, kb.data(), lb);
    ASSERT_EQ(bt_compare_keys(&h, ka.data(), la, kb.data(), lb), want) << round;
    ASSERT_EQ(bt_keys_equal(&h, ka.data(), la, kb.data(), lb), want == 0 ? 1 : 0) << round;
  }
}

}  // namespace
