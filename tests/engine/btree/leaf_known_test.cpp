// The leaf insertion and fit test that take the node search's answers about
// the keys beside a position (bt_leaf_insert_known, bt_entry_fits_known), or
// compare each neighbour's key once for both (bt_leaf_insert_if_fits), held
// to a plain insertion and to the fit test that compares the keys itself
// (bt_entry_fits), on leaves in order, out of order and with a broken layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"
#include "engine/btree/node_search.h"

namespace {

int16_t bytewise(const uint8_t* a, int16_t la, const uint8_t* b, int16_t lb) {
  const int n = la < lb ? la : lb;
  const int c = n > 0 ? std::memcmp(a, b, static_cast<size_t>(n)) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  if (la <= 0 && lb <= 0) return 0;
  return la == lb ? 0 : (la < lb ? -1 : 1);
}

// The insertion of e at position pos >= 0 of a node in its plain form: every
// check, then the slots from pos up one slot, e's key bytes before the key of
// slot pos (or sharing the bytes of an equal neighbour's key), the keys of
// the slots before pos down by the key's length, their offsets with them.
int16_t plain_insert(BTreeHandle* h, const KeyEntry* e, uint8_t* n, int16_t pos) {
  const int16_t ps = h->tree->page_size;
  const int16_t slot = node_slot_size(n);
  const int16_t count = node_count(n);
  const int16_t key_start = node_key_start(n);
  const int16_t len = e->key_length;
  bool sane = count >= 0 && pos >= 0 && pos <= count && len >= 0 && key_start <= ps &&
              BT_NODE_HEADER + count * slot <= key_start;
  const int16_t end = sane && pos < count ? slot_key_offset(n, pos) : ps;
  if (sane && pos < count) sane = end >= key_start && end <= ps;
  int16_t share = -1;
  if (sane) {
    if (pos < count && bt_equal_key(h, e, n, pos) == 1) {
      share = slot_key_offset(n, pos);
    } else if (pos > 0 && bt_equal_key(h, e, n, static_cast<int16_t>(pos - 1)) == 1) {
      share = slot_key_offset(n, static_cast<int16_t>(pos - 1));
    }
    const int new_key_start = share >= 0 ? key_start : key_start - len;
    sane = BT_NODE_HEADER + (count + 1) * slot <= new_key_start;
  }
  if (!sane) {
    bt_fail(BT_E_DAMAGED, 21);
    return -1;
  }
  for (int16_t i = count; i > pos; --i) {
    std::memcpy(node_slot(n, i), node_slot(n, static_cast<int16_t>(i - 1)),
                static_cast<size_t>(slot));
  }
  int16_t off = share;
  if (share < 0) {
    off = static_cast<int16_t>(end - len);
    std::memmove(n + key_start - len, n + key_start, static_cast<size_t>(end - key_start));
    std::memcpy(n + off, e->key, static_cast<size_t>(len));
    for (int16_t i = 0; i < pos; ++i) {
      le_put_i16(node_slot(n, i), static_cast<int16_t>(slot_key_offset(n, i) - len));
    }
    node_set_key_start(n, static_cast<int16_t>(key_start - len));
  }
  uint8_t* s = node_slot(n, pos);
  le_put_i16(s, off);
  le_put_i16(s + 2, len);
  le_put_i32(s + 4, e->address);
  if (!node_is_leaf(n)) le_put_i32(s + 8, e->child);
  node_set_count(n, static_cast<int16_t>(count + 1));
  return 1;
}

class LeafKnown : public ::testing::Test {
 protected:
  // Keys from a small alphabet (both letter cases, the bytes around the
  // letters, bytes from 0x80) over a few common stems, so that equal keys,
  // keys equal but for letter case and shared prefixes are frequent.
  std::string key() {
    static const char bytes[] = {'a', 'A', 'q', 'Q', '`', '{', '@', '[', '7', '\x00',
                                 '\x80', '\xE9', '\xC9', '\xFE', '\xFF'};
    static const char* const stems[] = {"", "", "Key", "kEY", "12345678901234"};
    std::string k = stems[rng_() % 5];
    const size_t len = rng_() % 21;
    while (k.size() < len) k += bytes[rng_() % sizeof bytes];
    k.resize(len);
    if (rng_() % 4 == 0) {
      for (char& c : k) {
        if (std::isalpha(static_cast<unsigned char>(c))) c = static_cast<char>(c ^ 0x20);
      }
    }
    return k;
  }

