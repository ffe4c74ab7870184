// Internals of the index layer shared by its source files: the node page
// layout, the node-level operations, the layer state and the helpers of
// search, insertion and deletion. Nothing outside engine/btree (and its
// tests) includes this header.
//
// Node page layout (all integers little-endian):
//   0  32  leftmost-child field: LEAF_MARK in a leaf, the leftmost child page
//          in an internal node, 0 in a free page
//   4  32  previous link (in a free page: the next free page)
//   8  32  next link
//   12 16  entry count (signed; -1 in an internal node with no child at all)
//   14 16  key-area start (page size when the node holds no key bytes)
//   16 ..  slots: leaf 8 bytes (key offset 16, key length 16, address 32);
//          internal 12 bytes (the same, then child page 32)
// Key bytes are packed against the page end in slot order; adjacent slots with
// equal keys may share one copy (the same key offset).
//
// Header page (page 0): page size 16, root 32, page count 32, first leaf 32,
// last leaf 32, free-list head 32, height 16, check word 16 (exclusive-or of
// the twelve 16-bit words at offsets 0..22), the rest unused.
#ifndef VORNA_ENGINE_BTREE_BTREE_INTERNAL_H_
#define VORNA_ENGINE_BTREE_BTREE_INTERNAL_H_

#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/btree/btree.h"
#include "platform/le.h"

// ---- Page layout accessors -----------------------------------------------------
// Longest path from a root to a leaf that a walk follows before it calls the
// tree damaged. A sound tree is far shallower (every internal node but a
// transient new root has at least two children); the bound only keeps a
// damaged file whose child links form a cycle from looping for ever.
constexpr int32_t BT_MAX_DEPTH = 256;
constexpr int16_t BT_NODE_HEADER = 16;
constexpr int16_t BT_LEAF_SLOT = 8;
constexpr int16_t BT_INTERNAL_SLOT = 12;
constexpr int16_t BT_HEADER_FIELDS = 26;

// The fewest buffers the pool may have: the most pages one operation keeps
// fixed at the same time. Between calls no page is fixed, so a pool of this
// size lets every operation get every buffer it asks for, and only a failing
// read or write can stop a change half-way.
//   - insert (insert*.cpp): registering a child in its parent holds the target
//     node, the leaf holding the separator's key, and either the neighbour a
//     shift fills or the new node of a split, and with it one low-entry leaf
//     (the separator a unit entering at an internal node's front needs, or
//     the fit test at position -1): 4;
//   - delete (delete.cpp): a merge holds the parent, both nodes and the
//     low-entry leaf of the right node's leftmost child: 4;
//   - replace keeps the leaf of the new entry fixed through the nested delete
//     and insert: 1 + 4 = 5.
// The randomized model test measures the most pages held at once and holds it
// to this bound.
constexpr int16_t BT_MIN_BUFFERS = 5;

inline int32_t node_leftmost(const uint8_t* n) { return le_get_i32(n + 0); }
inline int32_t node_prev(const uint8_t* n) { return le_get_i32(n + 4); }
inline int32_t node_next(const uint8_t* n) { return le_get_i32(n + 8); }
inline int16_t node_count(const uint8_t* n) { return le_get_i16(n + 12); }
inline int16_t node_key_start(const uint8_t* n) { return le_get_i16(n + 14); }
inline void node_set_leftmost(uint8_t* n, int32_t v) { le_put_i32(n + 0, v); }
inline void node_set_prev(uint8_t* n, int32_t v) { le_put_i32(n + 4, v); }
inline void node_set_next(uint8_t* n, int32_t v) { le_put_i32(n + 8, v); }
inline void node_set_count(uint8_t* n, int16_t v) { le_put_i16(n + 12, v); }
inline void node_set_key_start(uint8_t* n, int16_t v) { le_put_i16(n + 14, v); }
inline bool node_is_leaf(const uint8_t* n) { return node_leftmost(n) == LEAF_MARK; }
inline int16_t node_slot_size(const uint8_t* n) {
  return node_is_leaf(n) ? BT_LEAF_SLOT : BT_INTERNAL_SLOT;
}
inline uint8_t* node_slot(uint8_t* n, int16_t i) {
  return n + BT_NODE_HEADER + i * node_slot_size(n);
}
inline const uint8_t* node_slot(const uint8_t* n, int16_t i) {
  return n + BT_NODE_HEADER + i * node_slot_size(n);
}
inline int16_t slot_key_offset(const uint8_t* n, int16_t i) { return le_get_i16(node_slot(n, i)); }
inline int16_t slot_key_length(const uint8_t* n, int16_t i) { return le_get_i16(node_slot(n, i) + 2); }
inline int32_t slot_address(const uint8_t* n, int16_t i) { return le_get_i32(node_slot(n, i) + 4); }
inline int32_t slot_child(const uint8_t* n, int16_t i) { return le_get_i32(node_slot(n, i) + 8); }
inline const uint8_t* slot_key(const uint8_t* n, int16_t i) { return n + slot_key_offset(n, i); }
// Slots a and b share one copy of their key bytes: the same offset and the
// same length. An empty key has the offset of the key after it without
// sharing anything, so the offset alone does not tell.
inline bool slots_share_bytes(const uint8_t* n, int a, int b) {
  const int16_t ia = static_cast<int16_t>(a);
  const int16_t ib = static_cast<int16_t>(b);
  return slot_key_offset(n, ia) == slot_key_offset(n, ib) &&
         slot_key_length(n, ia) == slot_key_length(n, ib);
}

