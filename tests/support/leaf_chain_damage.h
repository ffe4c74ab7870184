// Damage to the leaf chain of the small tree that the tests of walks over
// leaves share: 24 entries "K100".."K123", three to a leaf, so that the
// leaves are pages 1..8 (page size 128) and the root lies after them. Each
// walk must end on every one of these as the checked cursor step does.
#ifndef VORNA_TESTS_SUPPORT_LEAF_CHAIN_DAMAGE_H_
#define VORNA_TESTS_SUPPORT_LEAF_CHAIN_DAMAGE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/btree/btree.h"
#include "platform/le.h"
#include "tests/support/btree_builder.h"

struct LeafDamage {
  const char* what;
  int32_t page;  // the page changed; 0: none
  // Changes the page's bytes; `root` is the tree's root page.
  std::function<void(uint8_t* page, int32_t root)> damage;
};

// The keys of the tree, for make_tree(bt_test_entries(keys), {.per_leaf = 3}).
inline std::vector<std::string> leaf_chain_keys() {
  std::vector<std::string> keys;
  for (int i = 0; i < 24; ++i) keys.push_back("K" + std::to_string(100 + i));
  return keys;
}

// Links that lead back, out of the file or to the root, and counts and slots
// a leaf cannot hold.
inline std::vector<LeafDamage> leaf_chain_damages() {
  return {
      {"next link to itself", 3, [](uint8_t* p, int32_t) { le_put_i32(p + 8, 3); }},
      {"next link back to the leaf before", 4, [](uint8_t* p, int32_t) { le_put_i32(p + 8, 3); }},
      {"next link back to the first leaf", 8, [](uint8_t* p, int32_t) { le_put_i32(p + 8, 1); }},
      {"next link back four leaves", 7, [](uint8_t* p, int32_t) { le_put_i32(p + 8, 3); }},
      {"cycle linked both ways", 8, [](uint8_t* p, int32_t) { le_put_i32(p + 8, 1); }},
      {"next link past the file", 2, [](uint8_t* p, int32_t) { le_put_i32(p + 8, 999); }},
      {"negative next link", 2, [](uint8_t* p, int32_t) { le_put_i32(p + 8, -7); }},
      {"next link to the root", 5, [](uint8_t* p, int32_t root) { le_put_i32(p + 8, root); }},
      {"leaf with no entries", 4, [](uint8_t* p, int32_t) { le_put_i16(p + 12, 0); }},
      {"leaf with a negative count", 4, [](uint8_t* p, int32_t) { le_put_i16(p + 12, -3); }},
      {"leaf counting more slots than fit", 4,
       [](uint8_t* p, int32_t) { le_put_i16(p + 12, 200); }},
      {"slot key outside the page", 5, [](uint8_t* p, int32_t) { le_put_i16(p + 16 + 8, 500); }},
      {"slot key length negative", 5, [](uint8_t* p, int32_t) { le_put_i16(p + 16 + 2, -4); }},
  };
}

// Applies `d` to the tree of `h` (nothing for page 0); the cycle linked both
// ways also links the first leaf back to the last. False when a page could
// not be changed.
inline bool apply_leaf_damage(BTreeHandle* h, const LeafDamage& d) {
  if (d.page == 0) return true;
  const int32_t root = h->tree->root;
  if (!bt_test_edit_page(h, d.page, [&](uint8_t* p) { d.damage(p, root); })) return false;
  if (std::string(d.what) == "cycle linked both ways") {
    return bt_test_edit_page(h, 1, [](uint8_t* p) { le_put_i32(p + 4, 8); });
  }
  return true;
}

#endif  // VORNA_TESTS_SUPPORT_LEAF_CHAIN_DAMAGE_H_
