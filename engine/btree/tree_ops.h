// Steps of the tree shared between the layer's source files: the descent
// and the cursor steps of the search, the cursor fix-ups after a change,
// page allocation and release, and the outcome values of insertion and
// deletion. Nothing outside engine/btree (and its tests) includes this
// header.
#ifndef VORNA_ENGINE_BTREE_TREE_OPS_H_
#define VORNA_ENGINE_BTREE_TREE_OPS_H_

#include <cstdint>

#include "engine/btree/node_ops.h"

// ---- Search internals --------------------------------------------------------------
int16_t bt_descend(BTreeHandle* h, const uint8_t* key, int16_t len, int32_t address);
int16_t bt_go_first(BTreeHandle* h);
int16_t bt_go_last(BTreeHandle* h);
int16_t bt_step_forward(BTreeHandle* h);
int16_t bt_step_back(BTreeHandle* h);
int16_t bt_cursor_address(BTreeHandle* h, int32_t* address);
int16_t bt_cursor_key_equals(BTreeHandle* h, const uint8_t* key, int16_t len);

// ---- Cursor fix-ups (every handle on tree t) ------------------------------------
// Insert at position pos of leaf x.
void bt_fixup_insert(TreeDescriptor* t, int32_t x, int16_t pos);
// Removal at position b of leaf x, leaving c entries; x_next is x's next link.
void bt_fixup_remove(TreeDescriptor* t, int32_t x, int16_t b, int16_t c, int32_t x_next);
// Tail move from x, leaving c entries in x, to y.
void bt_fixup_tail(TreeDescriptor* t, int32_t x, int16_t c, int32_t y);
// Merge of leaf b into its left neighbour a, which held a_count entries before.
void bt_fixup_merge(TreeDescriptor* t, int32_t b, int32_t a, int16_t a_count);


// ---- Page allocation and release ---------------------------------------------------
// A fixed page for a new node (free-list head first, else appended); its number
// through `page`. Null on failure (class 23).
uint8_t* bt_alloc_page(BTreeHandle* h, int32_t* page);
// Takes fixed node x (page number xp) out of its level and onto the free list.
int16_t bt_free_page(BTreeHandle* h, int32_t xp, uint8_t* x);

// 1 when a key of `len` bytes (taken unsigned) fits alone into an empty
// internal node of h's own file (file page size - 28); otherwise 0 with
// BT_E_KEY_TOO_LONG, class 21. The file's page size may be smaller than the
// layer's, which bt_key_fits tests; insertion and replacement test both.
int16_t bt_key_fits_file(BTreeHandle* h, int16_t len);

// Outcome values.
enum : int16_t {
  INSERT_DONE = 1,
  INSERT_SPLIT = 2,
  INSERT_SHIFTED = 4,
  INSERT_PLACED = 5,
  INSERT_SETTLED = 6,
  DELETE_DONE = 1,
  DELETE_RESHAPED = 3,
};

#endif  // VORNA_ENGINE_BTREE_TREE_OPS_H_