// Wide lanes (slot_lanes.cpp): on an x86-64 host built by GCC or Clang, runs
// of at least BT_WIDE_PAIRS pairs of leaf slots go to the 32-byte forms of
// the loops below when the CPU has them (bt_wide_lanes, set at start-up).
// Each takes `pairs` 16-byte pairs of slots and adds d to lanes 0 and 4 of
// each pair: in place (bt_move_key_offsets_wide), moved one slot to the front
// (from `to` + 8 to `to`), or one slot to the end (the run ending at `end`).
#if defined(__x86_64__) && defined(__GNUC__) && \
    (defined(__clang__) || __GNUC__ >= 6)
#define BT_WIDE_LANES 1
#else
#define BT_WIDE_LANES 0
#endif
constexpr int32_t BT_WIDE_PAIRS = 16;
#if BT_WIDE_LANES
extern const bool bt_wide_lanes;
void bt_move_key_offsets_wide(uint8_t* s, int32_t pairs, uint16_t d);
void bt_slide_leaf_pairs_down_wide(uint8_t* to, int32_t pairs, uint16_t d);
void bt_slide_leaf_pairs_up_wide(uint8_t* end, int32_t pairs, uint16_t d);
#endif

// Adds `delta` to the key offsets of slots first..first+n-1 of `node`, whose
// slots are `slot` bytes long (key bytes moved by `delta` within the page).
// Each offset takes the sum modulo 2^16, as a 16-bit field stores it. On a
// little-endian host whole runs of slots go at once, 16 bytes at a time: an
// offset is the first 16-bit lane of its slot, and lanes add without carries
// between them. Long runs of leaf slots go 64 bytes (eight slots) per step.
inline void bt_move_key_offsets(uint8_t* node, int16_t n, int16_t slot, int16_t delta,
                                int16_t first = 0) {
  uint8_t* s = node + BT_NODE_HEADER + first * slot;
  int32_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    typedef uint16_t Lanes __attribute__((vector_size(16)));
    const uint16_t d = static_cast<uint16_t>(delta);
    const auto add = [](uint8_t* at, Lanes a) __attribute__((always_inline)) {
      Lanes v;
      std::memcpy(&v, at, sizeof v);
      v += a;
      std::memcpy(at, &v, sizeof v);
    };
    if (slot == BT_LEAF_SLOT) {
      // Two slots in 16 bytes: offsets in lanes 0 and 4.
      const Lanes a = {d, 0, 0, 0, d, 0, 0, 0};
      const int32_t pairs = n > 0 ? n / 2 : 0;
      uint8_t* const stop = s + pairs * 16;
#if BT_WIDE_LANES
      if (pairs >= BT_WIDE_PAIRS && bt_wide_lanes) {
        bt_move_key_offsets_wide(s, pairs, d);
        s = stop;
      }
#endif
      for (; stop - s >= 64; s += 64) {
        add(s, a);
        add(s + 16, a);
        add(s + 32, a);
        add(s + 48, a);
      }
      for (; s != stop; s += 16) add(s, a);
      i = pairs * 2;
    } else if (slot == BT_INTERNAL_SLOT) {
      // Four slots in 48 bytes: offsets at bytes 0, 12, 24 and 36.
      const Lanes a0 = {d, 0, 0, 0, 0, 0, d, 0};
      const Lanes a1 = {0, 0, 0, 0, d, 0, 0, 0};
      const Lanes a2 = {0, 0, d, 0, 0, 0, 0, 0};
      for (; i + 4 <= n; i += 4, s += 48) {
        add(s, a0);
        add(s + 16, a1);
        add(s + 32, a2);
      }
    }
  }
  for (; i < n; ++i, s += slot) {
    le_put_i16(s, static_cast<int16_t>(le_get_i16(s) + delta));
  }
}

// Moves the `n` leaf slots first+1..first+n of `node` one slot towards the
// front (to first..first+n-1), adding `delta` to each moved key offset: the
// bytes memmove of those slots and then bt_move_key_offsets over them leave,
// in one pass. The slot at first+n keeps its old bytes. On a little-endian
// host 16 bytes (two slots) go at a time, each loaded before the store that
// overlaps it.
[[gnu::always_inline]] inline void bt_slide_leaf_slots_down(uint8_t* node, int16_t first, int16_t n,
                                                            int16_t delta) {
  uint8_t* to = node + BT_NODE_HEADER + first * BT_LEAF_SLOT;
  int32_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    typedef uint16_t Lanes __attribute__((vector_size(16)));
    const uint16_t d = static_cast<uint16_t>(delta);
    const Lanes a = {d, 0, 0, 0, d, 0, 0, 0};
    const auto step = [a](uint8_t* at) __attribute__((always_inline)) {
      Lanes v;
      std::memcpy(&v, at + BT_LEAF_SLOT, sizeof v);
      v += a;
      std::memcpy(at, &v, sizeof v);
    };
#if BT_WIDE_LANES
    if (n >= 2 * BT_WIDE_PAIRS && bt_wide_lanes) {
      bt_slide_leaf_pairs_down_wide(to, n / 2, d);
      i = n / 2 * 2;
      to += n / 2 * 16;
    }
#endif
    for (; i + 8 <= n; i += 8, to += 64) {
      step(to);
      step(to + 16);
      step(to + 32);
      step(to + 48);
    }
    for (; i + 2 <= n; i += 2, to += 16) step(to);
  }
  for (; i < n; ++i, to += BT_LEAF_SLOT) {
    std::memmove(to, to + BT_LEAF_SLOT, BT_LEAF_SLOT);
    le_put_i16(to, static_cast<int16_t>(le_get_i16(to) + delta));
  }
}

