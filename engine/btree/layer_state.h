// The layer's state (its pool, page size and registries), the entry an
// operation carries, the handle checks and the header page's reader and
// writer. Nothing outside engine/btree (and its tests) includes this header.
#ifndef VORNA_ENGINE_BTREE_LAYER_STATE_H_
#define VORNA_ENGINE_BTREE_LAYER_STATE_H_

#include <cstdint>

#include "engine/btree/node_layout.h"

// ---- In-memory entry -----------------------------------------------------------
struct KeyEntry {
  const uint8_t* key;
  int16_t key_length;
  int32_t address;
  int16_t duplicates;  // 0: refuse an equal key next to the position
  int32_t child;       // used only when put into an internal node
  // What the node search of the insertion step found beside e's position in
  // the leaf e goes into (1 equal, 0 not, -1 not known): whether the key of
  // the entry after that position, and of the entry before it, equal e's.
  // They name entries, not slots, so they stay true while units leave that
  // leaf around those entries (the shifts). Only a caller that knows they
  // describe the node at hand passes them on (bt_node_drop_then_insert).
  int8_t equal_after = -1;
  int8_t equal_before = -1;
};

// ---- Layer state ---------------------------------------------------------------
extern PagePool* bt_pool;            // null when the layer is not set up
extern int16_t bt_layer_page_size;   // 0 when not set up
extern int16_t bt_layer_buffers;     // 0 when not set up
extern HandleRegistry bt_trees;      // open TreeDescriptors, newest first
extern HandleRegistry bt_handles;    // open BTreeHandles, newest first

// Sets bt_error and bt_error_class.
inline void bt_fail(int16_t code, int16_t error_class) {
  bt_error = code;
  bt_error_class = error_class;
}

// The handle and the descriptor last found registered by the checks below
// (layer.cpp). Validation by membership walks a registry; a record equal to
// one of these is registered without the walk. Each is cleared where its
// record leaves its registry, so neither ever names a record that is not
// registered; null when there is none.
extern const BTreeHandle* bt_live_handle;
extern const TreeDescriptor* bt_live_tree;

// Handle check then index-file check (code 15 or 14, class 10): 1 or 0.
// Inline for a handle and descriptor both the live ones (the usual case
// of a run of operations on one handle); the _full forms walk the registries.
int16_t bt_check_handle_full(BTreeHandle* h);
int16_t bt_check_tree_descriptor(TreeDescriptor* t);
inline int16_t bt_check_handle(BTreeHandle* h) {
  if (h != nullptr && h == bt_live_handle && h->tree != nullptr && h->tree == bt_live_tree) {
    return 1;
  }
  return bt_check_handle_full(h);
}
// 1 if `length` (taken unsigned) is at most the layer page size minus 28; sets
// no error. A layer page size of 26 or 27 leaves no room for any key beside
// the node header and one internal slot: 0 for every length then.
inline int16_t bt_key_fits(int16_t length) {
  if (bt_layer_page_size < BT_NODE_HEADER + BT_INTERNAL_SLOT) return 0;
  const uint16_t limit = static_cast<uint16_t>(bt_layer_page_size - 28);
  return static_cast<uint16_t>(length) <= limit ? 1 : 0;
}

int16_t bt_read_header(TreeDescriptor* t);
int16_t bt_write_header(TreeDescriptor* t);
int16_t bt_init_header(TreeDescriptor* t, int16_t page_size);

#endif  // VORNA_ENGINE_BTREE_LAYER_STATE_H_
