// The bracket of one public change of an index file, which marks the file
// damaged when a change fails half-way. Nothing outside engine/btree (and
// its tests) includes this header.
#ifndef VORNA_ENGINE_BTREE_CHANGE_H_
#define VORNA_ENGINE_BTREE_CHANGE_H_

#include <cstdint>

#include "engine/btree/node_sound.h"

// ---- Torn changes --------------------------------------------------------------
// Brackets one public change (insert, delete, replace) of the file: refuses
// it on a file already marked damaged, and marks the file damaged when the
// change fails after it had changed a page. A failure before the first change
// (a refused duplicate, an entry not found, a page that could not be read on
// the way down) leaves the file sound and unmarked.
struct BtChange {
  TreeDescriptor* tree;
  uint32_t before;
};
// 1 and the bracket, or -1 with BT_E_FILE_DAMAGED, class 10.
inline int16_t bt_begin_change(BTreeHandle* h, BtChange* c) {
  c->tree = h->tree;
  c->before = h->tree->changes;
  if (h->tree->damaged != 0) {
    bt_fail(BT_E_FILE_DAMAGED, 10);
    return -1;
  }
  return 1;
}
// Passes `result` through; marks the file damaged when it is -1 and a page
// changed since bt_begin_change.
inline int16_t bt_end_change(const BtChange& c, int16_t result) {
  if (result == -1 && c.tree->changes != c.before) c.tree->damaged = 1;
  return result;
}

#endif  // VORNA_ENGINE_BTREE_CHANGE_H_