// Moves the `n` leaf slots first..first+n-1 of `node` one slot towards the
// end (to first+1..first+n), adding `delta` to each moved key offset: the
// bytes memmove of those slots and then bt_move_key_offsets over their new
// places leave, in one pass. The slot at first keeps its old bytes. Walks
// from the end, 16 bytes at a time on a little-endian host.
[[gnu::always_inline]] inline void bt_slide_leaf_slots_up(uint8_t* node, int16_t first, int16_t n,
                                                          int16_t delta) {
  uint8_t* from = node + BT_NODE_HEADER + (first + n) * BT_LEAF_SLOT;  // end of the run
  int32_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    typedef uint16_t Lanes __attribute__((vector_size(16)));
    const uint16_t d = static_cast<uint16_t>(delta);
    const Lanes a = {d, 0, 0, 0, d, 0, 0, 0};
    const auto step = [a](uint8_t* end) __attribute__((always_inline)) {
      Lanes v;
      std::memcpy(&v, end - 16, sizeof v);
      v += a;
      std::memcpy(end - 16 + BT_LEAF_SLOT, &v, sizeof v);
    };
#if BT_WIDE_LANES
    if (n >= 2 * BT_WIDE_PAIRS && bt_wide_lanes) {
      bt_slide_leaf_pairs_up_wide(from, n / 2, d);
      i = n / 2 * 2;
      from -= n / 2 * 16;
    }
#endif
    for (; i + 8 <= n; i += 8, from -= 64) {
      step(from);
      step(from - 16);
      step(from - 32);
      step(from - 48);
    }
    for (; i + 2 <= n; i += 2, from -= 16) step(from);
  }
  for (; i < n; ++i, from -= BT_LEAF_SLOT) {
    uint8_t* to = from;  // the slot before `from` moves up to `from`
    std::memmove(to, from - BT_LEAF_SLOT, BT_LEAF_SLOT);
    le_put_i16(to, static_cast<int16_t>(le_get_i16(to) + delta));
  }
}

// ---- In-memory entry -----------------------------------------------------------
struct KeyEntry {
  const uint8_t* key;
  int16_t key_length;
  int32_t address;
  int16_t duplicates;  // 0: refuse an equal key next to the position
  int32_t child;       // used only when put into an internal node
  // What the node search of the insertion step found beside e's position in
  // the leaf e goes into (1 equal, 0 not, -1 not known): whether the key of
  // the entry after that position, and of the entry before it, equal e's.
  // They name entries, not slots, so they stay true while units leave that
  // leaf around those entries (the shifts). Only a caller that knows they
  // describe the node at hand passes them on (bt_node_drop_then_insert).
  int8_t equal_after = -1;
  int8_t equal_before = -1;
};

// ---- Layer state ---------------------------------------------------------------
extern PagePool* bt_pool;            // null when the layer is not set up
extern int16_t bt_layer_page_size;   // 0 when not set up
extern int16_t bt_layer_buffers;     // 0 when not set up
extern HandleRegistry bt_trees;      // open TreeDescriptors, newest first
extern HandleRegistry bt_handles;    // open BTreeHandles, newest first

// Sets bt_error and bt_error_class.
inline void bt_fail(int16_t code, int16_t error_class) {
  bt_error = code;
  bt_error_class = error_class;
}

// The handle and the descriptor last found registered by the checks below
// (layer.cpp). Validation by membership walks a registry; a record equal to
// one of these is registered without the walk. Each is cleared where its
// record leaves its registry, so neither ever names a record that is not
// registered; null when none is known.
extern const BTreeHandle* bt_known_handle;
extern const TreeDescriptor* bt_known_tree;

// Handle check then index-file check (code 15 or 14, class 10): 1 or 0.
// Inline for a handle and descriptor both known registered (the usual case
// of a run of operations on one handle); the _full forms walk the registries.
int16_t bt_check_handle_full(BTreeHandle* h);
int16_t bt_check_tree_descriptor(TreeDescriptor* t);
inline int16_t bt_check_handle(BTreeHandle* h) {
  if (h != nullptr && h == bt_known_handle && h->tree != nullptr && h->tree == bt_known_tree) {
    return 1;
  }
  return bt_check_handle_full(h);
}
// 1 if `length` (taken unsigned) is at most the layer page size minus 28; sets
// no error. A layer page size of 26 or 27 leaves no room for any key beside
// the node header and one internal slot: 0 for every length then.
inline int16_t bt_key_fits(int16_t length) {
  if (bt_layer_page_size < BT_NODE_HEADER + BT_INTERNAL_SLOT) return 0;
  const uint16_t limit = static_cast<uint16_t>(bt_layer_page_size - 28);
  return static_cast<uint16_t>(length) <= limit ? 1 : 0;
}

int16_t bt_read_header(TreeDescriptor* t);
int16_t bt_write_header(TreeDescriptor* t);
int16_t bt_init_header(TreeDescriptor* t, int16_t page_size);

