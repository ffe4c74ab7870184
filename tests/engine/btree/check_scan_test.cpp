// The checkers' entry scan yields what bt_next, bt_key_length and bt_read_key
// yield, step for step, on sound and damaged files: the same entries, the
// same cursor, the same stop and the same error code and class.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"
#include "engine/btree/check_scan.h"
#include "platform/le.h"
#include "tests/support/btree_builder.h"
#include "tests/support/leaf_chain_damage.h"

namespace {

class CheckScan : public IndexFileTest {};

// One call's outcome in a walk over the leaf entries, with the cursor as that call left it. The
// defaulted equality takes in all fields, so two equal vectors of steps mean walks that agree at
// each call and have the same length.
struct Step {
  int16_t result;
  int32_t address;
  std::string key;
  int32_t cursor_page;
  int16_t cursor_index;
  int16_t error;
  int16_t error_class;
  bool operator==(const Step&) const = default;
};

std::string describe(const std::vector<Step>& steps) {
  std::string out;
  for (const Step& s : steps) {
    out += std::to_string(s.result) + " @" + std::to_string(s.address) + " " + s.key + " (" +
           std::to_string(s.cursor_page) + "," + std::to_string(s.cursor_index) + ") e" +
           std::to_string(s.error) + "/" + std::to_string(s.error_class) + "\n";
  }
  return out;
}

// Bounds both walks, since a damaged chain can lead back to leaves already visited. A sound tree
// of 24 entries stays far below it.
constexpr int kLimit = 1000;

// Completes a step with the cursor and, for a failure, the error; true when
// the walk goes on.
bool finish_step(BTreeHandle* h, Step* s, std::vector<Step>* steps) {
  // The cursor is read after failing calls too, because the scan must leave it where bt_next
  // would.
  s->cursor_page = h->cursor_page;
  s->cursor_index = h->cursor_index;
  // The error pair is read only for a result of -1; otherwise zeros are stored, so a value left in
  // the globals by an earlier call cannot make equal steps differ.
  s->error = s->result == -1 ? bt_error : 0;
  s->error_class = s->result == -1 ? bt_error_class : 0;
  steps->push_back(*s);
  return s->result == 1;
}

// The walk as the checker made it before: bt_next, then the key's length
// and bytes.
std::vector<Step> walk_with_next(BTreeHandle* h) {
  std::vector<Step> steps;
  for (int i = 0; i < kLimit; ++i) {
    Step s{};
    s.result = bt_next(h, &s.address);
    if (s.result == 1) {
      int16_t length = 0;
      uint8_t buffer[512];
      if (bt_key_length(h, &length) != 1 || bt_read_key(h, buffer, sizeof buffer) != 1) {
        // Marks an entry that was reached but whose key could not be read. finish_step ends the
        // walk here because the result is not 1, and leaves the error fields zero because it is
        // not -1.
        s.result = -100;
      } else {
        s.key.assign(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
      }
    }
    if (!finish_step(h, &s, &steps)) break;
  }
  return steps;
}

std::vector<Step> walk_with_scan(BTreeHandle* h) {
  std::vector<Step> steps;
  BtEntryScan scan;
  bt_scan_begin(&scan, h);
  for (int i = 0; i < kLimit; ++i) {
    Step s{};
    const uint8_t* key = nullptr;
    int16_t length = 0;
    s.result = bt_scan_next(&scan, &s.address, &key, &length);
    if (s.result == 1) {
      // The bytes are copied into the step at once, so the recorded key does not depend on the
      // scan's pointer once the scan moves on or ends.
      s.key.assign(reinterpret_cast<const char*>(key), static_cast<size_t>(length));
    }
    if (!finish_step(h, &s, &steps)) break;
  }
  bt_scan_end(&scan);
  return steps;
}

// Leaves are pages 1..8 with three entries each (24 entries), page size 128.
TEST_F(CheckScan, YieldsWhatNextYieldsOnSoundAndDamagedLeafChains) {
  std::vector<LeafDamage> cases = leaf_chain_damages();
  cases.insert(cases.begin(), LeafDamage{"sound", 0, nullptr});
  cases.push_back({"first leaf's first slot key before the slots", 1,
                   [](uint8_t* p, int32_t) { le_put_i16(p + 16, 4); }});
  for (const LeafDamage& c : cases) {
    SCOPED_TRACE(c.what);
    BTreeHandle* h = make_tree(bt_test_entries(leaf_chain_keys()), {.per_leaf = 3});
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->tree->last_leaf, 8);
    ASSERT_TRUE(apply_leaf_damage(h, c));
    BTreeHandle* other = bt_open(dos("X.IDX").c_str(), nullptr);
    ASSERT_NE(other, nullptr);
    const std::vector<Step> expected = walk_with_next(other);
    const std::vector<Step> got = walk_with_scan(h);
    EXPECT_TRUE(got == expected) << "scan:\n" << describe(got) << "next:\n" << describe(expected);
    EXPECT_NE(expected.back().result, 1) << "the walk did not end";
    if (c.page == 0) {
      EXPECT_EQ(expected.size(), 25u);
    }
    ASSERT_EQ(bt_close(other), 1);
    ASSERT_EQ(bt_close(h), 1);
    ASSERT_EQ(bt_shutdown(), 1);
    std::remove(drive_.host("X.IDX").c_str());
  }
}

TEST_F(CheckScan, AnEmptyTreeIsPastTheLastAtOnce) {
  BTreeHandle* h = make_tree({}, {});
  ASSERT_NE(h, nullptr);
  BtEntryScan scan;
  bt_scan_begin(&scan, h);
  int32_t address = 0;
  const uint8_t* key = nullptr;
  int16_t length = 0;
  EXPECT_EQ(bt_scan_next(&scan, &address, &key, &length), BT_PAST_LAST);
  // A second call must give the same answer and not start over or fail.
  EXPECT_EQ(bt_scan_next(&scan, &address, &key, &length), BT_PAST_LAST);
  bt_scan_end(&scan);
  // Read after bt_scan_end, when the handle itself must show the position the scan reached.
  EXPECT_EQ(h->cursor_state, BT_PAST_LAST);
}

}  // namespace
