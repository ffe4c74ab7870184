// The node search of the index layer with a prepared search key: the binary
// search inside one node that bt_search_node (node.cpp) and the descent of
// bt_find (search.cpp) run, kept inline so that a descent prepares its key
// once and searches every node on its way without a call.
//
// In the default order the search key's first sixteen bytes are folded once,
// when the search key is prepared, into two words read in byte order and
// padded with zero bytes past the key's end (an empty or negative length: no
// bytes). A slot key is read the same way (folded only where that can
// change the outcome, see slot_word_order), and the padded words decide
// whenever they differ: at their first differing byte either both keys have
// a byte there, and the folded bytes give the order, or the key that ends
// before it sorts first, and its padding byte 0 is below the other key's
// byte there, which is not 0 (the padded bytes would be equal otherwise).
// Equal padded words leave the bytes past sixteen, when both keys have any,
// and else the lengths to decide.
//
// In the registered raw-range order (bt_register_raw_range_order) a search
// key that is not raw compares with every slot key in the default order (a
// pair with one raw key is never both raw), and one that is raw compares
// with every slot key unfolded: with another raw key that is the order
// itself, and with any other key the first bytes decide either way, since a
// raw first byte (at least 0x80) folds to itself and lies above the other
// key's first byte folded or not. Raw words are read as the folded ones,
// without the fold. Any other order is called through the tree's pointer.
//
// A search key of 8 to 16 bytes that compares in the default order but
// holds only bytes 0x00-0x3F and 0x80-0xFF (digits, for one) compares with
// every slot key unfolded too (BT_SEARCH_RAW), with the same answers: see
// key_meets_no_fold.
#ifndef VORNA_ENGINE_BTREE_NODE_SEARCH_H_
#define VORNA_ENGINE_BTREE_NODE_SEARCH_H_

#include <cstddef>
#include <cstdint>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"
#include "platform/le.h"

// How a prepared key compares with slot keys.
enum : uint8_t {
  BT_SEARCH_FOLDED = 0,   // padded words folded (the default order)
  BT_SEARCH_RAW = 1,      // padded words unfolded (a raw key of the raw-range order, or
                          // a key the fold cannot order otherwise, see key_meets_no_fold)
  BT_SEARCH_POINTER = 2,  // through the tree's order pointer
};

struct BtSearchKey {
  const uint8_t* key;
  int16_t len;        // as given
  int32_t bytes;      // len, or 0 when len is negative
  int32_t address;
  int32_t page_size;  // of the tree's file
  uint64_t w0;        // bytes 0..7 (folded in BT_SEARCH_FOLDED), first byte most
                      // significant, zero padded; unset in BT_SEARCH_POINTER
  uint64_t w1;        // bytes 8..15 likewise
  uint64_t tail;      // for 8 < bytes <= 16: the last eight bytes, read as w0 is
  int32_t tail_len;   // bytes when tail is set, else -1 (no slot key's length)
  uint8_t mode;       // BT_SEARCH_FOLDED, BT_SEARCH_RAW or BT_SEARCH_POINTER
};