// ---- Comparison ------------------------------------------------------------------
// The default order (bt_default_compare), inline so that the node search and
// the equal-key tests of a file in that order need no call through a pointer.
//
// Eight bytes are taken at a time. Bytes that are equal are equal folded too,
// so only a word that differs from the other key's is looked at more
// closely: its first differing byte, folded, and when that is a difference
// of letter case only, the whole word with its bytes a-z made A-Z (every
// other byte stays as it is); the folded words, read in byte order, decide.
// Folded words that are still equal (the keys differ only in letter case
// there) let the walk go on. A key tail shorter than a word is compared as
// the last eight bytes of the common length, which overlap bytes already
// found equal; keys shorter than eight bytes are compared byte by byte.
namespace bt_order_detail {

inline uint64_t load_word(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// The word with each of its bytes a-z (0x61-0x7A) lowered by 0x20. Every
// step works on the seven low bits of each byte, so no carry crosses a byte.
inline uint64_t fold_word(uint64_t w) {
  constexpr uint64_t ones = 0x0101010101010101ull;
  constexpr uint64_t high = 0x8080808080808080ull;
  const uint64_t low7 = w & ~high;
  const uint64_t from_a = low7 + ones * (0x80 - 0x61);      // high bit: byte >= 0x61
  const uint64_t past_z = low7 + ones * (0x80 - 0x7B);      // high bit: byte >= 0x7B
  const uint64_t lower = from_a & ~past_z & ~w & high;      // 0x80 in each a-z byte
  return w - (lower >> 2);
}

// The word's bytes as a number whose most significant byte is the first.
inline uint64_t in_byte_order(uint64_t w) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(w);
  return w;
}

inline uint8_t fold_byte(uint8_t c) {
  return static_cast<uint8_t>(c - 0x61) < 26 ? static_cast<uint8_t>(c - 0x20) : c;
}

// True when two words are equal folded. Words that differ in any bit but
// 0x20 of a byte differ folded too, since folding changes only that bit.
[[gnu::always_inline]] inline bool words_equal_folded(uint64_t wa, uint64_t wb) {
  const uint64_t diff = wa ^ wb;
  if (diff == 0) return true;
  if ((diff & ~0x2020202020202020ull) != 0) return false;
  return fold_word(wa) == fold_word(wb);
}

// -1, 0 or 1 for two words at the same place of both keys: 0 when they are
// equal folded. Mostly the first byte that differs decides at once (folded,
// its two values still differ); only a difference of letter case there
// needs the whole words folded.
inline int16_t compare_words(uint64_t wa, uint64_t wb) {
  if (wa == wb) return 0;
  const uint64_t diff = wa ^ wb;
  int shift;
  if constexpr (std::endian::native == std::endian::little) {
    shift = __builtin_ctzll(diff) & ~7;
  } else {
    shift = 56 - (__builtin_clzll(diff) & ~7);
  }
  const uint8_t x = fold_byte(static_cast<uint8_t>(wa >> shift));
  const uint8_t y = fold_byte(static_cast<uint8_t>(wb >> shift));
  if (x != y) return x < y ? -1 : 1;
  const uint64_t fa = fold_word(wa);
  const uint64_t fb = fold_word(wb);
  if (fa == fb) return 0;
  return in_byte_order(fa) < in_byte_order(fb) ? -1 : 1;
}

// -1, 0 or 1 for two words at the same place of both keys, unfolded.
inline int16_t compare_raw_words(uint64_t wa, uint64_t wb) {
  if (wa == wb) return 0;
  return in_byte_order(wa) < in_byte_order(wb) ? -1 : 1;
}

// bt_default_order (Fold) or bt_bytewise_order.
template <bool Fold>
[[gnu::always_inline]] inline int16_t key_order(const uint8_t* a, int16_t la, const uint8_t* b,
                                                int16_t lb) {
  if (la <= 0) return lb <= 0 ? 0 : -1;
  if (lb <= 0) return 1;
  auto words = [](uint64_t wa, uint64_t wb) __attribute__((always_inline)) {
    return Fold ? compare_words(wa, wb) : compare_raw_words(wa, wb);
  };
  const int32_t n = la < lb ? la : lb;
  if (n >= 8) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
      const int16_t r = words(load_word(a + i), load_word(b + i));
      if (r != 0) return r;
    }
    if (i < n) {
      const int16_t r = words(load_word(a + n - 8), load_word(b + n - 8));
      if (r != 0) return r;
    }
  } else {
    for (int32_t i = 0; i < n; ++i) {
      if (a[i] == b[i]) continue;
      const uint8_t x = Fold ? fold_byte(a[i]) : a[i];
      const uint8_t y = Fold ? fold_byte(b[i]) : b[i];
      if (x != y) return x < y ? -1 : 1;
    }
  }
  if (la == lb) return 0;
  return la < lb ? -1 : 1;
}

}  // namespace bt_order_detail

[[gnu::always_inline]] inline int16_t bt_default_order(const uint8_t* a, int16_t la,
                                                       const uint8_t* b, int16_t lb) {
  return bt_order_detail::key_order<true>(a, la, b, lb);
}

// Unsigned bytes, unfolded, eight at a time as bt_default_order takes them;
// an empty (or negative) length is the empty key; of two keys equal over the
// shorter length the shorter sorts first. -1, 0 or 1.
[[gnu::always_inline]] inline int16_t bt_bytewise_order(const uint8_t* a, int16_t la,
                                                        const uint8_t* b, int16_t lb) {
  return bt_order_detail::key_order<false>(a, la, b, lb);
}

