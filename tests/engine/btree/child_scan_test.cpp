// The search of an internal node's slots for the first one naming a child
// page (bt_first_child_slot and, where the CPU has it, its eight-slot wide
// form) against a plain slot-by-slot reference, on nodes whose buffers end
// right after their last slot (so a read past the count is caught by the
// sanitizer build): the page absent, present once or many times, and
// present in the other fields of the slots (key offsets, lengths,
// addresses), which must not count.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"
#include "engine/btree/insert_internal.h"
#include "platform/le.h"

namespace {

int32_t first_plain(const uint8_t* n, int32_t count, int32_t child) {
  for (int32_t s = 0; s < count; ++s) {
    if (slot_child(n, static_cast<int16_t>(s)) == child) return s;
  }
  return count;
}

TEST(FirstChildSlot, AgreesWithTheSlotBySlotSearch) {
  std::mt19937 rng(20261224);
  const auto below = [&rng](uint32_t n) { return static_cast<int32_t>(rng() % n); };
  int wide_runs = 0;
  for (int round = 0; round < 4000; ++round) {
    // Counts up to the slots of a 2048-byte page, most around the lengths
    // where the wide form starts and where a group of eight ends.
    const int32_t count = round % 4 == 0 ? below(170) : 24 + below(24);
    const int32_t page = 1 + below(round % 2 == 0 ? 6 : 60000);
    const size_t size = static_cast<size_t>(BT_NODE_HEADER + count * BT_INTERNAL_SLOT);
    std::unique_ptr<uint8_t[]> n(new uint8_t[size]);
    le_put_i32(n.get(), 7);  // an internal node: its leftmost child
    for (int32_t s = 0; s < count; ++s) {
      uint8_t* slot = n.get() + BT_NODE_HEADER + s * BT_INTERNAL_SLOT;
      // The other fields hold the page number often, the child field now
      // and then (several times in a damaged node).
      const int mode = below(8);
      le_put_i16(slot, static_cast<int16_t>(mode == 0 ? page : below(2048)));
      le_put_i16(slot + 2, static_cast<int16_t>(mode == 1 ? page >> 16 : below(40)));
      if (mode == 1) le_put_i16(slot, static_cast<int16_t>(page & 0xFFFF));
      le_put_i32(slot + 4, mode == 2 ? page : below(100000));
      le_put_i32(slot + 8, mode == 3 && below(6) == 0 ? page : 1 + below(60000));
      if (slot_child(n.get(), static_cast<int16_t>(s)) == page && below(3) != 0) {
        le_put_i32(slot + 8, page + 1);
      }
    }
    // Sometimes the page is named exactly once, at a chosen slot.
    if (count > 0 && round % 3 == 0) {
      const int32_t at = below(static_cast<uint32_t>(count));
      for (int32_t s = 0; s < count; ++s) {
        uint8_t* child = n.get() + BT_NODE_HEADER + s * BT_INTERNAL_SLOT + 8;
        if (le_get_i32(child) == page) le_put_i32(child, page + 1);
      }
      le_put_i32(n.get() + BT_NODE_HEADER + at * BT_INTERNAL_SLOT + 8, page);
    }
    const int32_t want = first_plain(n.get(), count, page);
    ASSERT_EQ(bt_first_child_slot(n.get(), count, page), want) << "round " << round;
#if BT_WIDE_LANES
    if (bt_wide_lanes) {
      ASSERT_EQ(bt_first_child_slot_wide(n.get(), count, page), want) << "round " << round;
      ++wide_runs;
    }
#endif
  }
  std::printf("[ wide     ] %d rounds checked the wide form\n", wide_runs);
}

}  // namespace
