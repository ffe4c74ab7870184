// Bottom-up construction of a whole index tree from entries given in tree
// order, for tools that rebuild an index file (vornadb repair) rather than
// insert entry by entry.
//
// The result is an ordinary tree of the index layer: every later search,
// insertion and deletion works on it as on a tree that insertion grew.
#ifndef VORNA_ENGINE_BTREE_BUILD_H_
#define VORNA_ENGINE_BTREE_BUILD_H_

#include <cstdint>

#include "engine/btree/btree.h"

// bt_operation while bt_build runs, and its error class.
constexpr int16_t BT_OP_BUILD = 30;
constexpr int16_t BT_CLASS_BUILD = 50;
// bt_error codes of bt_build besides the page and handle codes of the layer.
constexpr int16_t BT_E_BUILD_ORDER = 40;   // entries not strictly ascending
constexpr int16_t BT_E_BUILD_TARGET = 41;  // the tree of the handle is not empty

struct BtBuildEntry {
  const uint8_t* key;
  int16_t key_length;
  int32_t address;
};

// Builds the tree of `entries[0..count)` into the empty index file of `h`.
//
// Requires: the layer set up; `h` an open handle whose file holds an empty
// tree with no pages beyond the header (root 0, page count 0, free-list head
// 0, as bt_create_file leaves it) and no other handle on that file positioned
// anywhere; the entries strictly ascending under bt_compare_entries with h's
// comparator (equal keys ordered by record address, no entry twice); every
// key at least 1 byte long and at most the file's page size minus 28 and the
// layer's page size minus 28 bytes. The key bytes stay the caller's and need
// to live only for the call.
//
// Guarantees on success (result 1): the tree holds exactly the entries. The
// leaves take pages 1..L in entry order, then each internal level follows
// left to right, the root last; every level is chained both ways; the header
// fields are set in the descriptor and written with bt_flush. Nodes are
// filled left to right as far as their bytes allow, then the last two nodes
// of each level are evened out by bytes, so no node but a lone root is left
// nearly empty. Every internal node has at least two children, except where
// the keys are so long that a level of three children cannot be split that
// way (two keys of nearly a page each); it then has one child, which the
// layer allows. Two adjacent slots of a node share one copy of their key
// bytes exactly when their keys are byte for byte the same (same length,
// same bytes); keys that are only equal under a folding comparator keep
// their own bytes. Empty input gives an empty tree.
//
// On failure: -1 with bt_operation BT_OP_BUILD, bt_error (BT_E_BAD_HANDLE or
// BT_E_BAD_FILE from the handle checks, BT_E_BUILD_TARGET, BT_E_BUILD_ORDER,
// BT_E_KEY_TOO_LONG, BT_E_NO_MEMORY, BT_E_NEW_PAGE, BT_E_WRITE, BT_E_FLUSH
// or a code of bt_flush) and bt_error_class BT_CLASS_BUILD (or the class of
// the failing flush). No page is written before every entry has been
// found acceptable and in order; after a failed page write the file is partly built
// and must be discarded by the caller. The descriptor is left describing an
// empty tree so that closing the handle does not publish a partial one.
int16_t bt_build(BTreeHandle* h, const BtBuildEntry* entries, int32_t count);

// A source of entries for bt_build_stream: fills *e with the next entry in
// tree order (its key bytes need to live only until the next call) and
// returns 1, 0 after the last, -1 when it cannot give the next (the build
// then fails with BT_E_BUILD_SOURCE).
typedef int16_t (*BtEntrySource)(void* context, BtBuildEntry* e);
constexpr int16_t BT_E_BUILD_SOURCE = 42;

// bt_build over entries taken one by one from `next`, for trees whose
// entries do not fit in memory at once: the same tree, byte for byte, as
// bt_build makes of the same entries. Holds a window of at most three leaves'
// entries and one low entry per leaf, never the whole input.
//
// Requires what bt_build requires of `h` and of the entries.
// Guarantees on success what bt_build guarantees. On failure: -1 as for
// bt_build (also BT_E_BUILD_SOURCE); unlike bt_build, leaves may already be
// written when an entry out of order or too long is met: the file is partly
// built and must be discarded; the descriptor describes an empty tree.
int16_t bt_build_stream(BTreeHandle* h, BtEntrySource next, void* context);

#endif  // VORNA_ENGINE_BTREE_BUILD_H_
