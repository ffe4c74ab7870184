// Test support for records of the catalog database: the FileAttributes
// field of a file as the converters store it.
#ifndef VORNA_TESTS_SUPPORT_ATTRIBUTES_FIELD_H_
#define VORNA_TESTS_SUPPORT_ATTRIBUTES_FIELD_H_

#include <cstdint>
#include <string>

#include "catalog/catalog.h"

// The FileAttributes field, zero-run encoded: the date packed as DOS packs
// it (day, month, year - 1980), the type and the size. The date is stored
// as given, so that a test can store one that is no calendar date; requires
// 1980 <= year <= 2107, month < 16, day < 32 and type < 16.
inline std::string attributes_field(int year, int month, int day, int16_t type, uint32_t size) {
  const uint32_t w = static_cast<uint32_t>(day) | static_cast<uint32_t>(type) << 5 |
                     static_cast<uint32_t>(month) << 9 | static_cast<uint32_t>(year - 1980) << 13;
  const uint8_t block[7] = {static_cast<uint8_t>(w),         static_cast<uint8_t>(w >> 8),
                            static_cast<uint8_t>(w >> 16),   static_cast<uint8_t>(size),
                            static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size >> 16),
                            static_cast<uint8_t>(size >> 24)};
  uint8_t text[15];  // each byte at most two, and the terminating zero
  cat_zero_run_encode(block, 7, text);
  return reinterpret_cast<char*>(text);
}

#endif  // VORNA_TESTS_SUPPORT_ATTRIBUTES_FIELD_H_
