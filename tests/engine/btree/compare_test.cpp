#include <gtest/gtest.h>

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

int16_t cmp(const std::string& a, const std::string& b) {
  return bt_default_compare(reinterpret_cast<const uint8_t*>(a.data()),
                            static_cast<int16_t>(a.size()),
                            reinterpret_cast<const uint8_t*>(b.data()),
                            static_cast<int16_t>(b.size()));
}

// The equality test the layer uses for key sharing and duplicates.
bool equal(const std::string& a, const std::string& b) {
  return bt_default_equal(reinterpret_cast<const uint8_t*>(a.data()),
                          static_cast<int16_t>(a.size()),
                          reinterpret_cast<const uint8_t*>(b.data()),
                          static_cast<int16_t>(b.size()));
}

struct OrderCase {
  std::string a;
  std::string b;
  int16_t expected;
};

TEST(DefaultCompare, OrderTable) {
  const OrderCase cases[] = {
      {"abc", "ABC", 0},        // letters fold
      {"ABC", "abc", 0},
      {"ABC", "ABCD", -1},      // a proper prefix sorts first
      {"abcd", "ABC", 1},
      {"", "", 0},              // empty keys are equal
      {"", "A", -1},            // and sort before every other key
      {"", std::string(1, '\0'), -1},
      {std::string(1, '\0'), "", 1},
      {"a", "_", -1},           // 'a' folds to 0x41, below 0x5F
      {"_", "A", 1},
      {"Z", "\xE9", -1},        // 0xE9 sorts after Z and is not folded
      {"z", "\xE9", -1},
      {"\xE9", "\xC9", 1},      // no folding above 0x7F
      {"\x80", "~", 1},         // high bytes sort after every ASCII byte
      {"[", "a", 1},            // 0x5B above folded 'a'; '{' (0x7B) is not folded
      {"{", "[", 1},
      {"@", "`", -1},           // 0x60 is not a letter
      {"AB", "AC", -1},
      {"b", "AZZ", 1},          // first differing byte decides before length
  };
  for (const OrderCase& c : cases) {
    EXPECT_EQ(cmp(c.a, c.b), c.expected) << "'" << c.a << "' vs '" << c.b << "'";
  }
}

