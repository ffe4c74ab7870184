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

// One probe of the node search at slot s of `node` in full: the order of
// k's entry (key, then address) against the slot's entry, a negative
// number, 0 (the entry itself) or a positive number. A slot whose key bytes
// lie outside the page reads as an empty key (see search_slots).
template <typename Order>
[[gnu::always_inline]] inline int probe(const BtSearchKey* k, const uint8_t* node,
                                        const uint8_t* s, Order order) {
  const uint32_t off = le_get_u16(s);
  const uint32_t l = le_get_u16(s + 2);
  const uint32_t key_room = static_cast<uint32_t>(k->page_size - BT_NODE_HEADER);
  const bool inside = static_cast<uint64_t>(off - BT_NODE_HEADER) + l <= key_room;
  const int r = inside ? order(node + off, static_cast<int32_t>(l)) : order.against_empty(node);
  if (r != 0) return r;
  const int32_t a = le_get_i32(s + 4);
  if (k->address == a) return 0;
  return k->address < a ? -1 : 1;
}

}  // namespace bt_route_detail

// What a descent needs to route k through node after node: the order and
// what follows from k and its page size, made once (bt_router) and then
// kept in place while the descent reads its pages.
template <typename Order>
struct BtRouter {
  const BtSearchKey* k;
  Order order;
  uint64_t w0;        // k's first padded word
  int64_t word_room;  // key room of a page, less the eight bytes of a word
  int32_t most;       // the slots an internal node of the page size holds
};

// The router for k, prepared by bt_prepare_search, in `order`, one of the
// orders of node_search.h made for k and its tree as bt_search_in_order
// takes it.
template <typename Order>
inline BtRouter<Order> bt_router(const BtSearchKey* k, Order order) {
  const int32_t ps = k->page_size;
  const int32_t most = ps > BT_NODE_HEADER ? (ps - BT_NODE_HEADER) / BT_INTERNAL_SLOT : 0;
  return BtRouter<Order>{k, order, k->w0, static_cast<int64_t>(ps - BT_NODE_HEADER) - 8, most};
}

namespace bt_route_detail {

// bt_route_index; with Sound, for a node whose layout is sound.
template <bool Sound, typename Order>
[[gnu::always_inline]] inline int32_t route(const BtRouter<Order>& router, const uint8_t* node) {
  using namespace bt_order_detail;
  using Words = FirstWord<Order>;
  if constexpr (Sound) {
    BT_REQUIRE(!node_is_leaf(node) && node_leftmost(node) != 0 &&
               bt_node_layout_sound(node, static_cast<int16_t>(router.k->page_size)));
  }
  // The entry count, bounded to the slots that fit into the page, as the
  // node search bounds it (a count past them is cut to them; one of 0 or
  // below has no slot to search).
  int32_t count = node_count(node);
  if (count > router.most) count = router.most;
  if (count <= 0) return -1;
  const uint8_t* const slots = node + BT_NODE_HEADER;
  int32_t low = 0;
  int32_t high = count - 1;
  while (low <= high) {
    uint32_t mid = static_cast<uint32_t>(low + high) >> 1;
    const uint8_t* s = slots + static_cast<size_t>(mid) * BT_INTERNAL_SLOT;
    if constexpr (Words::applies) {
      // The probes the first word decides, until one it leaves open (or
      // the search ends). Offset and length unsigned: a negative one reads
      // as 32768 or more, past any page. 16 <= off, 8 <= l and off + l <=
      // page size in one test: either difference wraps to 2^32 - 16 or
      // more when it is negative, past any page. In a sound node
      // every key lies inside the page (its slots are within the count, see
      // bt_node_layout_sound), and only the length is tested.
      for (;;) {
        const uint32_t off = le_get_u16(s);
        const uint32_t l = le_get_u16(s + 2);
        if constexpr (Sound) {
          if (l < 8) break;
        } else if (static_cast<int64_t>(static_cast<uint32_t>(off - BT_NODE_HEADER)) +
                       static_cast<int64_t>(static_cast<uint32_t>(l - 8)) >
                   router.word_room) {
          break;
        }
        const uint64_t w = order_word<false>(node + off);
        if (router.w0 > w) {
          low = static_cast<int32_t>(mid) + 1;
        } else if (router.w0 != w && (!Words::fold || !may_hold_lower(w))) {
          high = static_cast<int32_t>(mid) - 1;
        } else {
          break;
        }
        if (low > high) return low - 1;
        mid = static_cast<uint32_t>(low + high) >> 1;
        s = slots + static_cast<size_t>(mid) * BT_INTERNAL_SLOT;
      }
    }
    const int r = probe(router.k, node, s, router.order);
    if (r < 0) {
      high = static_cast<int32_t>(mid) - 1;
    } else if (r > 0) {
      low = static_cast<int32_t>(mid) + 1;
    } else {
      return static_cast<int32_t>(mid);
    }
  }
  return low - 1;
}

}  // namespace bt_route_detail

// The index of the child internal node `node` routes the router's key to:
// -1 for the leftmost child, else the slot whose child it is. Requires a
// node that is not a leaf (its slots are read as internal slots) in a
// buffer of the key's page size; reads nothing outside it. `sound`: the
// node's layout is sound (bt_node_layout_sound holds for it, as the page's
// mark tells, see node_sound.h), so its keys need no test against the page's
// bounds; the answer is the same. Only for an internal node (leftmost-child
// field neither LEAF_MARK nor 0): its slots are read as internal slots.
template <typename Order>
[[gnu::always_inline]] inline int32_t bt_route_index(const BtRouter<Order>& router,
                                                     const uint8_t* node, bool sound = false) {
  return sound ? bt_route_detail::route<true>(router, node)
               : bt_route_detail::route<false>(router, node);
}

// The child at index `index` of internal node n, as bt_route_index gives
// it (-1: the leftmost child).
inline int32_t bt_routed_child(const uint8_t* n, int32_t index) {
  return index < 0 ? node_leftmost(n)
                   : le_get_i32(n + BT_NODE_HEADER + static_cast<size_t>(index) * BT_INTERNAL_SLOT +
                                8);
}

// bt_route_index in the order k was prepared for (k from bt_prepare_search
// on h's tree).
inline int32_t bt_route_prepared(const BTreeHandle* h, const BtSearchKey* k,
                                 const uint8_t* node) {
  if (k->mode == BT_SEARCH_FOLDED) return bt_route_index(bt_router(k, BtFoldedOrder{k}), node);
  if (k->mode == BT_SEARCH_RAW) return bt_route_index(bt_router(k, BtRawOrder{k}), node);
  return bt_route_index(bt_router(k, BtPointerOrder{k, h->tree->order}), node);
}

#endif  // VORNA_ENGINE_BTREE_NODE_ROUTE_H_
