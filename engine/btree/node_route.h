// Routing through an internal node on the way down: the child a descent
// takes for a prepared search key, without the outputs a change of the node
// needs (the position's key-equal answer), inline for the descents of
// bt_insert and bt_find.
//
// The answer is the one bt_search_prepared gives through its result r and
// position pos: the child at index pos when the entry itself was found (r is
// 0), else at pos - 1 (-1: the leftmost child). The probes are those of the
// node search (node_search.h), one for one: middle (low + high) / 2 of the
// same bounds, the same slot read as an empty key when its bytes lie outside
// the page, stop at an equal entry. So a damaged node, whose entries may be
// out of order, routes exactly as the node search would route it.
//
// The difference is the cost of a probe. In an order of padded words (the
// default order, or a raw key of the raw-range order) a slot key of eight
// bytes or more is read as its first word, and that word alone decides
// whenever it orders the search key's first word: above it the search key
// is above the slot key; below it, and holding no byte a-z that folding
// could lower, below. Only a first word that leaves the order open goes to
// the full comparison (bt_search_key_order), which then decides as the node
// search does.
#ifndef VORNA_ENGINE_BTREE_NODE_ROUTE_H_
#define VORNA_ENGINE_BTREE_NODE_ROUTE_H_

#include <cstddef>
#include <cstdint>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"
#include "engine/btree/node_search.h"
#include "platform/le.h"

namespace bt_route_detail {

// Whether an order compares padded words (and whether it folds them): the
// orders whose first word may decide a probe alone.
template <typename Order>
struct FirstWord {
  static constexpr bool applies = false;
  static constexpr bool fold = false;
};
template <bool Fold>
struct FirstWord<BtWordOrder<Fold>> {
  static constexpr bool applies = true;
  static constexpr bool fold = Fold;
};

}  // namespace bt_route_detail

// The index of the child internal node `node` routes k to: -1 for the
// leftmost child, else the slot whose child it is. `order` is one of the
// orders of node_search.h made for k and its tree, as bt_search_in_order
// takes it. Requires a node that is not a leaf (its slots are read as
// internal slots) in a buffer of k's page size; reads nothing outside it.
template <typename Order>
[[gnu::always_inline]] inline int16_t bt_route_index(const BtSearchKey* k, const uint8_t* node,
                                                     Order order) {
  using namespace bt_order_detail;
  using Words = bt_route_detail::FirstWord<Order>;
  const int32_t ps = k->page_size;
  // The entry count, bounded to the slots that fit into the page, as the
  // node search bounds it.
  int32_t count = node_count(node);
  if (BT_NODE_HEADER + count * BT_INTERNAL_SLOT > ps) {
    count = ps > BT_NODE_HEADER ? (ps - BT_NODE_HEADER) / BT_INTERNAL_SLOT : 0;
  }
  if (count <= 0) return -1;
  const uint8_t* const slots = node + BT_NODE_HEADER;
  const uint32_t key_room = static_cast<uint32_t>(ps - BT_NODE_HEADER);
  // A slot key decided by its first word: 16 <= off, 8 <= l and off + l <=
  // ps, in one test (either difference wraps to 2^32 - 16 or more when it
  // is negative, past any page).
  const int64_t word_room = static_cast<int64_t>(key_room) - 8;
  const uint64_t w0 = k->w0;
  const int32_t address = k->address;
  int32_t low = 0;
  int32_t high = count - 1;
  while (low <= high) {
    const uint32_t mid = static_cast<uint32_t>(low + high) >> 1;
    const uint8_t* s = slots + static_cast<size_t>(mid) * BT_INTERNAL_SLOT;
    // Offset and length unsigned (a negative one reads as 32768 or more,
    // past any page), checked as the node search checks them.
    const uint32_t off = le_get_u16(s);
    const uint32_t l = le_get_u16(s + 2);
    if constexpr (Words::applies) {
      if (static_cast<int64_t>(static_cast<uint32_t>(off - BT_NODE_HEADER)) +
              static_cast<int64_t>(static_cast<uint32_t>(l - 8)) <=
          word_room) {
        const uint64_t w = order_word<false>(node + off);
        if (w0 > w) {
          low = static_cast<int32_t>(mid) + 1;
          continue;
        }
        if (w0 != w && (!Words::fold || !may_hold_lower(w))) {
          high = static_cast<int32_t>(mid) - 1;
          continue;
        }
      }
    }
    const bool inside = static_cast<uint64_t>(off - BT_NODE_HEADER) + l <= key_room;
    const int r = inside ? order(node + off, static_cast<int32_t>(l)) : order.against_empty(node);
    if (r < 0) {
      high = static_cast<int32_t>(mid) - 1;
    } else if (r > 0) {
      low = static_cast<int32_t>(mid) + 1;
    } else {
      const int32_t a = le_get_i32(s + 4);
      if (address == a) return static_cast<int16_t>(mid);
      if (address < a) {
        high = static_cast<int32_t>(mid) - 1;
      } else {
        low = static_cast<int32_t>(mid) + 1;
      }
    }
  }
  return static_cast<int16_t>(low - 1);
}

// bt_route_index in the order k was prepared for (k from bt_prepare_search
// on h's tree).
[[gnu::always_inline]] inline int16_t bt_route_prepared(const BTreeHandle* h,
                                                        const BtSearchKey* k,
                                                        const uint8_t* node) {
  if (k->mode == BT_SEARCH_FOLDED) return bt_route_index(k, node, BtFoldedOrder{k});
  if (k->mode == BT_SEARCH_RAW) return bt_route_index(k, node, BtRawOrder{k});
  return bt_route_index(k, node, BtPointerOrder{k, h->tree->order});
}

// The child at index `index` of internal node n, as bt_route_index gives
// it (-1: the leftmost child).
inline int32_t bt_routed_child(const uint8_t* n, int16_t index) {
  return index < 0 ? node_leftmost(n)
                   : le_get_i32(n + BT_NODE_HEADER + index * BT_INTERNAL_SLOT + 8);
}

#endif  // VORNA_ENGINE_BTREE_NODE_ROUTE_H_