// The order registered by bt_register_raw_range_order (null: none) and the
// first byte of its raw keys.
extern KeyComparator bt_raw_range_comparator;
extern uint8_t bt_raw_range_from;

// True when both keys are raw keys of the registered order.
inline bool bt_both_raw(const uint8_t* a, int16_t la, const uint8_t* b, int16_t lb) {
  return la > 0 && lb > 0 && a[0] >= bt_raw_range_from && b[0] >= bt_raw_range_from;
}

// The registered order computed inline: what bt_raw_range_comparator returns.
[[gnu::always_inline]] inline int16_t bt_raw_range_order(const uint8_t* a, int16_t la,
                                                         const uint8_t* b, int16_t lb) {
  if (bt_both_raw(a, la, b, lb)) return bt_bytewise_order(a, la, b, lb);
  return bt_default_order(a, la, b, lb);
}

// True when h's file is in the registered raw-range order.
inline bool bt_in_raw_range_order(const BTreeHandle* h) {
  return bt_raw_range_comparator != nullptr && h->tree->order == bt_raw_range_comparator;
}

// Every comparison of the layer goes through the file's order, whichever
// handle acts (see TreeDescriptor): the node search, the equal-key tests that
// decide key sharing, the units a shift moves, separators and merges.
inline int16_t bt_compare_keys(const BTreeHandle* h, const uint8_t* a, int16_t la,
                               const uint8_t* b, int16_t lb) {
  const KeyComparator order = h->tree->order;
  if (order == bt_default_compare) return bt_default_order(a, la, b, lb);
  if (bt_in_raw_range_order(h)) return bt_raw_range_order(a, la, b, lb);
  return order(a, la, b, lb);
}
// True when the default order finds the two keys equal. Keys of different
// lengths never are (a proper prefix sorts first) and two empty keys always
// are, so only keys of one length are compared, word by word as
// bt_default_order does.
[[gnu::always_inline]] inline bool bt_default_equal(const uint8_t* a, int16_t la,
                                                    const uint8_t* b, int16_t lb) {
  using namespace bt_order_detail;
  if (la <= 0 || lb <= 0) return la <= 0 && lb <= 0;
  if (la != lb) return false;
  const int32_t n = la;
  if (n < 8) {
    for (int32_t i = 0; i < n; ++i) {
      if (a[i] != b[i] && fold_byte(a[i]) != fold_byte(b[i])) return false;
    }
    return true;
  }
  if (n <= 16) {
    // The first and the last word (the same one at eight bytes) cover the
    // keys; both are tested at once: equal outright, or differing in a bit
    // other than 0x20 of a byte (differing folded too), or else folded.
    const uint64_t a0 = load_word(a);
    const uint64_t b0 = load_word(b);
    const uint64_t a1 = load_word(a + n - 8);
    const uint64_t b1 = load_word(b + n - 8);
    const uint64_t diff = (a0 ^ b0) | (a1 ^ b1);
    if (diff == 0) return true;
    if ((diff & ~0x2020202020202020ull) != 0) return false;
    return fold_word(a0) == fold_word(b0) && fold_word(a1) == fold_word(b1);
  }
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    if (!words_equal_folded(load_word(a + i), load_word(b + i))) return false;
  }
  return i == n || words_equal_folded(load_word(a + n - 8), load_word(b + n - 8));
}

// 1 when the file's order finds the two keys equal, else 0.
[[gnu::always_inline]] inline int16_t bt_keys_equal(const BTreeHandle* h, const uint8_t* a,
                                                    int16_t la, const uint8_t* b, int16_t lb) {
  if (h->tree->order == bt_default_compare) return bt_default_equal(a, la, b, lb) ? 1 : 0;
  if (bt_in_raw_range_order(h)) {
    // Raw keys are equal only byte for byte; a raw key and another one differ
    // in their first byte in the default order too.
    if (bt_both_raw(a, la, b, lb)) {
      return la == lb && std::memcmp(a, b, static_cast<size_t>(la)) == 0 ? 1 : 0;
    }
    return bt_default_equal(a, la, b, lb) ? 1 : 0;
  }
  return h->tree->order(a, la, b, lb) == 0 ? 1 : 0;
}
// Entries order by key, then by record address as a signed 32-bit number.
inline int16_t bt_compare_entries(const BTreeHandle* h, const uint8_t* ka, int16_t la,
                                  int32_t ra, const uint8_t* kb, int16_t lb, int32_t rb) {
  const int16_t r = bt_compare_keys(h, ka, la, kb, lb);
  if (r != 0) return r < 0 ? -1 : 1;
  if (ra == rb) return 0;
  return ra < rb ? -1 : 1;
}

// ---- Node operations on a fixed node ---------------------------------------------
// True when slot i is one of the node's entries (0 <= i < count, the slots
// inside a page of `page_size` bytes) and its key bytes lie inside the page.
// Used wherever a key is read from a page other than the one being changed
// (low entries, cursor reads).
inline bool bt_slot_readable(const uint8_t* node, int16_t i, int16_t page_size) {
  if (i < 0 || i >= node_count(node)) return false;
  if (BT_NODE_HEADER + (i + 1) * node_slot_size(node) > page_size) return false;
  const int32_t off = slot_key_offset(node, i);
  const int32_t l = slot_key_length(node, i);
  return off >= BT_NODE_HEADER && l >= 0 && off + l <= page_size;
}
// Result -1, 0 or 1 and the position through `pos`.
int16_t bt_search_node(BTreeHandle* h, const KeyEntry* e, const uint8_t* node, int16_t* pos);
int16_t bt_node_insert(BTreeHandle* h, const KeyEntry* e, uint8_t* node, int16_t pos);
// bt_node_insert of e at pos of leaf `node` (the same checks, bytes, result
// and error) with the equal-key tests of the neighbours already answered:
// `equal_at` is whether pos < count and bt_equal_key(h, e, node, pos) is 1,
// `equal_before` whether pos > 0 and bt_equal_key(h, e, node, pos - 1) is 1,
// as the node search tells them (bt_search_prepared).
int16_t bt_leaf_insert_known(BTreeHandle* h, const KeyEntry* e, uint8_t* node, int16_t pos,
                             bool equal_at, bool equal_before);
