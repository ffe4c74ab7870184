// Test support for the index layer: random entries whose keys share bytes,
// for tests that hold a fast form of a tree change to its general form. Keys
// come from a few stems, digits and letters of both cases (equal in the
// default order); some repeat, with letters of the other case and other
// addresses, in runs that span leaves.
//
//   std::mt19937 rng(7);
//   std::vector<BuildEntry> es = bt_test_shared_key_entries(rng, {60, 140, 0, 12});
#ifndef VORNA_TESTS_SUPPORT_SHARED_KEY_ENTRIES_H_
#define VORNA_TESTS_SUPPORT_SHARED_KEY_ENTRIES_H_

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/btree/btree.h"
#include "tests/support/btree_builder.h"

struct SharedKeyShape {
  int keys;           // at least this many distinct draws
  int more_keys;      // and up to this many more
  size_t length;      // every key this long, or (0) 1 to max_length bytes
  size_t max_length;
};

// One key of `shape`'s length drawn from `rng`.
inline std::string bt_test_shared_key(std::mt19937& rng, const SharedKeyShape& shape) {
  const auto below = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  static const char* const stems[] = {"", "ab", "AB", "kx9", "Kx9", "zz", "m"};
  std::string key = stems[below(7)];
  const size_t len = shape.length > 0 ? shape.length : 1 + below(static_cast<uint32_t>(shape.max_length));
  while (key.size() < len) {
    const uint32_t r = below(40);
    key += static_cast<char>(r < 10 ? '0' + r : r < 25 ? 'a' + (r - 10) : 'A' + (r - 25));
  }
  key.resize(len);
  return key;
}

inline int16_t bt_test_default_compare(const std::string& a, const std::string& b) {
  return bt_default_compare(reinterpret_cast<const uint8_t*>(a.data()),
                            static_cast<int16_t>(a.size()),
                            reinterpret_cast<const uint8_t*>(b.data()),
                            static_cast<int16_t>(b.size()));
}

// Entries in the default order, unique, drawn from `rng`.
inline std::vector<BuildEntry> bt_test_shared_key_entries(std::mt19937& rng,
                                                          const SharedKeyShape& shape) {
  const auto below = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  std::vector<BuildEntry> out;
  const int n = shape.keys + static_cast<int>(below(static_cast<uint32_t>(shape.more_keys)));
  for (int i = 0; i < n; ++i) {
    const std::string key = bt_test_shared_key(rng, shape);
    out.push_back({key, static_cast<int32_t>(below(6)) - 2});
    for (uint32_t more = below(3) == 0 ? 1 + below(8) : 0; more > 0; --more) {
      std::string same = key;
      for (char& ch : same) {
        if (std::isalpha(static_cast<unsigned char>(ch)) && below(2) == 0) ch ^= 0x20;
      }
      out.push_back({same, static_cast<int32_t>(below(50)) + 10});
    }
  }
  std::sort(out.begin(), out.end(), [](const BuildEntry& a, const BuildEntry& b) {
    const int16_t c = bt_test_default_compare(a.key, b.key);
    return c != 0 ? c < 0 : a.address < b.address;
  });
  out.erase(std::unique(out.begin(), out.end(),
                        [](const BuildEntry& a, const BuildEntry& b) {
                          return a.address == b.address &&
                                 bt_test_default_compare(a.key, b.key) == 0;
                        }),
            out.end());
  return out;
}

#endif  // VORNA_TESTS_SUPPORT_SHARED_KEY_ENTRIES_H_
