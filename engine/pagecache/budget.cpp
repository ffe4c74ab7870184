// The pool budget taken from the environment (see pagecache.h).
#include <cstdint>
#include <cstdlib>

#include "engine/pagecache/pagecache.h"

namespace {

// Accepts decimal digits with at most one K or M suffix: "64K" gives 64 * 1024 = 65536, subject to
// the cap. A sign, a space or trailing text, as in "64KB", yields the fallback.
int32_t budget_from_environment(int32_t fallback) {
  const char* text = std::getenv("VORNA_CACHE_BYTES");
  if (text == nullptr || *text == '\0') return fallback;
  int64_t value = 0;
  const char* p = text;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > PC_MAX_BUDGET) value = PC_MAX_BUDGET + 1;  // stays "too big", never wraps
  }
  // No digit was read, as in "K"; a plain "0" passes and returns 0, not the fallback.
  if (p == text) return fallback;
  int64_t unit = 1;
  if (*p == 'K' || *p == 'k') {
    unit = 1024;
    ++p;
  } else if (*p == 'M' || *p == 'm') {
    unit = 1024 * 1024;
    ++p;
  }
  if (*p != '\0') return fallback;
  // The clamp in the loop bounds the value, so this product fits 64 bits.
  value *= unit;
  return value > PC_MAX_BUDGET ? PC_MAX_BUDGET : static_cast<int32_t>(value);
}

}  // namespace

int32_t pc_budget_from_environment() { return budget_from_environment(PC_DEFAULT_BUDGET); }

int32_t pc_writer_budget_from_environment() {
  return budget_from_environment(PC_WRITER_BUDGET);
}