  // A node of page size ps in page (a leaf unless `internal`), filled with
  // entries at their search positions (equal keys share bytes) until an
  // entry does not fit.
  void fill(std::vector<uint8_t>* page, int16_t ps, bool internal = false) {
    page->assign(static_cast<size_t>(ps), 0);
    for (uint8_t& b : *page) b = static_cast<uint8_t>(rng_());
    if (internal) {
      bt_init_internal(page->data(), 7, 0, 0, ps);
      node_set_count(page->data(), 0);
    } else {
      bt_init_leaf(page->data(), 0, 0, ps);
    }
    const int most = static_cast<int>(rng_() % 60);
    for (int n = 0; n < most; ++n) {
      const std::string k = key();
      const KeyEntry e{reinterpret_cast<const uint8_t*>(k.data()), static_cast<int16_t>(k.size()),
                       static_cast<int32_t>(rng_() % 6) - 2, 1, static_cast<int32_t>(rng_())};
      int16_t pos = 0;
      if (bt_search_node(&h_, &e, page->data(), &pos) == 0) continue;
      if (bt_entry_fits(&h_, &e, page->data(), pos, 0,
                        static_cast<int16_t>(node_count(page->data()) - 1)) != 1) {
        break;
      }
      ASSERT_EQ(bt_node_insert(&h_, &e, page->data(), pos), 1);
    }
  }

  // One kind of damage: keys out of order (two slots trade their key bytes'
  // places), or a field that breaks the layout.
  void damage(uint8_t* n, int16_t ps) {
    const int16_t count = node_count(n);
    const size_t slot = static_cast<size_t>(node_slot_size(n));
    switch (rng_() % 6) {
      case 0:
      case 1:
        if (count > 1) {
          const int16_t a = static_cast<int16_t>(rng_() % count);
          const int16_t b = static_cast<int16_t>(rng_() % count);
          uint8_t sa[BT_INTERNAL_SLOT];
          std::memcpy(sa, node_slot(n, a), slot);
          std::memcpy(node_slot(n, a), node_slot(n, b), slot);
          std::memcpy(node_slot(n, b), sa, slot);
        }
        break;
      case 2:
        node_set_count(n, static_cast<int16_t>(count + 1 + rng_() % 40));
        break;
      case 3:
        node_set_key_start(n, static_cast<int16_t>(rng_() % (ps + 8)));
        break;
      case 4:
        if (count > 0) {
          le_put_i16(node_slot(n, static_cast<int16_t>(rng_() % count)),
                     static_cast<int16_t>(static_cast<int>(rng_() % (ps + 40)) - 20));
        }
        break;
      default:
        if (count > 0) {
          le_put_i16(node_slot(n, static_cast<int16_t>(rng_() % count)) + 2,
                     static_cast<int16_t>(static_cast<int>(rng_() % 40) - 5));
        }
        break;
    }
  }

