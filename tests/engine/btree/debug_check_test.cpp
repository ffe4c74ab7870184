// The debug-check build (VORNA_DEBUG_CHECKS): a changed release of a marked
// node whose layout is no longer sound ends the process with the failed
// requirement named; so does a fast form given a node that is not sound.
// In the normal build neither is checked.
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/btree/btree_internal.h"
#include "engine/btree/sound_leaf.h"
#include "tests/support/btree_builder.h"

namespace {

using DebugCheck = IndexFileTest;

TEST_F(DebugCheck, AChangedMarkedNodeThatIsNotSoundEndsTheRun) {
  if (!bt_debug_checks) GTEST_SKIP() << "a debug-check build checks this";
  BTreeHandle* h = make_tree(bt_test_entries({"B", "D", "F", "H"}));
  ASSERT_NE(h, nullptr);
  uint8_t* n = bt_fix(h, h->tree->first_leaf);
  ASSERT_NE(n, nullptr);
  ASSERT_TRUE(bt_node_sound(h, n));
  ASSERT_EQ(pc_page_marked(h->tree->file, n), 1);
  node_set_key_start(n, static_cast<int16_t>(node_key_start(n) + 1));  // no longer sound
  EXPECT_DEATH(bt_unfix_changed(h, n), "requirement failed.*bt_node_layout_sound");
  const uint8_t key[] = {'k'};
  KeyEntry e{key, 1, 7, 1, 0};
  EXPECT_DEATH(bt_sound_leaf_insert_if_fits(h, &e, n, 0),
               "requirement failed.*bt_node_layout_sound");
  node_set_key_start(n, static_cast<int16_t>(node_key_start(n) - 1));
  EXPECT_EQ(bt_unfix_changed(h, n), 1);
}

}  // namespace