namespace bt_order_detail {

// True when some byte of w has both bits 0x40 and 0x20 (0x60-0x7F or
// 0xE0-0xFF): only such a word can hold a letter a-z. Digits, upper-case
// letters and most punctuation have no such byte, and their words need no
// folding.
inline bool may_hold_lower(uint64_t w) {
  return (w & (w << 1) & 0x4040404040404040ull) != 0;
}

// The eight bytes at p, folded when Fold, first byte most significant.
template <bool Fold>
inline uint64_t order_word(const uint8_t* p) {
  const uint64_t w = load_word(p);
  if (!Fold) return in_byte_order(w);
  return in_byte_order(may_hold_lower(w) ? fold_word(w) : w);
}

// The len bytes at p (0 < len < 8), folded when Fold and zero padded, as
// order_word would read them followed by zero bytes; reads only the key's
// own bytes.
template <bool Fold>
inline uint64_t order_short(const uint8_t* p, int32_t len) {
  uint64_t w = 0;
  for (int32_t i = 0; i < len; ++i) {
    w |= static_cast<uint64_t>(Fold ? fold_byte(p[i]) : p[i]) << (56 - 8 * i);
  }
  return w;
}

// The padded words of a slot key of lb >= 0 bytes at b, unfolded (the
// comparison folds them only when that can matter, see slot_word_order). A
// short key is read as the eight bytes that end with it, the bytes before it
// shifted out, so the eight bytes before b + lb must lie in the same buffer:
// a slot key starts at least a node header past the node's start, which
// gives that.
[[gnu::always_inline]] inline uint64_t slot_word0(const uint8_t* b, int32_t lb) {
  if (lb >= 8) return order_word<false>(b);
  if (lb <= 0) return 0;
  return order_word<false>(b + lb - 8) << (8 * (8 - lb));
}
[[gnu::always_inline]] inline uint64_t slot_word1(const uint8_t* b, int32_t lb) {
  if (lb >= 16) return order_word<false>(b + 8);
  if (lb <= 8) return 0;
  return order_word<false>(b + lb - 8) << (8 * (16 - lb));
}

// The order of a padded word of the search key, k (folded when Fold),
// against the slot key's padded word at the same place, b (unfolded): a
// negative number, 0 or a positive number. Folding only lowers bytes, so b
// folded is at most b: a k above b is above it folded too, and a k equal to
// b (with no byte a-z, being folded) equals it folded. Only a k below b needs
// b folded, and only when b may hold a letter a-z.
template <bool Fold>
[[gnu::always_inline]] inline int slot_word_order(uint64_t k, uint64_t b) {
  if (k > b) return 1;
  if (k == b) return 0;
  if (!Fold || !may_hold_lower(b)) return -1;
  const uint64_t f = fold_word(b);
  if (k == f) return 0;
  return k < f ? -1 : 1;
}

// The padded words of the search key of n bytes at p (its own bytes only),
// and for a key of 9 to 16 bytes its last eight bytes read as a word (tail,
// tail_len n); tail and tail_len stay as they are for any other key.
template <bool Fold>
[[gnu::always_inline]] inline void key_words(const uint8_t* p, int32_t n, BtSearchKey* k) {
  if (n >= 8) {
    k->w0 = order_word<Fold>(p);
    if (n > 8 && n <= 16) {
      k->tail = order_word<Fold>(p + n - 8);
      k->tail_len = n;
      k->w1 = k->tail << (8 * (16 - n));
    } else {
      k->w1 = n > 16 ? order_word<Fold>(p + 8) : 0;
    }
  } else {
    k->w0 = n > 0 ? order_short<Fold>(p, n) : 0;
    k->w1 = 0;
  }
}

// True when the n bytes at p, 8 <= n <= 16, all lie in 0x00-0x3F or
// 0x80-0xFF (no byte with bit 0x40 and without bit 0x80; the shift brings
// each byte's bit 0x80 to its bit 0x40), read as the first and the last
// eight bytes. Folding leaves such a key as it is, and its padded words w
// order against any slot word b, unfolded, as against b folded: above b,
// w is above b folded too (folding only lowers bytes); equal to b, b has no
// byte a-z and is its own fold; below b, at their first differing byte w's
// is below b's, and the bytes before it are equal and not a-z, so they
// stay; b's byte folded either stays or, a letter a-z, becomes one of
// 0x41-0x5A, still above w's byte, which is below 0x80 there and so at most
// 0x3F. Such a key compares with every slot key word by word and then by
// length, each step as in the default order: it is searched as a raw key.
inline bool key_meets_no_fold(const uint8_t* p, int32_t n) {
  constexpr uint64_t bit40 = 0x4040404040404040ull;
  const uint64_t first = load_word(p);
  const uint64_t last = load_word(p + n - 8);
  return (((first & ~(first >> 1)) | (last & ~(last >> 1))) & bit40) == 0;
}

}  // namespace bt_order_detail

// Prepares the search for e's key and address in h's tree. The key bytes
// must stay in place while the prepared key is used.
[[gnu::always_inline]] inline void bt_prepare_search(const BTreeHandle* h, const KeyEntry* e,
                                                   BtSearchKey* k) {
  using namespace bt_order_detail;
  k->key = e->key;
  k->len = e->key_length;
  k->bytes = e->key_length > 0 ? e->key_length : 0;
  k->address = e->address;
  k->page_size = h->tree->page_size;
  k->w0 = 0;
  k->w1 = 0;
  k->tail = 0;
  k->tail_len = -1;
  if (h->tree->order == bt_default_compare) {
    k->mode = BT_SEARCH_FOLDED;
  } else if (bt_in_raw_range_order(h)) {
    k->mode = k->bytes > 0 && e->key[0] >= bt_raw_range_from ? BT_SEARCH_RAW : BT_SEARCH_FOLDED;
  } else {
    k->mode = BT_SEARCH_POINTER;
    return;
  }
  if (k->mode == BT_SEARCH_FOLDED && k->bytes >= 8 && k->bytes <= 16 &&
      key_meets_no_fold(e->key, k->bytes)) {
    k->mode = BT_SEARCH_RAW;
  }
  if (k->mode == BT_SEARCH_FOLDED) {
    key_words<true>(e->key, k->bytes, k);
  } else {
    key_words<false>(e->key, k->bytes, k);
  }
}

