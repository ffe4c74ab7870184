// Bounds on walks over the pages of an index file.
//
// The links between pages (the leaf chain, the chains of every level, the
// free list) come from the file, so a damaged file can make them lead back to
// a page already passed and a walk that follows them would never end. Every
// walk therefore stops with BT_E_DAMAGED when it meets a page a second time or
// has taken more steps than the file really holds pages (its size on disk,
// which a damaged header's page count may overstate).
#ifndef VORNA_ENGINE_BTREE_WALK_H_
#define VORNA_ENGINE_BTREE_WALK_H_

#include <cstdint>

#include "engine/btree/btree.h"

// Pages after the header page that the file of `t` really holds (its size
// divided by the page size, less the header page; 0 for a file of the header
// only). -1 when the size cannot be found or the page size is not usable.
// Moves the file position of the index file (block I/O seeks before every
// transfer).
int32_t bt_file_pages(const TreeDescriptor* t);

// Directions of a cursor step across leaves.
enum : int16_t { BT_WALK_FORWARD = 1, BT_WALK_BACK = -1 };

// Called by a cursor step of handle `h` that leaves leaf `from` for leaf `to`
// (not 0) in `direction`. Steps of one direction that follow each other on a
// tree whose shape (page count, free-list head) stayed the same form one walk;
// anything else (a find, a change of direction, an insertion or deletion that
// took or freed a page, a cursor moved by a fix-up) starts a new one.
// Returns 1 when the step may be taken. Returns -1 with BT_E_DAMAGED and
// `error_class` when `to` is a leaf the walk has already left and its link
// back does not name `from` (at the first revisit for a leaf linked to
// itself, to the leaf before it or to the walk's first leaf; for a link
// further back within twice the length of the cycle), or when the walk has
// made more steps than the file holds pages (which also ends a cycle linked
// consistently both ways); -1 with BT_E_FIX and `error_class` when the file's
// size or the leaf met again cannot be read. Allocates nothing: the state of
// at most 64 walks is kept, the oldest giving way.
int16_t bt_walk_cross(BTreeHandle* h, int16_t direction, int32_t from, int32_t to,
                      int16_t error_class);

// A set of page numbers 1..pages of one file, for walks that must know every
// page they have met (the checkers). Pages outside the range are never members.
struct BtPageSet {
  uint8_t* bits;
  int32_t pages;
};

// Allocates an empty set for pages 1..pages (pages below 0 count as 0): true,
// or false when out of memory (the set is then empty and still released
// safely).
bool bt_page_set_init(BtPageSet* set, int32_t pages);
void bt_page_set_release(BtPageSet* set);
// Adds `page`: 1 when it was not a member before, 0 when it was (the walk
// has come back to it), -1 when it lies outside 1..pages (not added).
int16_t bt_page_set_add(BtPageSet* set, int32_t page);

#endif  // VORNA_ENGINE_BTREE_WALK_H_
