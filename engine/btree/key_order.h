// The order of keys inline: the default order, the registered raw-range
// order, and the comparisons of keys and of whole entries in a tree's
// order. Nothing outside engine/btree (and its tests) includes this header.
#ifndef VORNA_ENGINE_BTREE_KEY_ORDER_H_
#define VORNA_ENGINE_BTREE_KEY_ORDER_H_

#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/btree/layer_state.h"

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

#endif  // VORNA_ENGINE_BTREE_KEY_ORDER_H_
