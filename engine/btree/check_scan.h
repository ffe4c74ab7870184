// A forward walk over every entry of an index file that fixes each leaf once.
//
// The checkers read every entry of a file in leaf-chain order. Stepping a
// handle with bt_next, then bt_key_length and bt_read_key fixes the cursor
// leaf three or four times per entry; this scan keeps the leaf fixed while it
// reads its slots and hands out pointers into it. Its results, including the
// failures on a damaged file, are exactly those of that sequence of calls:
// the same cursor movements of the handle, the same leaf-chain bounds (every
// step onto another leaf goes through bt_walk_cross, so a chain that leads
// back is stopped where bt_next stops it), the same bt_error and
// bt_error_class.
#ifndef VORNA_ENGINE_BTREE_CHECK_SCAN_H_
#define VORNA_ENGINE_BTREE_CHECK_SCAN_H_

#include <cstdint>

#include "engine/btree/btree.h"

struct BtEntryScan {
  BTreeHandle* h;
  uint8_t* leaf;  // the cursor leaf while fixed, else null
};

// Starts a scan on `h`. Requires: h is an open handle; no change is made to
// its file while the scan lasts. The scan starts where the cursor stands (a
// freshly opened handle stands before the first entry).
void bt_scan_begin(BtEntryScan* s, BTreeHandle* h);

// Moves the cursor of the scan's handle to the next entry, as bt_next. 1 with
// the entry's address, key length and key bytes (a pointer into the fixed
// leaf, valid until the next call or bt_scan_end; the whole key lies inside
// the page); BT_PAST_LAST after the last entry; -1 on failure with bt_error and
// bt_error_class as bt_next then bt_key_length would have left them (class 16
// for a step that fails, 13 for an entry that cannot be read).
int16_t bt_scan_next(BtEntryScan* s, int32_t* address, const uint8_t** key, int16_t* length);

// Releases the fixed leaf, if any. The handle keeps its cursor.
void bt_scan_end(BtEntryScan* s);

#endif  // VORNA_ENGINE_BTREE_CHECK_SCAN_H_