// The order of k's key against the slot key of lb bytes at b (lb is 0 for a
// key read as empty), k prepared in BT_SEARCH_FOLDED (Fold) or BT_SEARCH_RAW:
// a negative number, 0 or a positive number where the tree's order gives -1,
// 0 or 1. Requires, for lb < 8, the eight bytes before b + lb readable (see
// slot_word0).
template <bool Fold>
[[gnu::always_inline]] inline int bt_search_key_order(const BtSearchKey& k, const uint8_t* b,
                                                      int32_t lb) {
  using namespace bt_order_detail;
  const int r0 = slot_word_order<Fold>(k.w0, slot_word0(b, lb));
  if (r0 != 0) return r0;
  if (lb == k.tail_len) {
    // Keys of one length from 9 to 16 bytes whose first words are equal:
    // their last eight bytes begin with bytes of those first words, equal
    // too (folded as the order reads them), and the bytes after them are
    // those of the second words, with the same zero padding. So the last
    // words order the keys as the second words do, and the lengths are
    // equal: no shift of the slot's second word into place.
    return slot_word_order<Fold>(k.tail, order_word<false>(b + lb - 8));
  }
  const int r1 = slot_word_order<Fold>(k.w1, slot_word1(b, lb));
  if (r1 != 0) return r1;
  const int32_t la = k.bytes;
  if (la > 16 && lb > 16) {
    // Equal padded words: the slot key begins as k's does, raw as k is.
    const int16_t rest_a = static_cast<int16_t>(la - 16);
    const int16_t rest_b = static_cast<int16_t>(lb - 16);
    if constexpr (Fold) return bt_default_order(k.key + 16, rest_a, b + 16, rest_b);
    return bt_bytewise_order(k.key + 16, rest_a, b + 16, rest_b);
  }
  if (la == lb) return 0;
  return la < lb ? -1 : 1;
}

