// The bytes of index files built by fixed sequences of changes. Each case
// runs one deterministic mix of inserts, deletes and replaces and compares a
// digest of the resulting file, and of every call's result, with the digest
// this layer gave when the case was written. The index layer's speed work
// must leave every page exactly as it was: which entry lands in which node,
// the order of key bytes, shared copies and the zeroed free space. A digest
// that changes means the layer now writes different files; the digests are
// never to be updated to make a change pass.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/btree/btree.h"
#include "tests/support/temp_drive.h"

namespace {

// A small generator of its own, so that the sequences do not depend on a
// library's distributions.
struct Lcg {
  uint64_t state;
  uint32_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33);
  }
  uint32_t below(uint32_t n) { return next() % n; }
};

struct Fnv {
  uint64_t h = 1469598103934665603ull;
  void add(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      h ^= p[i];
      h *= 1099511628211ull;
    }
  }
  void add_number(int64_t v) {
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
    add(b, 8);
  }
};

// Free-space-style keys (first byte 0xFE or 0xFF) byte by byte, every other
// key in the default order: the order the databases give their index files.
int16_t mixed_order(const uint8_t* a, int16_t la, const uint8_t* b, int16_t lb) {
  if (la > 0 && lb > 0 && a[0] >= 0xFE && b[0] >= 0xFE) {
    const int16_t n = la < lb ? la : lb;
    for (int16_t i = 0; i < n; ++i) {
      if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    if (la == lb) return 0;
    return la < lb ? -1 : 1;
  }
  return bt_default_compare(a, la, b, lb);
}

enum class KeyKind {
  kDecimal,     // 10-digit decimal texts, as the engine benchmark's
  kText,        // 0 to 40 bytes of letters in both cases, digits and a few others
  kMixed,       // texts beside 0xFE/0xFF-led binary keys
};

enum class Order { kRandom, kAscending, kDescending };

struct Case {
  const char* name;
  int16_t page_size;
  KeyKind keys;
  Order order;
  int32_t inserts;
  int16_t duplicates;   // flag passed to every insert and replace
  bool mixed_order;     // open with mixed_order instead of the default
  int16_t buffers;      // added to the layer's pool
  uint64_t digest;      // of the file and the results, as first recorded
};

std::vector<uint8_t> make_key(KeyKind kind, Lcg& g, uint32_t number) {
  std::vector<uint8_t> k;
  if (kind == KeyKind::kDecimal) {
    char text[16];
    std::snprintf(text, sizeof text, "%010u", number);
    k.assign(text, text + 10);
    return k;
  }
  if (kind == KeyKind::kMixed && g.below(4) == 0) {
    k.push_back(static_cast<uint8_t>(0xFE + g.below(2)));
    const uint32_t n = 1 + g.below(12);
    for (uint32_t i = 0; i < n; ++i) k.push_back(static_cast<uint8_t>(g.below(256)));
    return k;
  }
  static const char alphabet[] = "aAbBcCdDzZyY09 _-`{@[~\x80\xe1";
  const uint32_t n = g.below(41);
  for (uint32_t i = 0; i < n; ++i) {
    k.push_back(static_cast<uint8_t>(alphabet[g.below(sizeof alphabet - 1)]));
  }
  return k;
}

uint32_t key_number(Order order, int32_t i, int32_t n, Lcg& g) {
  switch (order) {
    case Order::kAscending: return static_cast<uint32_t>(i) * 7u;
    case Order::kDescending: return static_cast<uint32_t>(n - i) * 7u;
    default: return g.below(10000000u);
  }
}

// Runs the case's sequence and gives the digest of its results and file.
uint64_t run_case(const Case& c) {
  TempDrive drive('B');
  Fnv d;
  EXPECT_EQ(bt_setup(5, c.page_size), 1);
  if (c.buffers > 0) bt_add_buffers(c.buffers);
  const std::string name = drive.dos("BYTES.IDX");
  EXPECT_EQ(bt_create_file(name.c_str(), c.page_size), 1);
  BTreeHandle* h = bt_open(name.c_str(), c.mixed_order ? mixed_order : nullptr);
  EXPECT_NE(h, nullptr);
  if (h == nullptr) {
    bt_shutdown();
    return 0;
  }
  Lcg g{static_cast<uint64_t>(c.page_size) * 977u + static_cast<uint64_t>(c.inserts)};
  std::vector<std::vector<uint8_t>> keys;
  std::vector<int32_t> addresses;
  auto result = [&](int16_t r) {
    d.add_number(r);
    d.add_number(bt_error);
  };
  auto insert_one = [&](int32_t i, int32_t n) {
    std::vector<uint8_t> k = make_key(c.keys, g, key_number(c.order, i, n, g));
    const int32_t address = static_cast<int32_t>(g.next() & 0x7FFFFFFF) - (g.below(8) == 0 ? 0x40000000 : 0);
    result(bt_insert(h, k.data(), static_cast<int16_t>(k.size()), address, c.duplicates));
    keys.push_back(std::move(k));
    addresses.push_back(address);
  };
  for (int32_t i = 0; i < c.inserts; ++i) insert_one(i, c.inserts);
  // Delete about a third, from everywhere in the tree, then replace some.
  for (size_t i = 0; i < keys.size(); i += 3) {
    result(bt_delete(h, keys[i].data(), static_cast<int16_t>(keys[i].size()), addresses[i]));
  }
  for (size_t i = 1; i < keys.size(); i += 7) {
    std::vector<uint8_t> k = make_key(c.keys, g, g.below(10000000u));
    const int32_t address = addresses[i] ^ 0x155;
    result(bt_replace(h, keys[i].data(), static_cast<int16_t>(keys[i].size()), addresses[i],
                      k.data(), static_cast<int16_t>(k.size()), address, c.duplicates));
  }
  // And a second round of inserts into the holed tree.
  for (int32_t i = 0; i < c.inserts / 2; ++i) insert_one(i, c.inserts / 2);
  // A walk over every entry, forward.
  int32_t address = 0;
  const uint8_t none = 0;
  int16_t r = bt_find(h, &none, 0, &address);
  for (int32_t steps = 0; r == BT_FOUND || r == BT_NOT_FOUND; ++steps) {
    d.add_number(address);
    r = bt_next(h, &address);
    if (steps > 10 * c.inserts) break;
  }
  result(r);
  EXPECT_EQ(bt_close(h), 1);
  EXPECT_EQ(bt_shutdown(), 1);
  const std::vector<uint8_t> bytes = drive.read("BYTES.IDX");
  d.add_number(static_cast<int64_t>(bytes.size()));
  d.add(bytes.data(), bytes.size());
  return d.h;
}

const Case kCases[] = {
    {"decimal_random_512", 512, KeyKind::kDecimal, Order::kRandom, 20000, 1, false, 20,
     0x22b79f80ad5dbb2bull},
    {"decimal_random_2048", 2048, KeyKind::kDecimal, Order::kRandom, 20000, 1, false, 20,
     0x42a2f6714349e2c9ull},
    {"decimal_ascending_512", 512, KeyKind::kDecimal, Order::kAscending, 20000, 1, false, 20,
     0xa2c3e96524988671ull},
    {"decimal_descending_1024", 1024, KeyKind::kDecimal, Order::kDescending, 15000, 1, false, 0,
     0xd41e010234df758aull},
    {"text_unique_256", 256, KeyKind::kText, Order::kRandom, 8000, 0, false, 0,
     0x92cf3617ae31e7a8ull},
    {"text_duplicates_512", 512, KeyKind::kText, Order::kRandom, 8000, 1, false, 40,
     0x3b21e6fa5c7015e9ull},
    {"mixed_order_1024", 1024, KeyKind::kMixed, Order::kRandom, 10000, 1, true, 20,
     0x9a5116c1d187bfe0ull},
    {"mixed_order_unique_128", 128, KeyKind::kMixed, Order::kRandom, 3000, 0, true, 0,
     0xc4fa2d4b6025d2bfull},
};

class FileBytes : public ::testing::TestWithParam<Case> {};

TEST_P(FileBytes, FileIsAsRecorded) {
  const Case& c = GetParam();
  const uint64_t got = run_case(c);
  EXPECT_EQ(got, c.digest) << c.name << ": digest 0x" << std::hex << got;
}

INSTANTIATE_TEST_SUITE_P(Sequences, FileBytes, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
