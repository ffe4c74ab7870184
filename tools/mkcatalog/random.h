// The random numbers of mkcatalog's generators: splitmix64, small, fast and
// the same on every machine, unlike the standard library's distributions,
// so that a seed gives the same catalog everywhere. Each generator keeps a
// stream of its own (a state seeded from the catalog's seed), so that one
// part drawing more or fewer numbers leaves the others as they were.
#ifndef VORNA_TOOLS_MKCATALOG_RANDOM_H_
#define VORNA_TOOLS_MKCATALOG_RANDOM_H_

#include <cstddef>
#include <cstdint>

struct SampleRandom {
  uint64_t state;

  // The next number of the stream.
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A number in [lo, hi]; requires lo <= hi.
  int64_t range(int64_t lo, int64_t hi) {
    return lo + static_cast<int64_t>(next() % static_cast<uint64_t>(hi - lo + 1));
  }
  // A number in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
  // An index in [0, n) with the first ones far more likely than the last:
  // the square of a uniform number puts half the draws in the first
  // quarter. Requires n > 0.
  size_t skewed(size_t n) {
    const double u = unit();
    size_t i = static_cast<size_t>(u * u * static_cast<double>(n));
    return i < n ? i : n - 1;
  }
  // True once in `n` draws on average; requires n > 0.
  bool one_in(uint64_t n) { return next() % n == 0; }
  // One of `items`, each as likely.
  template <typename T, size_t N>
  const T& pick(const T (&items)[N]) {
    return items[next() % N];
  }
};

#endif  // VORNA_TOOLS_MKCATALOG_RANDOM_H_