namespace bt_search_detail {

// The binary search of bt_search_node over `count` slots of `Slot` bytes.
// `order(b, lb)` gives the sign of the order of the search key against a
// slot key of lb bytes at b; a slot whose key lies outside the page reads as
// an empty key (lb 0 at the node's start). The probes are those of the plain
// three-way search (middle (low + high) / 2, stop at an equal entry), so a
// node whose entries are out of order, as a damaged file may have them,
// gives the same position as ever. With Skip, the slots searched are the
// node's slots with slot `skip` taken out (slot j >= skip read from j + 1),
// as the node's slot array would be after that slot's removal, which moves
// no key bytes; `count` is then the count of that array. `before_equal`,
// when not null, tells whether the slot before the position compared equal
// (see bt_search_prepared). With Sound, for a node whose layout is
// sound (bt_node_layout_sound): every slot within the count then has its key
// inside the page (16 <= offset, offset + length <= ps), and the probes skip
// that test, with the same answers.
template <int32_t Slot, typename Order, bool Skip = false, bool Sound = false>
[[gnu::always_inline]] inline int16_t search_slots(const BtSearchKey* k, const uint8_t* node,
                                                   int32_t count, int32_t ps, Order order,
                                                   int16_t* pos, bool* key_equal,
                                                   int32_t skip = 0,
                                                   bool* before_equal = nullptr) {
  // Positions are 0..count; they fit 16 bits, the arithmetic runs in 32.
  const uint8_t* const slots = node + BT_NODE_HEADER;
  const uint32_t key_room = static_cast<uint32_t>(ps - BT_NODE_HEADER);
  int32_t low = 0;
  int32_t high = count - 1;
  // The last slot whose key compared equal and whose address lay above the
  // entry's. When the search ends at it (low), no slot compared above the
  // entry after it, and its key is the one under the position.
  int32_t equal_slot = -1;
  // Likewise the last slot whose key compared equal and whose address lay
  // below the entry's. `low` only rises to just past a slot that compared
  // below the entry, so a `low` above 0 is one past that slot, and the key
  // before the position is equal exactly when that slot is this one.
  int32_t equal_below = -1;
  while (low <= high) {
    const uint32_t mid = static_cast<uint32_t>(low + high) >> 1;
    const uint32_t at = Skip && mid >= static_cast<uint32_t>(skip) ? mid + 1 : mid;
    const uint8_t* s = slots + static_cast<size_t>(at) * Slot;
    // The key offset and length as unsigned 16-bit values: a negative one
    // reads as 32768 or more, past any page. 16 <= off and off + l <= ps in
    // one test: an offset below 16 makes off - 16 wrap to 2^32 - 16 or more.
    const uint32_t off = le_get_u16(s);
    const uint32_t l = le_get_u16(s + 2);
    const bool inside = Sound || static_cast<uint64_t>(off - BT_NODE_HEADER) + l <= key_room;
    const int r = inside ? order(node + off, static_cast<int32_t>(l)) : order.against_empty(node);
    if (r < 0) {
      high = static_cast<int32_t>(mid) - 1;
    } else if (r > 0) {
      low = static_cast<int32_t>(mid) + 1;
    } else {
      const int32_t a = le_get_i32(s + 4);
      if (k->address == a) {
        *pos = static_cast<int16_t>(mid);
        *key_equal = true;
        if (before_equal != nullptr) *before_equal = false;
        return 0;
      }
      if (k->address < a) {
        high = static_cast<int32_t>(mid) - 1;
        equal_slot = static_cast<int32_t>(mid);
      } else {
        low = static_cast<int32_t>(mid) + 1;
        equal_below = static_cast<int32_t>(mid);
      }
    }
  }
  // Not found: the entry lies between slots high and low = high + 1. The
  // search only ever lowers `high` to just below a slot that compared above
  // the entry, so a `low` inside the node is that slot.
  *pos = static_cast<int16_t>(low);
  *key_equal = low == equal_slot;
  if (before_equal != nullptr) *before_equal = low > 0 && equal_below == low - 1;
  return low < count ? -1 : 1;
}

// search_slots for a node of one kind; with Skip, for its slot array
// without slot `skip` (one slot fewer); Sound as for search_slots.
template <int32_t Slot, typename Order, bool Skip = false, bool Sound = false>
[[gnu::always_inline]] inline int16_t search_kind(const BtSearchKey* k, const uint8_t* node,
                                                  Order order, int16_t* pos, bool* key_equal,
                                                  int32_t skip = 0,
                                                  bool* before_equal = nullptr) {
  const int32_t ps = k->page_size;
  if constexpr (Sound) BT_REQUIRE(bt_node_layout_sound(node, static_cast<int16_t>(ps)));
  if constexpr (Skip) BT_REQUIRE(skip >= 0 && skip < node_count(node));
  // The entry count, bounded to the slots that fit into the page (a sound
  // layout has its slots end before its keys begin, inside the page).
  int32_t count = Skip ? static_cast<int16_t>(node_count(node) - 1) : node_count(node);
  if (!Sound && BT_NODE_HEADER + count * Slot > ps) {
    count = ps > BT_NODE_HEADER ? (ps - BT_NODE_HEADER) / Slot : 0;
  }
  if (count <= 0) {
    *pos = 0;
    *key_equal = false;
    if (before_equal != nullptr) *before_equal = false;
    return 1;
  }
  return search_slots<Slot, Order, Skip, Sound>(k, node, count, ps, order, pos, key_equal, skip,
                                                before_equal);
}

}  // namespace bt_search_detail

// The forms of the key order a search runs in: the padded words of a
// prepared key, folded or raw, and any other order through the tree's
// pointer. Each
// gives the sign of the order of the search key against a slot key of lb
// bytes at b, and against the empty key a slot outside the page reads as
// (the key at the node's start with length 0).
template <bool Fold>
struct BtWordOrder {
  const BtSearchKey* k;
  [[gnu::always_inline]] int operator()(const uint8_t* b, int32_t lb) const {
    return bt_search_key_order<Fold>(*k, b, lb);
  }
  // Every key but an empty one sorts after the empty key.
  [[gnu::always_inline]] int against_empty(const uint8_t*) const { return k->bytes > 0 ? 1 : 0; }
};
struct BtPointerOrder {
  const BtSearchKey* k;
  KeyComparator compare;
  [[gnu::always_inline]] int operator()(const uint8_t* b, int32_t lb) const {
    return compare(k->key, k->len, b, static_cast<int16_t>(lb));
  }
  [[gnu::always_inline]] int against_empty(const uint8_t* node) const {
    return compare(k->key, k->len, node, 0);
  }
};
using BtFoldedOrder = BtWordOrder<true>;
using BtRawOrder = BtWordOrder<false>;