  std::mt19937 rng_{20261224};
  TreeDescriptor tree_{};
  BTreeHandle h_{};
};

// For every position the search gives on sound and damaged nodes, in the
// default order and bytewise: the insertion leaves exactly the bytes, result
// and error of the plain form, whether the entry shares a neighbour's key
// bytes, needs bytes of its own, or is refused; in a leaf so do the forms
// that take the search's answers or test the fit first, and the fit test
// with the answers gives the comparing one's result.
TEST_F(LeafKnown, InsertAndFitTestMatchThePlainForms) {
  h_.tree = &tree_;
  int shared = 0;
  int own_bytes = 0;
  int refused = 0;
  int tight = 0;
  int internal_placed = 0;
  for (const KeyComparator order : {bt_default_compare, +bytewise}) {
    tree_.order = order;
    for (const int16_t ps : {64, 128, 512}) {
      tree_.page_size = ps;
      for (int round = 0; round < 600; ++round) {
        const bool internal = round % 4 == 3;
        std::vector<uint8_t> page;
        fill(&page, ps, internal);
        const bool damaged = round % 3 == 0;
        if (damaged) damage(page.data(), ps);
        const int16_t slot = node_slot_size(page.data());
        for (int probe = 0; probe < 12; ++probe) {
          std::string k = key();
          const int16_t count = node_count(page.data());
          // Slots inside the page, whatever a damaged count says.
          const int inside = std::min<int>(count, (ps - BT_NODE_HEADER) / slot);
          if (probe % 2 == 0 && inside > 0) {  // a key of the node, its case flipped at times
            const uint8_t* sk;
            int16_t sl;
            bt_slot_key_view(page.data(), static_cast<int16_t>(rng_() % inside), ps, &sk, &sl);
            k.assign(reinterpret_cast<const char*>(sk), static_cast<size_t>(sl));
            if (probe % 4 == 0 && !k.empty()) k[0] = static_cast<char>(k[0] ^ 0x20);
          }
          const KeyEntry e{reinterpret_cast<const uint8_t*>(k.data()),
                           static_cast<int16_t>(k.size()), static_cast<int32_t>(rng_() % 6) - 2,
                           1, static_cast<int32_t>(rng_())};
          BtSearchKey prepared;
          bt_prepare_search(&h_, &e, &prepared);
          int16_t pos = -9;
          bool at = false;
          bool before = false;
          if (bt_search_prepared(&h_, &prepared, page.data(), &pos, &at, &before) == 0) continue;
          // The search's answers are the comparisons themselves.
          const bool slot_inside = pos < count && BT_NODE_HEADER + (pos + 1) * slot <= ps;
          ASSERT_EQ(at, slot_inside && bt_equal_key(&h_, &e, page.data(), pos) == 1);
          ASSERT_EQ(before, pos > 0 && bt_equal_key(&h_, &e, page.data(),
                                                    static_cast<int16_t>(pos - 1)) == 1);
          std::vector<uint8_t> plain = page;
          bt_fail(0, 0);
          const int16_t want = plain_insert(&h_, &e, plain.data(), pos);
          const int16_t want_error = bt_error;
          const int16_t want_class = bt_error_class;
          // The comparing form, and in a leaf the known one, against the
          // plain one.
          for (const bool use_known : {false, true}) {
            if (use_known && internal) continue;
            std::vector<uint8_t> fast = page;
            bt_fail(0, 0);
            const int16_t got = use_known
                                    ? bt_leaf_insert_known(&h_, &e, fast.data(), pos, at, before)
                                    : bt_node_insert(&h_, &e, fast.data(), pos);
            ASSERT_EQ(got, want) << "page " << ps << " round " << round << " position " << pos;
            ASSERT_EQ(bt_error, want_error);
            ASSERT_EQ(bt_error_class, want_class);
            ASSERT_EQ(fast, plain) << "page " << ps << " round " << round << " position " << pos;
          }
          if (want != 1) {
            ++refused;
          } else if (internal) {
            ++internal_placed;
          } else if (node_key_start(plain.data()) == node_key_start(page.data())) {
            ++shared;
          } else {
            ++own_bytes;
          }
          if (internal) continue;
          if (!damaged || bt_node_layout_sound(page.data(), ps)) {
            const int16_t want_fit =
                bt_entry_fits(&h_, &e, page.data(), pos, 0, static_cast<int16_t>(count - 1));
            ASSERT_EQ(bt_entry_fits_known(&h_, &e, page.data(), pos, count, at, before), want_fit);
            const int16_t free_room = static_cast<int16_t>(node_key_start(page.data()) -
                                                           BT_NODE_HEADER - count * BT_LEAF_SLOT);
            if (free_room >= BT_LEAF_SLOT && free_room < BT_LEAF_SLOT + e.key_length) ++tight;
          }
          // The fit test and the insertion in one step, wherever the fit
          // test can read the leaf's slots.
          if (count >= 0 && BT_NODE_HEADER + count * BT_LEAF_SLOT <= ps) {
            const int16_t fits =
                count == 0 ? 1
                           : bt_entry_fits(&h_, &e, page.data(), pos, 0,
                                           static_cast<int16_t>(count - 1));
            std::vector<uint8_t> once = page;
            bt_fail(0, 0);
            ASSERT_EQ(bt_leaf_insert_if_fits(&h_, &e, once.data(), pos), fits == 1 ? want : 0)
                << "page " << ps << " round " << round << " position " << pos;
            ASSERT_EQ(once, fits == 1 ? plain : page);
            if (fits == 1) {
              ASSERT_EQ(bt_error, want_error);
              ASSERT_EQ(bt_error_class, want_class);
            }
          }
        }
      }
    }
  }
  EXPECT_GT(shared, 500);
  EXPECT_GT(own_bytes, 2000);
  EXPECT_GT(refused, 500);
  EXPECT_GT(tight, 200);
  EXPECT_GT(internal_placed, 500);
}

}  // namespace