// For a leaf: 0 when e does not fit at pos (an empty leaf takes anything,
// else bt_entry_fits(h, e, node, pos, 0, count - 1) decides), the node
// unchanged; otherwise bt_node_insert of e at pos and its result (1, or -1
// with its error). A neighbour's key that the fit test compares is not
// compared again for the insertion.
int16_t bt_leaf_insert_if_fits(BTreeHandle* h, const KeyEntry* e, uint8_t* node, int16_t pos);
void bt_node_remove(uint8_t* node, int16_t pos);
// Puts e (key, address, child) into slot k of `node` in place of its entry:
// the bytes bt_node_remove(node, k) and then bt_node_insert of e at k leave,
// for a node whose layout is sound with room for e's key in place of slot
// k's, where slot k's key is not empty and shares no bytes with a neighbour,
// e's key lies outside the node and equals neither neighbour's key (the
// caller checks all of that): the keys of slots 0..k-1 move by the
// difference of the two lengths, bytes a shorter key leaves free are zeroed.
void bt_node_replace_slot(uint8_t* node, int16_t k, const KeyEntry* e);
// In a leaf whose layout is sound: when removing its entry r and then
// inserting e at position q of what is left would leave e with bytes of its
// own (e's key lies outside the node, equals neither neighbour's, and fits
// once entry r is gone), makes exactly the bytes bt_node_remove(node, r) and
// bt_node_insert of e at q leave, in one pass, and returns true; otherwise
// changes nothing and returns false. With `known`, e's equal_after and
// equal_before (both 0 or 1) answer the equal-key tests of the neighbours e
// gets there, the entries at q and q - 1 once r is gone, in place of
// bt_equal_key.
bool bt_node_drop_then_insert(BTreeHandle* h, const KeyEntry* e, uint8_t* node, int16_t r,
                              int16_t q, bool known = false);
// bt_node_drop_then_insert (the same decision and bytes) for a leaf whose
// layout is sound (bt_node_layout_sound for h's page size): the bounds and
// the room that layout answers are not tested again.
bool bt_sound_leaf_drop_then_insert(BTreeHandle* h, const KeyEntry* e, uint8_t* node, int16_t r,
                                    int16_t q, bool known);
int16_t bt_node_used(BTreeHandle* h, const uint8_t* node);
int16_t bt_node_free(BTreeHandle* h, const uint8_t* node);
int16_t bt_is_duplicate(BTreeHandle* h, const KeyEntry* e, const uint8_t* node, int16_t pos);
// Key bytes of slot i, or an empty key when the slot's offset and length do
// not describe bytes inside a page of `ps` bytes.
inline void bt_slot_key_view(const uint8_t* n, int16_t i, int16_t ps, const uint8_t** key,
                             int16_t* len) {
  const int32_t off = slot_key_offset(n, i);
  const int32_t l = slot_key_length(n, i);
  if (off < BT_NODE_HEADER || l < 0 || off + l > ps) {
    *key = n;
    *len = 0;
    return;
  }
  *key = n + off;
  *len = static_cast<int16_t>(l);
}
// 1 when e's key equals the key of slot i of `node` (read as bt_slot_key_view
// gives it), else 0.
[[gnu::always_inline]] inline int16_t bt_equal_key(const BTreeHandle* h, const KeyEntry* e,
                                                   const uint8_t* node, int16_t i) {
  const uint8_t* k;
  int16_t l;
  bt_slot_key_view(node, i, h->tree->page_size, &k, &l);
  return bt_keys_equal(h, e->key, e->key_length, k, l);
}
int16_t bt_equal_keys(BTreeHandle* h, const uint8_t* a, int16_t ia, const uint8_t* b, int16_t ib);
// Bytes that slots i..j (i below 0 taken as 0) and their keys take: the key
// bytes from slot i's key offset to the end of slot j's key, and the slots
// themselves; 0 when j < i.
inline int16_t bt_used_range(const uint8_t* node, int16_t i, int16_t j) {
  if (i < 0) i = 0;
  if (j < i) return 0;
  const int16_t slot = node_slot_size(node);
  const uint8_t* si = node + BT_NODE_HEADER + i * slot;
  const uint8_t* sj = node + BT_NODE_HEADER + j * slot;
  const int32_t keys = le_get_i16(sj) + le_get_i16(sj + 2) - le_get_i16(si);
  return static_cast<int16_t>(keys + (j - i + 1) * slot);
}
namespace bt_fit_detail {
// bt_entry_fits with i at least 0; `equal(k)` answers bt_equal_key(h, e,
// node, k) and is asked only when the room is tight, for slot pos - 1 first.
template <typename Equal>
[[gnu::always_inline]] inline int16_t entry_fits(BTreeHandle* h, const KeyEntry* e,
                                                 const uint8_t* node, int16_t pos, int16_t i,
                                                 int16_t j, Equal equal) {
  const int16_t available =
      static_cast<int16_t>(h->tree->page_size - BT_NODE_HEADER - bt_used_range(node, i, j));
  // The room needed with and without sharing a neighbour's key bytes: when
  // both answers agree, the neighbours' keys need not be compared.
  const int16_t with_share = node_slot_size(node);
  const int16_t alone = static_cast<int16_t>(with_share + e->key_length);
  if (available >= with_share && available >= alone) return 1;
  if (available < with_share && available < alone) return 0;
  bool shared = false;
  if (i <= pos && pos <= j + 1) {
    shared = (i < pos && equal(static_cast<int16_t>(pos - 1))) || (pos <= j && equal(pos));
  }
  const int16_t needed = shared ? with_share : alone;
  return available >= needed ? 1 : 0;
}
}  // namespace bt_fit_detail