// bt_search_prepared in the order `order` (one of the above, made for
// k and its tree).
template <bool Sound = false, typename Order>
[[gnu::always_inline]] inline int16_t bt_search_in_order(const BtSearchKey* k,
                                                         const uint8_t* node, Order order,
                                                         int16_t* pos, bool* key_equal,
                                                         bool* before_equal = nullptr) {
  using namespace bt_search_detail;
  if (node_is_leaf(node)) {
    return search_kind<BT_LEAF_SLOT, Order, false, Sound>(k, node, order, pos, key_equal, 0,
                                                          before_equal);
  }
  return search_kind<BT_INTERNAL_SLOT, Order, false, Sound>(k, node, order, pos, key_equal, 0,
                                                            before_equal);
}

// bt_search_node for a key prepared by bt_prepare_search on h's tree: result
// -1, 0 or 1 and the position through `pos`. Also gives, through key_equal,
// whether the slot at *pos is one of the node's entries and its key (read as
// bt_slot_key_view gives it) equals the search key in the tree's order:
// known from the search itself, with no comparison more. Likewise, through
// `before_equal` when it is not null, whether *pos > 0 and the key of slot
// *pos - 1 (read the same way) equals the search key: the search probed that
// slot last of all those below the position. That answer is given for an
// entry not found (result -1 or 1); on a found one it is false. Both answers
// are what bt_equal_key gives for those slots, on any node the search reads,
// its keys in order or not. With Sound, for a node whose layout is
// sound (bt_node_sound holds for it): the same answers without the tests of
// each key against the page's bounds.
template <bool Sound = false>
[[gnu::always_inline]] inline int16_t bt_search_prepared(const BTreeHandle* h,
                                                         const BtSearchKey* k,
                                                         const uint8_t* node, int16_t* pos,
                                                         bool* key_equal,
                                                         bool* before_equal = nullptr) {
  if (k->mode == BT_SEARCH_FOLDED) {
    return bt_search_in_order<Sound>(k, node, BtFoldedOrder{k}, pos, key_equal, before_equal);
  }
  if (k->mode == BT_SEARCH_RAW) {
    return bt_search_in_order<Sound>(k, node, BtRawOrder{k}, pos, key_equal, before_equal);
  }
  return bt_search_in_order<Sound>(k, node, BtPointerOrder{k, h->tree->order}, pos,
                                   key_equal, before_equal);
}

// bt_search_prepared in node n as it is once its slot `skip` (0 <= skip <
// count) is removed by bt_node_remove, which moves key bytes but not their
// contents, for a node whose layout is sound with room for all its slots in
// a page of the file's size: the same result, position and key_equal,
// without changing a byte of n. Through `before_equal`, when it is not null,
// whether the slot before *pos in the slot array without slot `skip`
// compared equal, as bt_search_prepared tells it for the whole array (given
// for an entry not found; false on a found one). With Sound, for a node
// whose layout is sound (bt_node_sound holds for it in h's tree): the same
// answers without the tests of each key against the page's bounds.
template <bool Sound = false>
[[gnu::always_inline]] inline int16_t bt_search_prepared_without(
    const BTreeHandle* h, const BtSearchKey* k, const uint8_t* node, int16_t skip, int16_t* pos,
    bool* key_equal, bool* before_equal = nullptr) {
  using namespace bt_search_detail;
  const auto in_order = [&](auto order) -> int16_t {
    using Order = decltype(order);
    if (node_is_leaf(node)) {
      return search_kind<BT_LEAF_SLOT, Order, true, Sound>(k, node, order, pos, key_equal, skip,
                                                           before_equal);
    }
    return search_kind<BT_INTERNAL_SLOT, Order, true, Sound>(k, node, order, pos, key_equal,
                                                             skip, before_equal);
  };
  if (k->mode == BT_SEARCH_FOLDED) return in_order(BtFoldedOrder{k});
  if (k->mode == BT_SEARCH_RAW) return in_order(BtRawOrder{k});
  return in_order(BtPointerOrder{k, h->tree->order});
}

#endif  // VORNA_ENGINE_BTREE_NODE_SEARCH_H_
