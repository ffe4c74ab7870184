// The addresses of a run of entries whose keys begin with one prefix, read
// leaf by leaf.
//
// A cursor walk (bt_find, then bt_next per entry with a read of the key to
// see whether it still begins with the prefix) checks the handle, fixes the
// cursor leaf and reads the key once for every entry. This walk makes the
// same descent once and then reads each leaf of the run once: its soundness
// checked (bt_node_sound) before its count and slots are used, then per
// entry the key's first bytes and the address from the slot. It follows the
// leaf chain through a set of the pages it has met, bounded by the pages the
// file really holds (walk.h), so a chain that leads back or out of the file
// ends the walk with an error; it keeps no state between calls and leaves
// the cursor walks' bounds (bt_walk_cross) alone.
#ifndef VORNA_ENGINE_BTREE_PREFIX_WALK_H_
#define VORNA_ENGINE_BTREE_PREFIX_WALK_H_

#include <cstdint>

#include "engine/btree/btree.h"

// Receives `count` (at least 1) addresses of the run, in tree order; false
// stops the walk. Called with no page fixed.
typedef bool (*BtAddressSink)(void* context, const int32_t* addresses, int32_t count);

// Hands to `sink` the address of every entry of the tree of `h` from the
// first entry not below (prefix, address 0) on, the entry bt_find(h, prefix,
// prefix_length) puts the cursor on, for as long as the entries' keys begin
// with the `prefix_length` bytes of `prefix` (compared byte for byte as
// stored, no letters folded), in tree order, the entries of one leaf per call
// of `sink`. That is the sequence of addresses the cursor walk (bt_find, then
// bt_next until an entry's key no longer begins with the prefix or the last
// entry is passed) reads on a sound tree.
//
// Requires: prefix_length >= 1; nothing changes the file of `h` while the
// walk lasts, and `sink` calls nothing of the index layer.
//
// Returns 1 when the run has ended (`sink` has had all of it; an empty run
// calls it never), 0 when `sink` stopped the walk, or -1 with bt_error and
// bt_error_class set: BT_E_BAD_HANDLE or BT_E_BAD_FILE (class 10) for a handle
// that is not open; the descent's failures as bt_find leaves them (class
// 20); BT_E_FIX (class 16) when a page or the file's size cannot be read;
// BT_E_NO_MEMORY (class 16) when the page set cannot be had; BT_E_DAMAGED
// (class 16) for a leaf of the run that is not a sound leaf holding at least
// one entry, or a next link to a page already met or outside the pages the
// file holds. After a failure `sink` may have had part of the run. The
// cursor of `h` is left as it was; nothing is written.
int16_t bt_prefix_addresses(BTreeHandle* h, const uint8_t* prefix, int16_t prefix_length,
                            BtAddressSink sink, void* context);

#endif  // VORNA_ENGINE_BTREE_PREFIX_WALK_H_