namespace {

// The drop-then-insert of a shift with the search's answers passed along
// with the entry: the same decision and bytes as with the keys compared,
// and as removing the entry and inserting the new one, on sound leaves with
// keys in order and out of order, both with the answers of a search of the
// leaf without the dropped entry and with those of the whole leaf as the
// shifts pass them on.
TEST_F(LeafKnown, DropThenInsertTakesTheAnswersOfTheSearch) {
  h_.tree = &tree_;
  int done = 0;
  int shift_cases = 0;
  for (const KeyComparator order : {bt_default_compare, +bytewise}) {
    tree_.order = order;
    for (const int16_t ps : {128, 512}) {
      tree_.page_size = ps;
      for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> page;
        fill(&page, ps);
        uint8_t* n = page.data();
        const int16_t count = node_count(n);
        if (count < 2) continue;
        if (round % 2 == 1) {
          // Out of order, layout still packed: two keys of one length trade
          // their bytes.
          const int16_t a = static_cast<int16_t>(rng_() % count);
          const int16_t b = static_cast<int16_t>(rng_() % count);
          const int16_t la = slot_key_length(n, a);
          if (la == slot_key_length(n, b) && !slots_share_bytes(n, a, b)) {
            std::vector<uint8_t> ka(slot_key(n, a), slot_key(n, a) + la);
            std::memmove(n + slot_key_offset(n, a), slot_key(n, b), static_cast<size_t>(la));
            std::memcpy(n + slot_key_offset(n, b), ka.data(), static_cast<size_t>(la));
          }
        }
        ASSERT_TRUE(bt_node_layout_sound(n, ps));
        for (int attempt = 0; attempt < 9; ++attempt) {
          const int16_t r = attempt % 3 == 0   ? 0
                            : attempt % 3 == 1 ? static_cast<int16_t>(count - 1)
                                               : static_cast<int16_t>(rng_() % count);
          std::string k = key();
          if (attempt % 2 == 0) {  // the key of an entry of the leaf
            const int16_t j = static_cast<int16_t>(rng_() % count);
            k.assign(reinterpret_cast<const char*>(slot_key(n, j)),
                     static_cast<size_t>(slot_key_length(n, j)));
          }
          KeyEntry e{reinterpret_cast<const uint8_t*>(k.data()), static_cast<int16_t>(k.size()),
                     static_cast<int32_t>(rng_() % 6) - 2, 1, 0};
          BtSearchKey prepared;
          bt_prepare_search(&h_, &e, &prepared);
          // As the shifts use it: the answers of the search of the whole
          // leaf, for the entry at e's position and the one before it, with
          // the last entry dropped (a right shift, e staying at its
          // position) or the first (a left shift, e one position lower).
          {
            int16_t pos = -9;
            bool at = false;
            bool before = false;
            if (bt_search_prepared(&h_, &prepared, n, &pos, &at, &before) != 0) {
              KeyEntry with = e;
              with.equal_after = at ? 1 : 0;
              with.equal_before = before ? 1 : 0;
              const int16_t last = static_cast<int16_t>(count - 1);
              for (const bool right : {true, false}) {
                if (right ? pos > last : pos < 1) continue;
                const int16_t dropped = right ? last : 0;
                const int16_t q = right ? pos : static_cast<int16_t>(pos - 1);
                std::vector<uint8_t> compared = page;
                std::vector<uint8_t> known = page;
                ASSERT_EQ(bt_node_drop_then_insert(&h_, &with, known.data(), dropped, q, true),
                          bt_node_drop_then_insert(&h_, &e, compared.data(), dropped, q))
                    << "page " << ps << " round " << round << " right " << right;
                ASSERT_EQ(known, compared);
                ++shift_cases;
              }
            }
          }
          std::vector<uint8_t> removed = page;
          bt_node_remove(removed.data(), r);
          int16_t q = -9;
          bool after = false;
          bool before = false;
          if (bt_search_prepared(&h_, &prepared, removed.data(), &q, &after, &before) == 0) {
            continue;
          }
          std::vector<uint8_t> compared = page;
          const bool want = bt_node_drop_then_insert(&h_, &e, compared.data(), r, q);
          e.equal_after = after ? 1 : 0;
          e.equal_before = before ? 1 : 0;
          std::vector<uint8_t> known = page;
          ASSERT_EQ(bt_node_drop_then_insert(&h_, &e, known.data(), r, q, true), want)
              << "page " << ps << " round " << round << " entry " << r << " position " << q;
          ASSERT_EQ(known, compared);
          if (!want) continue;
          ASSERT_EQ(plain_insert(&h_, &e, removed.data(), q), 1);
          ASSERT_EQ(known, removed) << "page " << ps << " round " << round << " entry " << r;
          ++done;
        }
      }
    }
  }
  EXPECT_GT(done, 1000);
  EXPECT_GT(shift_cases, 3000);
}

}  // namespace
