// The steps of the bottom-up construction (build.cpp) that the streaming
// form (build_stream.cpp) shares with it, so that both cut and write nodes
// the one way. Not for use outside engine/btree.
#ifndef VORNA_ENGINE_BTREE_BUILD_INTERNAL_H_
#define VORNA_ENGINE_BTREE_BUILD_INTERNAL_H_

#include <cstdint>

#include "engine/btree/build.h"

namespace bt_build_internal {

// One level of items in tree order: at the leaf level the entries, above it
// one item per node of the level below (its low entry and page).
struct Level {
  const BtBuildEntry* items;  // low entries (leaf level: the entries)
  const int32_t* pages;       // child pages; null at the leaf level
  int32_t count;
  bool leaf;
};

// True when the two keys are byte for byte the same.
bool same_bytes(const BtBuildEntry& a, const BtBuildEntry& b);

// Cuts the level into nodes (greedy by bytes, then the last two evened
// out); starts[0..n) receive the first item of each. Returns n. A run of a
// level that begins at a node start is cut the same way as that part of the
// whole level, up to its last two nodes.
int32_t cut_level(const Level& lv, int32_t page_size, int32_t* starts);

// Writes the node holding items [first, end) of the level into new page
// `page` with the given neighbours. False with bt_error set.
bool write_node(BTreeHandle* h, const Level& lv, int32_t first, int32_t end, int32_t page,
                int32_t prev, int32_t next);

// Writes `lv` and every level above it, from page *next_page on; on success
// *next_page is past the root, *height counts the levels written more, and
// *last_leaf is set when `lv` is the leaf level. False with bt_error set.
bool write_levels(BTreeHandle* h, Level lv, int32_t* next_page, int16_t* height,
                  int32_t* last_leaf);

// Sets the header fields of the built tree (pages 1..next_page-1, the root
// last) and flushes it: 1, or -1 with the descriptor describing the empty
// tree again.
int16_t finish_tree(BTreeHandle* h, int32_t next_page, int16_t height, int32_t last_leaf);

// bt_operation set to BT_OP_BUILD; true when `h` is a sound handle on an
// empty tree (else bt_error set).
bool build_target_empty(BTreeHandle* h);

// True when the key length is one the file and the layer take (else
// BT_E_KEY_TOO_LONG).
bool entry_acceptable(BTreeHandle* h, const BtBuildEntry& e);

}  // namespace bt_build_internal

#endif  // VORNA_ENGINE_BTREE_BUILD_INTERNAL_H_
