// Internals of the index layer shared by its source files, one header per
// concern, each including the one before it:
//   node_layout.h  the node page layout, its accessors and slot loops
//   layer_state.h  the layer's state, the entry an operation carries, the
//                  handle checks, the header page
//   key_order.h    the key orders inline and the comparisons of entries
//   node_ops.h     the operations on one node, on its bytes or by page
//   tree_ops.h     descent and cursor steps, cursor fix-ups, page allocation,
//                  outcome values
//   node_sound.h   the sound layout of a node and its mark (the rule, once),
//                  fixing and releasing nodes
//   change.h       the bracket of one public change
// engine/btree/README.md maps the steps of an insert and a delete to their
// files. Nothing outside engine/btree (and its tests) includes these headers.
#ifndef VORNA_ENGINE_BTREE_BTREE_INTERNAL_H_
#define VORNA_ENGINE_BTREE_BTREE_INTERNAL_H_

#include "engine/btree/change.h"

#endif  // VORNA_ENGINE_BTREE_BTREE_INTERNAL_H_
