// Key and entry order of the index layer.
//
// The default comparator folds only the 26 ASCII lower-case letters to upper
// case and compares every byte as an unsigned 8-bit value; of two keys equal
// over the shorter length the shorter sorts first. It returns 0 only for keys
// of equal length, which key sharing inside a node relies on: a slot that
// shares another slot's key bytes reads them with its own key length. The
// comparison itself is bt_default_order (btree_internal.h), which the layer
// also calls inline for files in this order.
#include <cstdint>
#include <cstring>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"

int16_t bt_default_compare(const uint8_t* a, int16_t la, const uint8_t* b, int16_t lb) {
  return bt_default_order(a, la, b, lb);
}
