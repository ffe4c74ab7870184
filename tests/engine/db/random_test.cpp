/*
 * Drives a database with a random mix of inserts and deletes while a map in memory keeps what
 * should be there. Each insert adds its record to the map under the address the engine gave it,
 * and each delete removes one. The map is then compared with the database through the keyed views
 * and the unkeyed one, first on the open database and again after it is closed and reopened.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <strings.h>
#include <string>
#include <vector>

#include "engine/db/engine.h"
#include "tests/support/db_fixture.h"

namespace {

class Random : public DbTest {};

struct IndexUse {
  const char* name;
  // In key order, not record order: "top" is keyed by SIZE then NAME, so its positions are {2, 0}.
  std::vector<size_t> fields;  // record positions of its key fields
};

// Thousands of records into a database with several indexes, a third of them
// deleted again so that their space is reused; afterwards the checker finds
// nothing and every live record is found through every index.
TEST_F(Random, InsertDeleteReuseThenCheckAndFindEverything) {
  setup(24, 1024);
  ASSERT_EQ(make("RND", {"NAME", "GROUP", "SIZE", "NOTE"},
                 {{"byname", 1, {"NAME"}},
                  {"bygroup", 2, {"GROUP", "SIZE"}},
                  {"bynote", 9, {"NOTE"}},
                  {"all", 0, {}},
                  {"top", 127, {"SIZE", "NAME"}}}),
            1);
  Database* db = open("RND");
  ASSERT_NE(db, nullptr);
  ASSERT_EQ(db_error, DB_OK);
  IndexView* byname = db_index(db, "byname");
  const std::vector<IndexUse> uses = {
      {"byname", {0}}, {"bygroup", {1, 2}}, {"bynote", {3}}, {"top", {2, 0}}};

  // The fixed seed makes a failing run repeatable with the same standard library.
  std::mt19937 rng(20261222);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto text = [&](int length) {
    std::string t;
    for (int i = 0; i < length; ++i) t += static_cast<char>(pick(0, 1) ? 'a' + pick(0, 25) : 'A' + pick(0, 25));
    return t;
  };

  // Ordered by address, which the physical walk in verify relies on.
  std::map<RecordAddress, Record> live;
  int reused = 0;
  for (int i = 0; i < 4000; ++i) {
    // The empty test comes first, so the pick below never gets the range 0 to -1.
    if (!live.empty() && pick(0, 2) == 0) {
      auto it = live.begin();
      std::advance(it, pick(0, static_cast<int>(live.size()) - 1));
      ASSERT_EQ(db_delete_record(db, it->first), 1) << i;
      live.erase(it);
      continue;
    }
    Record r = {text(pick(1, 12)), "G" + std::to_string(pick(0, 9)), std::to_string(pick(0, 500)),
                text(pick(0, 120))};
    // Taken before the insert: an address below the old end of file can only be space freed
    // earlier.
    int64_t end_before = static_cast<int64_t>(std::filesystem::file_size(drive().host("RND.DB")));
    ASSERT_EQ(insert(db, byname, r), 1) << i << " " << db_error;
    RecordAddress a = db_current_address(db, byname);
    ASSERT_NE(a, 0);
    if (a < end_before) ++reused;
    ASSERT_EQ(live.count(a), 0u);
    live[a] = r;
  }
  EXPECT_GT(reused, 100);

  // A failed ASSERT in here leaves only this lambda, not the test.
  auto verify = [&](Database* d) {
    // Starts at -1 so that a check that never sets the count fails too.
    int32_t problems = -1;
    std::vector<std::string> messages = check(d, &problems);
    EXPECT_EQ(problems, 0);
    for (size_t i = 0; i < messages.size() && i < 10; ++i) ADD_FAILURE() << messages[i];
    for (const IndexUse& u : uses) {
      IndexView* v = db_index(d, u.name);
      ASSERT_NE(v, nullptr);
      for (const auto& [a, r] : live) {
        std::vector<std::string> values;
        for (size_t f : u.fields) values.push_back(r[f]);
        // Walk the records with an equal key until this one turns up.
        bool found = false;
        int16_t step = find(d, v, values);
        ASSERT_EQ(step, 2) << u.name << " " << values[0];
        // Keys repeat, as GROUP has only 10 values and SIZE 501, so the first match may be another
        // record. A find yields 2 and a successful db_next 1; both mean the view stands on a
        // record.
        while (!found && (step == 1 || step == 2)) {
          Record got = read(d, v);
          bool same_key = true;
          for (size_t f : u.fields) same_key = same_key && got.size() > f && strcasecmp(got[f].c_str(), r[f].c_str()) == 0;
          if (!same_key) break;
          found = db_current_address(d, v) == a && got == r;
          step = db_next(d, v);
        }
        EXPECT_TRUE(found) << u.name << " record at " << a;
      }
    }
    // The physical view meets every live record once, in address order.
    IndexView* all = db_index(d, "all");
    auto it = live.begin();
    while (db_next(d, all) == 1) {
      ASSERT_NE(it, live.end());
      EXPECT_EQ(db_current_address(d, all), it->first);
      EXPECT_EQ(read(d, all), it->second);
      ++it;
    }
    // Catches a walk that stops before the last live record.
    EXPECT_EQ(it, live.end());
  };
  verify(db);
  ASSERT_EQ(db_close_all(), 1);
  setup(24, 1024);
  db = open("RND");
  ASSERT_NE(db, nullptr);
  // The map outlives the close, so the reopened files must match the same records and addresses.
  verify(db);
}

}  // namespace