// 1 when e fits at position pos of `node` holding only slots i..j (i below
// 0 taken as 0), else 0: the room left beside those slots takes one more
// slot, and e's key bytes unless they can share the bytes of an equal key
// beside pos within i..j. Inline, since every insertion step asks it.
[[gnu::always_inline]] inline int16_t bt_entry_fits(BTreeHandle* h, const KeyEntry* e,
                                                   const uint8_t* node, int16_t pos, int16_t i,
                                                   int16_t j) {
  if (i < 0) i = 0;
  return bt_fit_detail::entry_fits(h, e, node, pos, i, j,
                                   [h, e, node](int16_t k) __attribute__((always_inline)) {
                                     return bt_equal_key(h, e, node, k) == 1;
                                   });
}
// bt_entry_fits(h, e, node, pos, 0, count - 1) for a node of `count`
// entries, with the neighbours' equal-key tests answered as
// bt_leaf_insert_known takes them.
[[gnu::always_inline]] inline int16_t bt_entry_fits_known(BTreeHandle* h, const KeyEntry* e,
                                                         const uint8_t* node, int16_t pos,
                                                         int16_t count, bool equal_at,
                                                         bool equal_before) {
  return bt_fit_detail::entry_fits(h, e, node, pos, 0, static_cast<int16_t>(count - 1),
                                   [pos, equal_at, equal_before](int16_t k)
                                       __attribute__((always_inline)) {
                                         return k == pos ? equal_at : equal_before;
                                       });
}
int16_t bt_compare_low(BTreeHandle* h, const KeyEntry* e, const uint8_t* node, int16_t* result);
void bt_init_leaf(uint8_t* node, int32_t prev, int32_t next, int16_t page_size);
void bt_init_internal(uint8_t* node, int32_t leftmost, int32_t prev, int32_t next,
                      int16_t page_size);

// ---- Node operations by page number (fix, work, release) ---------------------------
int32_t bt_child_for_key(BTreeHandle* h, const KeyEntry* e, int32_t page, int16_t* child_index);
// The leftmost leaf below `page` through `leaf`: 1, or -1 (BT_E_FIX or
// BT_E_DAMAGED, class 31). `depth`: the levels already walked down to
// `page`, which count against BT_MAX_DEPTH.
int16_t bt_leftmost_leaf(BTreeHandle* h, int32_t page, int32_t* leaf, int32_t depth = 0);
int16_t bt_get_leftmost(BTreeHandle* h, int32_t page, int32_t* value);
int16_t bt_get_prev(BTreeHandle* h, int32_t page, int32_t* value);
int16_t bt_get_next(BTreeHandle* h, int32_t page, int32_t* value);
int16_t bt_get_count(BTreeHandle* h, int32_t page, int16_t* value);
int16_t bt_set_prev(BTreeHandle* h, int32_t page, int32_t value);
int16_t bt_set_next(BTreeHandle* h, int32_t page, int32_t value);

// ---- Search internals --------------------------------------------------------------
int16_t bt_descend(BTreeHandle* h, const uint8_t* key, int16_t len, int32_t address);
int16_t bt_go_first(BTreeHandle* h);
int16_t bt_go_last(BTreeHandle* h);
int16_t bt_step_forward(BTreeHandle* h);
int16_t bt_step_back(BTreeHandle* h);
int16_t bt_cursor_address(BTreeHandle* h, int32_t* address);
int16_t bt_cursor_key_equals(BTreeHandle* h, const uint8_t* key, int16_t len);

// ---- Cursor fix-ups (every handle on tree t) ------------------------------------
// Insert at position pos of leaf x.
void bt_fixup_insert(TreeDescriptor* t, int32_t x, int16_t pos);
// Removal at position b of leaf x, leaving c entries; x_next is x's next link.
void bt_fixup_remove(TreeDescriptor* t, int32_t x, int16_t b, int16_t c, int32_t x_next);
// Tail move from x, leaving c entries in x, to y.
void bt_fixup_tail(TreeDescriptor* t, int32_t x, int16_t c, int32_t y);
// Merge of leaf b into its left neighbour a, which held a_count entries before.
void bt_fixup_merge(TreeDescriptor* t, int32_t b, int32_t a, int16_t a_count);