// The byte-at-a-time definition of the order, against which the
// word-at-a-time comparison is held.
int16_t reference_order(const std::string& a, const std::string& b) {
  auto fold = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 0x20) : c;
  };
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = fold(static_cast<unsigned char>(a[i]));
    const unsigned char y = fold(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

TEST(DefaultCompare, EveryByteAgainstItsFoldedForm) {
  // Each byte value at each place of a word, the word's other bytes equal:
  // the fold of one byte must neither reach its neighbours nor miss a letter.
  for (int c = 0; c < 256; ++c) {
    for (int d = 0; d < 256; ++d) {
      for (size_t place : {size_t{0}, size_t{3}, size_t{7}, size_t{8}, size_t{12}}) {
        std::string a(16, 'm');
        std::string b(16, 'm');
        a[place] = static_cast<char>(c);
        b[place] = static_cast<char>(d);
        ASSERT_EQ(cmp(a, b), reference_order(a, b)) << c << " " << d << " at " << place;
        ASSERT_EQ(equal(a, b), reference_order(a, b) == 0) << c << " " << d << " at " << place;
      }
    }
  }
}

TEST(DefaultCompare, RandomKeysAgreeWithTheByteOrder) {
  // Keys of every length up to 40 over a small alphabet of both cases and
  // the bytes around the letter ranges, so that case-only differences, equal
  // runs longer than a word and tails shorter than a word all occur; the
  // equality test is held to the same definition.
  const std::vector<char> alphabet = {'a', 'A', 'z', 'Z', '`', '@', '[', '{', 'm', 'M', '0',
                                      '\x00', '\x7F', '\x80', '\xE1', '\xFF'};
  std::mt19937 rng(7);
  auto key = [&] {
    std::string k(rng() % 41, 'a');
    for (char& c : k) c = alphabet[rng() % alphabet.size()];
    return k;
  };
  for (int round = 0; round < 200000; ++round) {
    std::string a = key();
    std::string b = rng() % 2 ? key() : a;
    if (rng() % 3 == 0) {
      for (char& c : b) c = static_cast<char>(std::isupper(static_cast<unsigned char>(c))
                                                  ? std::tolower(static_cast<unsigned char>(c))
                                                  : std::toupper(static_cast<unsigned char>(c)));
    }
    if (!b.empty() && rng() % 2) b[rng() % b.size()] = alphabet[rng() % alphabet.size()];
    if (rng() % 4 == 0) b.resize(rng() % (b.size() + 1));
    ASSERT_EQ(cmp(a, b), reference_order(a, b)) << "'" << a << "' vs '" << b << "'";
    ASSERT_EQ(cmp(b, a), reference_order(b, a));
    ASSERT_EQ(equal(a, b), reference_order(a, b) == 0) << "'" << a << "' vs '" << b << "'";
  }
}

TEST(DefaultCompare, ReturnsOnlyMinusOneZeroOne) {
  // Large byte differences must not leak through as the result.
  EXPECT_EQ(cmp("\x01", "\xFF"), -1);
  EXPECT_EQ(cmp("\xFF", "\x01"), 1);
}

TEST(CompareEntries, KeysFirstThenSignedAddress) {
  TreeDescriptor t{};
  t.page_size = 128;
  BTreeHandle h{};
  h.tree = &t;
  h.compare = bt_default_compare;
  t.order = bt_default_compare;
  const uint8_t* abc = reinterpret_cast<const uint8_t*>("abc");
  const uint8_t* ABC = reinterpret_cast<const uint8_t*>("ABC");
  const uint8_t* abd = reinterpret_cast<const uint8_t*>("abd");
  EXPECT_EQ(bt_compare_entries(&h, abc, 3, 5, ABC, 3, 3), 1);   // 3 before 5
  EXPECT_EQ(bt_compare_entries(&h, abc, 3, 3, ABC, 3, 5), -1);
  EXPECT_EQ(bt_compare_entries(&h, abc, 3, 7, ABC, 3, 7), 0);   // the same entry
  EXPECT_EQ(bt_compare_entries(&h, abc, 3, -1, ABC, 3, 0), -1); // signed addresses
  EXPECT_EQ(bt_compare_entries(&h, abc, 3, INT32_MIN, ABC, 3, INT32_MAX), -1);
  EXPECT_EQ(bt_compare_entries(&h, abd, 3, 0, abc, 3, 100), 1);  // key decides first
}

}  // namespace

// ---- The prepared search key of the node search ----------------------------------

