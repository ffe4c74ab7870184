// Key and entry order of the index layer.
//
// The default comparator folds only the 26 ASCII lower-case letters to upper
// case and compares every byte as an unsigned 8-bit value; of two keys equal
// over the shorter length the shorter sorts first. It returns 0 only for keys
// of equal length, which key sharing inside a node relies on: a slot that
// shares another slot's key bytes reads them with its own key length.
#include <cstdint>
#include <cstring>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"

namespace {

inline uint8_t fold(uint8_t c) {
  return (c >= 0x61 && c <= 0x7A) ? static_cast<uint8_t>(c - 0x20) : c;
}

}  // namespace

int16_t bt_default_compare(const uint8_t* a, int16_t la, const uint8_t* b, int16_t lb) {
  if (la <= 0) return lb <= 0 ? 0 : -1;
  if (lb <= 0) return 1;
  const int16_t n = la < lb ? la : lb;
  int16_t i = 0;
  // Equal bytes are equal folded too: a run of equal bytes (keys of one
  // index share long beginnings) is passed eight at a time, and only a
  // difference needs folding.
  for (; i + 8 <= n; i = static_cast<int16_t>(i + 8)) {
    uint64_t wa;
    uint64_t wb;
    std::memcpy(&wa, a + i, 8);
    std::memcpy(&wb, b + i, 8);
    if (wa != wb) break;
  }
  for (; i < n; ++i) {
    if (a[i] == b[i]) continue;
    const uint8_t x = fold(a[i]);
    const uint8_t y = fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (la == lb) return 0;
  return la < lb ? -1 : 1;
}

int16_t bt_compare_entries(BTreeHandle* h, const uint8_t* ka, int16_t la, int32_t ra,
                           const uint8_t* kb, int16_t lb, int32_t rb) {
  const int16_t r = bt_compare_keys(h, ka, la, kb, lb);
  if (r != 0) return r < 0 ? -1 : 1;
  if (ra == rb) return 0;
  return ra < rb ? -1 : 1;
}