// ---- Page allocation and release ---------------------------------------------------
// A fixed page for a new node (free-list head first, else appended); its number
// through `page`. Null on failure (class 23).
uint8_t* bt_alloc_page(BTreeHandle* h, int32_t* page);
// Takes fixed node x (page number xp) out of its level and onto the free list.
int16_t bt_free_page(BTreeHandle* h, int32_t xp, uint8_t* x);
// True when node n keeps the layout invariants within a page of `page_size`
// bytes: a count that fits its kind (leaf >= 0, internal >= -1), the slots
// below the key-area start, the key bytes packed in slot order from the
// key-area start to the page end (a slot sharing its predecessor's bytes has
// the same offset and length), and an empty key area when there are no slots.
// Checked before whole runs of slots and key bytes move between pages.
bool bt_node_layout_sound(const uint8_t* n, int16_t page_size);
// bt_node_layout_sound for a node fixed through h, checked once while its
// page stays in its buffer: a sound node is marked checked in the page cache,
// and a marked one is not walked again. Every change the layer makes keeps a
// node's layout sound (the model test checks the whole tree after every
// operation), so the mark stays valid across them; it goes when the page is
// read from the file again. Inline for the marked node (the usual case);
// bt_node_sound_full checks and marks the others.
bool bt_node_sound_full(BTreeHandle* h, const uint8_t* n);
inline bool bt_node_sound(BTreeHandle* h, const uint8_t* n) {
  return pc_page_checked(h->tree->file, n) == 1 || bt_node_sound_full(h, n);
}

// 1 when a key of `len` bytes (taken unsigned) fits alone into an empty
// internal node of h's own file (file page size - 28); otherwise 0 with
// BT_E_KEY_TOO_LONG, class 21. The file's page size may be smaller than the
// layer's, which bt_key_fits tests; insertion and replacement test both.
int16_t bt_key_fits_file(BTreeHandle* h, int16_t len);

// Outcome values.
enum : int16_t {
  INSERT_DONE = 1,
  INSERT_SPLIT = 2,
  INSERT_SHIFTED = 4,
  INSERT_PLACED = 5,
  INSERT_SETTLED = 6,
  DELETE_DONE = 1,
  DELETE_RESHAPED = 3,
};

// Called, when set, after every page the layer's operations fix (tests
// measure with it how many pages an operation holds at once). Null: off.
extern void (*bt_fix_observer)();

// Fix and release helpers around the page cache of the handle's file
// (pc_fix, pc_release, pc_peek).
inline uint8_t* bt_fix(BTreeHandle* h, int32_t page) {
  uint8_t* data = pc_fix(h->tree->file, page).data;
  if (bt_fix_observer != nullptr && data != nullptr) bt_fix_observer();
  return data;
}
inline int16_t bt_unfix(BTreeHandle* h, uint8_t* data) {
  return pc_release(h->tree->file, data, PC_UNCHANGED);
}
// A page only read: fixed and released at once (pc_peek). The bytes may be
// read until the next fix, peek or release of any page; fails as bt_fix.
// When `sound` is not null it is told whether the node is known sound (its
// page carries the checked mark, see bt_node_sound).
inline const uint8_t* bt_peek(BTreeHandle* h, int32_t page, bool* sound = nullptr) {
  return pc_peek(h->tree->file, page, sound);
}
// Every changed release counts as a change of the file, even a failed one:
// the buffer's bytes were changed all the same.
inline int16_t bt_unfix_changed(BTreeHandle* h, uint8_t* data) {
  ++h->tree->changes;
  return pc_release(h->tree->file, data, PC_CHANGED);
}
// bt_fix that also gives the page's buffer (for a release by bt_unfix_held)
// and, in `marked`, whether the node is known sound: true only where
// bt_node_sound would answer true from the page's mark.
inline PcPage bt_fix_held(BTreeHandle* h, int32_t page) {
  const PcPage p = pc_fix(h->tree->file, page);
  if (bt_fix_observer != nullptr && p.data != nullptr) bt_fix_observer();
  return p;
}
// bt_unfix_changed (when `changed`) or bt_unfix of `data`, which
// bt_fix_held fixed with buffer `held` and which has stayed fixed since.
inline int16_t bt_unfix_held(BTreeHandle* h, uint8_t* data, PageBuffer* held, bool changed) {
  if (changed) ++h->tree->changes;
  return pc_release(h->tree->file, data, changed ? PC_CHANGED : PC_UNCHANGED, held);
}

// ---- Torn changes --------------------------------------------------------------
// Brackets one public change (insert, delete, replace) of the file: refuses
// it on a file already marked damaged, and marks the file damaged when the
// change fails after it had changed a page. A failure before the first change
// (a refused duplicate, an entry not found, a page that could not be read on
// the way down) leaves the file sound and unmarked.
struct BtChange {
  TreeDescriptor* tree;
  uint32_t before;
};
// 1 and the bracket, or -1 with BT_E_FILE_DAMAGED, class 10.
inline int16_t bt_begin_change(BTreeHandle* h, BtChange* c) {
  c->tree = h->tree;
  c->before = h->tree->changes;
  if (h->tree->damaged != 0) {
    bt_fail(BT_E_FILE_DAMAGED, 10);
    return -1;
  }
  return 1;
}
// Passes `result` through; marks the file damaged when it is -1 and a page
// changed since bt_begin_change.
inline int16_t bt_end_change(const BtChange& c, int16_t result) {
  if (result == -1 && c.tree->changes != c.before) c.tree->damaged = 1;
  return result;
}

#endif  // VORNA_ENGINE_BTREE_BTREE_INTERNAL_H_