namespace prepared {

// The raw-range order in its plain form: two keys that both begin with 0xFE
// or 0xFF compare as unsigned bytes, every other pair as reference_order.
int16_t plain_raw_range(const std::string& a, const std::string& b) {
  const bool raw_a = !a.empty() && static_cast<unsigned char>(a[0]) >= 0xFE;
  const bool raw_b = !b.empty() && static_cast<unsigned char>(b[0]) >= 0xFE;
  if (!(raw_a && raw_b)) return reference_order(a, b);
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = static_cast<unsigned char>(a[i]);
    const unsigned char y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

int16_t plain_raw_range_comparator(const uint8_t* a, int16_t la, const uint8_t* b, int16_t lb) {
  return plain_raw_range(std::string(reinterpret_cast<const char*>(a), la > 0 ? la : 0),
                         std::string(reinterpret_cast<const char*>(b), lb > 0 ? lb : 0));
}

// plain_raw_range_comparator registered as the raw-range order from 0xFE for
// the life of the object.
struct RegisteredRawRange {
  RegisteredRawRange() { EXPECT_EQ(bt_register_raw_range_order(plain_raw_range_comparator, 0xFE), 1); }
  ~RegisteredRawRange() { bt_register_raw_range_order(nullptr, 0); }
};

// Keys over an alphabet of both letter cases, the bytes around the letter
// ranges (0x40, 0x5B, 0x60, 0x7B), high bytes and zero, of lengths 0..40,
// often sharing a long beginning with the other key or beginning with a raw
// byte (0xFE, 0xFF), so that the padded words, their zero padding and the
// bytes past sixteen all decide somewhere, in both orders.
std::string random_key(std::mt19937& rng, const std::string& base) {
  static const char alphabet[] = {'a', 'A', 'z', 'Z', '`', '@', '[', '{', 'm', 'M', '0', '9',
                                  '\x00', '\x01', '\x7F', '\x80', '\xE1', '\xC1', '\xFE', '\xFF'};
  std::string k;
  if (!base.empty() && rng() % 2) k = base.substr(0, rng() % (base.size() + 1));
  const size_t length = rng() % 41;
  if (k.empty() && rng() % 3 == 0) k += rng() % 2 ? '\xFE' : '\xFF';
  while (k.size() < length) k += alphabet[rng() % sizeof alphabet];
  if (k.size() > length) k.resize(length);
  if (!k.empty() && rng() % 3 == 0) {
    char& c = k[rng() % k.size()];
    if (std::isalpha(static_cast<unsigned char>(c))) c = static_cast<char>(c ^ 0x20);
  }
  return k;
}

// The sign of the prepared comparison of a key of la bytes (as given, even
// negative) at a against lb bytes at b, in a tree of order `order`.
__attribute__((noinline)) int prepared_order(KeyComparator order, const uint8_t* a, int16_t la,
                                             const uint8_t* b, int32_t lb) {
  TreeDescriptor t{};
  t.order = order;
  BTreeHandle h{};
  h.tree = &t;
  const KeyEntry e{a, la, 0, 1, 0};
  BtSearchKey k;
  bt_prepare_search(&h, &e, &k);
  EXPECT_NE(k.mode, BT_SEARCH_POINTER);
  const int r = k.mode == BT_SEARCH_RAW ? bt_search_key_order<false>(k, b, lb)
                                        : bt_search_key_order<true>(k, b, lb);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// The prepared comparison of a against b in the default and the raw-range
// order, held to their plain forms. The search key lies in a buffer of its
// own exact size; the slot key at the end of a page-like buffer, `slack`
// bytes past a node header of other bytes, so that reading a short key as
// the word that ends with it stays in the buffer (and the sanitizers would
// see any read past either key).
void expect_plain_orders(std::mt19937& rng, const std::string& a, const std::string& b,
                         size_t slack) {
  std::vector<uint8_t> key(a.begin(), a.end());
  std::vector<uint8_t> page(BT_NODE_HEADER + b.size() + slack);
  for (uint8_t& byte : page) byte = static_cast<uint8_t>(rng());
  uint8_t* slot_key = page.data() + page.size() - b.size();
  std::memcpy(slot_key, b.data(), b.size());
  const int16_t la = static_cast<int16_t>(key.size());
  const int32_t lb = static_cast<int32_t>(b.size());
  ASSERT_EQ(prepared_order(bt_default_compare, key.data(), la, slot_key, lb), reference_order(a, b))
      << "'" << a << "' vs '" << b << "'";
  ASSERT_EQ(prepared_order(plain_raw_range_comparator, key.data(), la, slot_key, lb),
            plain_raw_range(a, b))
      << "raw range: '" << a << "' vs '" << b << "'";
}

TEST(PreparedSearchKey, AgreesWithThePlainOrdersOnRandomPairs) {
  RegisteredRawRange registered;
  std::mt19937 rng(2026);
  std::string previous = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (int round = 0; round < 300000; ++round) {
    const std::string a = random_key(rng, previous);
    const std::string b = random_key(rng, rng() % 2 ? a : previous);
    previous = a;
    expect_plain_orders(rng, a, b, rng() % 3);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(PreparedSearchKey, EmptyAndNegativeLengthsReadAsEmpty) {
  std::vector<uint8_t> page(64, 0);
  const std::vector<uint8_t> zero(16, 0);
  struct Case {
    int16_t la;
    int32_t lb;
    int expected;
  } cases[] = {
      {0, 0, 0}, {-5, 0, 0}, {0, 1, -1}, {-1, 1, -1}, {1, 0, 1},  // "\0" after the empty key
      {1, 1, 0}, {2, 1, 1},  {9, 8, 1},  {8, 9, -1},               // zero bytes: length decides
  };
  for (const Case& c : cases) {
    EXPECT_EQ(prepared_order(bt_default_compare, zero.data(), c.la, page.data() + 40, c.lb),
              c.expected)
        << c.la << "/" << c.lb;
  }
}

TEST(RawRangeOrder, InlineFormsAgreeWithThePlainOrder) {
  // The layer's own comparisons of a file in the registered order: the
  // order, the equal-key test and the entry order, on random pairs.
  RegisteredRawRange registered;
  TreeDescriptor t{};
  t.order = plain_raw_range_comparator;
  BTreeHandle h{};
  h.tree = &t;
  ASSERT_TRUE(bt_in_raw_range_order(&h));
  std::mt19937 rng(77);
  std::string previous = "\xFE\x01\x02";
  for (int round = 0; round < 200000; ++round) {
    const std::string a = random_key(rng, previous);
    std::string b = random_key(rng, rng() % 2 ? a : previous);
    if (rng() % 8 == 0) b = a;
    previous = a;
    const std::vector<uint8_t> ka(a.begin(), a.end());
    const std::vector<uint8_t> kb(b.begin(), b.end());
    const int16_t la = static_cast<int16_t>(ka.size());
    const int16_t lb = static_cast<int16_t>(kb.size());
    const int16_t want = plain_raw_range(a, b);
    ASSERT_EQ(bt_compare_keys(&h, ka.data(), la, kb.data(), lb), want) << a << " / " << b;
    ASSERT_EQ(bt_keys_equal(&h, ka.data(), la, kb.data(), lb), want == 0 ? 1 : 0) << a << " / " << b;
    ASSERT_EQ(bt_compare_entries(&h, ka.data(), la, 1, kb.data(), lb, 2), want != 0 ? want : -1);
  }
}

TEST(RawRangeOrder, RegistrationTakesOnlyRawRangesAboveTheLetters) {
  TreeDescriptor t{};
  t.order = plain_raw_range_comparator;
  BTreeHandle h{};
  h.tree = &t;
  EXPECT_FALSE(bt_in_raw_range_order(&h));  // not registered: called through its pointer
  EXPECT_EQ(bt_register_raw_range_order(plain_raw_range_comparator, 0x61), 0);
  EXPECT_FALSE(bt_in_raw_range_order(&h));
  EXPECT_EQ(bt_register_raw_range_order(plain_raw_range_comparator, 0xFE), 1);
  EXPECT_TRUE(bt_in_raw_range_order(&h));
  EXPECT_EQ(bt_register_raw_range_order(nullptr, 0), 1);
  EXPECT_FALSE(bt_in_raw_range_order(&h));
}

TEST(PreparedSearchKey, AgreesOnNearKeysOfOneLength) {
  // Pairs that differ in a byte or two, mostly at one length of 8 to 17
  // bytes: first words equal or equal up to letter case, the order decided
  // at the end of the key, by a letter against a byte just around the letter
  // ranges, or by letter case alone (then by length or not at all). Digit
  // keys against keys with letters, since a key of digits lies below every
  // letter of either case.
  RegisteredRawRange registered;
  static const char edge[] = {'0', '9', '@', 'A', 'Z', '[', '`', 'a', 'z', '{', '_',
                              '\x00', '\x7F', '\x80', '\xC1', '\xE1', '\xFE', '\xFF'};
  std::mt19937 rng(4242);
  for (int round = 0; round < 200000; ++round) {
    const size_t la = 8 + rng() % 10;
    std::string a;
    if (rng() % 4 == 0) a += '\xFE';
    while (a.size() < la) a += rng() % 2 ? static_cast<char>('0' + rng() % 10) : edge[rng() % sizeof edge];
    std::string b = a;
    const int changes = 1 + static_cast<int>(rng() % 2);
    for (int c = 0; c < changes; ++c) {
      // Mostly past the first word, where only the second word or the last
      // bytes can decide.
      const size_t at = rng() % 4 == 0 ? rng() % b.size() : 8 + rng() % (b.size() - 7);
      if (at >= b.size()) continue;
      char& x = b[at];
      if (rng() % 2 && std::isalpha(static_cast<unsigned char>(x))) {
        x = static_cast<char>(x ^ 0x20);
      } else {
        x = edge[rng() % sizeof edge];
      }
    }
    if (rng() % 8 == 0) b.resize(b.size() - 1 - rng() % 2);
    if (rng() % 8 == 0) b += edge[rng() % sizeof edge];
    if (rng() % 2) std::swap(a, b);
    expect_plain_orders(rng, a, b, 0);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace prepared
