// Key and entry order of the index layer.
//
// The default comparator folds only the 26 ASCII lower-case letters to upper
// case and compares every byte as an unsigned 8-bit value; of two keys equal
// over the shorter length the shorter sorts first. It returns 0 only for keys
// of equal length, which key sharing inside a node relies on: a slot that
// shares another slot's key bytes reads them with its own key length. The
// comparison itself is bt_default_order (btree_internal.h), which the layer
// also calls inline for files in this order.
//
// A caller's order may be registered as the default order with a range of
// raw keys (bt_register_raw_range_order); the layer then computes it inline
// too (bt_raw_range_order).
#include <cstdint>
#include <cstring>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"

int16_t bt_default_compare(const uint8_t* a, int16_t la, const uint8_t* b, int16_t lb) {
  return bt_default_order(a, la, b, lb);
}

KeyComparator bt_raw_range_comparator = nullptr;
uint8_t bt_raw_range_from = 0xFF;

int16_t bt_register_raw_range_order(KeyComparator order, uint8_t raw_from) {
  if (order == nullptr) {
    bt_raw_range_comparator = nullptr;
    return 1;
  }
  // A raw range starting below 0x80 could begin with a letter, which the
  // prepared search (node_search.h) takes as never folded in raw keys.
  if (raw_from < 0x80) return 0;
  bt_raw_range_comparator = order;
  bt_raw_range_from = raw_from;
  return 1;
}
