// Catalog helpers: file-type codes, the zero-run encoding of byte blocks, the
// date fields of FileAttributes and the in-place text routines (see catalog.h).
// Nothing here allocates; every routine works in place or in a caller's buffer.
#include <cstring>

#include "catalog/catalog.h"
#include "platform/le.h"

// ---- File types ---------------------------------------------------------------------

namespace {

// Extension of each file-type code, indexed by code; entry 0 is unused.
const char* const kTypeNames[] = {
    nullptr, "ZIP", "PAK", "COM", "LZH", "EXE", "ARC", "SDN",
    "GIF",   "ARJ", "TXT", "DOC", "ZOO", "BAT", "SYS",
};
constexpr int16_t kTypeCount = static_cast<int16_t>(sizeof(kTypeNames) / sizeof(kTypeNames[0]));

}  // namespace

int16_t cat_file_type(char* name) {
  if (name == nullptr) return FILE_TYPE_NONE;
  char* dot = std::strchr(name, '.');
  if (dot == nullptr) return FILE_TYPE_NONE;
  const char* ext = dot + 1;
  // Exactly three characters, compared byte for byte: "zip" is not ZIP, and
  // "ZIPX" or "Z.P" match nothing.
  if (std::strlen(ext) != 3) return FILE_TYPE_NONE;
  for (int16_t code = 1; code < kTypeCount; ++code) {
    if (std::memcmp(ext, kTypeNames[code], 3) == 0) {
      *dot = '\0';
      return code;
    }
  }
  return FILE_TYPE_NONE;
}

const char* cat_file_type_name(int16_t code) {
  if (code <= 0 || code >= kTypeCount) return nullptr;
  return kTypeNames[code];
}

int16_t cat_is_member_archive(int16_t code) {
  return (code == FILE_TYPE_ZIP || code == FILE_TYPE_LZH || code == FILE_TYPE_ARC ||
          code == FILE_TYPE_ARJ)
             ? 1
             : 0;
}

// ---- Zero-run encoding ----------------------------------------------------------------
//
// A byte block of known length is stored as a zero-terminated text without an
// inner zero byte:
//
//   run of k >= 1 zero bytes  ->  (0x80, c) pairs, c = min(remaining, 127)
//   the byte 0x80             ->  0x80 0x80
//   any other byte            ->  itself
//   end of block              ->  0x00
//
// A run is flushed when the next non-zero byte arrives and at the end of the
// block, so trailing zeros are encoded too. Each input byte costs at most two
// output bytes, hence the 2n + 1 bound on the output.

namespace {

constexpr uint8_t kEscape = 0x80;
constexpr int32_t kMaxRun = 127;

// Writes `zeros` counted zero bytes as (0x80, c) pairs at out[pos...].
size_t put_zero_run(uint8_t* out, size_t pos, int32_t zeros) {
  while (zeros > 0) {
    int32_t c = zeros < kMaxRun ? zeros : kMaxRun;
    out[pos++] = kEscape;
    out[pos++] = static_cast<uint8_t>(c);
    zeros -= c;
  }
  return pos;
}

}  // namespace

uint8_t* cat_zero_run_encode(const uint8_t* block, int16_t n, uint8_t* out) {
  if (out == nullptr) return out;
  size_t pos = 0;
  int32_t zeros = 0;
  for (int16_t i = 0; block != nullptr && i < n; ++i) {
    uint8_t b = block[i];
    if (b == 0) {
      ++zeros;
      continue;
    }
    pos = put_zero_run(out, pos, zeros);
    zeros = 0;
    if (b == kEscape) out[pos++] = kEscape;
    out[pos++] = b;
  }
  pos = put_zero_run(out, pos, zeros);
  out[pos] = 0;
  return out;
}

int16_t cat_zero_run_decode(const uint8_t* text, uint8_t* block, int16_t n) {
  if (text == nullptr || block == nullptr || n <= 0) return 0;
  int16_t count = 0;
  size_t i = 0;
  while (count < n && text[i] != 0) {
    uint8_t b = text[i];
    if (b != kEscape) {
      block[count++] = b;
      ++i;
      continue;
    }
    uint8_t c = text[i + 1];
    if (c == kEscape) {
      block[count++] = kEscape;
      i += 2;
    } else if (c >= 1 && c <= kMaxRun) {
      // A run longer than the room left is cut at the end of the block.
      while (c > 0 && count < n) {
        block[count++] = 0;
        --c;
      }
      i += 2;
    } else {
      // 0x80 before the terminator or before a byte above 127 is not a valid
      // encoding: stop with what was restored so far.
      break;
    }
  }
  return count;
}

// ---- FileAttributes -------------------------------------------------------------------
//
// Bytes 0..2 hold the 24-bit little-endian word W, bytes 3..6 a 32-bit
// little-endian size:
//
//   W bits  0..4   day of month
//   W bits  5..8   file-type code
//   W bits  9..12  month
//   W bits 13..17  year - 1980 (five bits: an offset of 32 or more wraps)
//   W bits 18..23  zero (left as found)

namespace {

constexpr uint32_t kDayMask = 0x1Fu;
constexpr int kTypeShift = 5;
constexpr uint32_t kTypeMask = 0xFu << kTypeShift;
constexpr int kMonthShift = 9;
constexpr uint32_t kMonthMask = 0xFu << kMonthShift;
constexpr int kYearShift = 13;
constexpr uint32_t kYearMask = 0x1Fu << kYearShift;
constexpr int16_t kBaseYear = 1980;

uint32_t get_w(const uint8_t attrs[7]) {
  return static_cast<uint32_t>(attrs[0]) | (static_cast<uint32_t>(attrs[1]) << 8) |
         (static_cast<uint32_t>(attrs[2]) << 16);
}

void put_w(uint8_t attrs[7], uint32_t w) {
  attrs[0] = static_cast<uint8_t>(w);
  attrs[1] = static_cast<uint8_t>(w >> 8);
  attrs[2] = static_cast<uint8_t>(w >> 16);
}

// Stores the low bits of day, month and year offset; every other bit of W and
// every other byte stays as it was.
void put_date(uint8_t attrs[7], uint32_t day, uint32_t month, uint32_t year_offset) {
  if (attrs == nullptr) return;
  uint32_t w = get_w(attrs) & ~(kDayMask | kMonthMask | kYearMask);
  w |= day & kDayMask;
  w |= (month << kMonthShift) & kMonthMask;
  w |= (year_offset << kYearShift) & kYearMask;
  put_w(attrs, w);
}

}  // namespace

void cat_date_from_dos_stamp(uint32_t stamp, uint8_t attrs[7]) {
  // The date is the high half; the time in the low half is ignored.
  put_date(attrs, (stamp >> 16) & 0x1F, (stamp >> 21) & 0xF, (stamp >> 25) & 0x7F);
}

void cat_date_from_dos_date(uint16_t date, uint8_t attrs[7]) {
  put_date(attrs, date & 0x1Fu, (date >> 5) & 0xFu, (date >> 9) & 0x7Fu);
}

void cat_date_from_decimal(int32_t number, uint8_t attrs[7]) {
  // number = (year - 1980) * 50,000,000 + month * 3,200,000 + day * 100,000
  //          + a remainder below 100,000 (ignored); truncating division.
  // A negative number yields negative parts, of which only the low bits are
  // stored, like any other out-of-range value.
  int32_t year_offset = number / 50000000;
  int32_t r = number - year_offset * 50000000;
  int32_t month = r / 3200000;
  r -= month * 3200000;
  int32_t day = r / 100000;
  put_date(attrs, static_cast<uint32_t>(day), static_cast<uint32_t>(month),
           static_cast<uint32_t>(year_offset));
}

void cat_set_type_and_size(uint8_t attrs[7], int16_t type, uint32_t size) {
  if (attrs == nullptr) return;
  uint32_t w = get_w(attrs) & ~kTypeMask;
  w |= (static_cast<uint32_t>(type) << kTypeShift) & kTypeMask;
  put_w(attrs, w);
  le_put_u32(attrs + 3, size);
}

void cat_attr_date(const uint8_t attrs[7], int16_t* day, int16_t* month, int16_t* year) {
  uint32_t w = attrs != nullptr ? get_w(attrs) : 0;
  if (day != nullptr) *day = static_cast<int16_t>(w & kDayMask);
  if (month != nullptr) *month = static_cast<int16_t>((w & kMonthMask) >> kMonthShift);
  if (year != nullptr) *year = static_cast<int16_t>(kBaseYear + ((w & kYearMask) >> kYearShift));
}

// ---- Text routines --------------------------------------------------------------------

char* cat_copy_text(const uint8_t* field, int32_t n, char* out) {
  int32_t i = 0;
  for (; i < n && field[i] != 0; ++i) out[i] = static_cast<char>(field[i]);
  out[i] = '\0';
  return out;
}

char* cat_put_fitted(char* out, const char* text, int16_t width, bool left) {
  const size_t w = width > 0 ? static_cast<size_t>(width) : 0;
  size_t len = 0;
  while (len < w && text[len] != '\0') ++len;
  const size_t pad = w - len;
  if (left) {
    std::memcpy(out, text, len);
    std::memset(out + len, ' ', pad);
  } else {
    std::memset(out, ' ', pad);
    std::memcpy(out + pad, text, len);
  }
  return out + w;
}

char* cat_location(char* out, size_t size, const char* volume, bool left, const char* directory) {
  constexpr int16_t kVolumeWidth = 11;
  char* end = cat_put_fitted(out, volume, kVolumeWidth, left);
  size_t room = size - 1 - kVolumeWidth;
  while (room > 0 && *directory != '\0') {
    *end++ = *directory++;
    --room;
  }
  *end = '\0';
  return out;
}

char* cat_decimal(int32_t value, char* out) {
  char digits[12];
  int32_t n = 0;
  // Counted on the magnitude as unsigned, so that INT32_MIN needs no care.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  char* p = out;
  if (value < 0) *p++ = '-';
  while (n > 0) *p++ = digits[--n];
  *p = '\0';
  return out;
}

char* cat_fit_blanks(char* text, int16_t width) {
  if (text == nullptr) return text;
  // The caller's buffer holds at least width + 1 bytes; a negative width is
  // taken as 0.
  size_t w = width > 0 ? static_cast<size_t>(width) : 0;
  size_t len = std::strlen(text);
  if (len > w) {
    text[w] = '\0';
  } else {
    std::memset(text + len, ' ', w - len);
    text[w] = '\0';
  }
  return text;
}

char* cat_trim_right(char* text) {
  if (text == nullptr) return text;
  size_t len = std::strlen(text);
  while (len > 0 && text[len - 1] == ' ') --len;
  text[len] = '\0';
  return text;
}

char* cat_trim_left(char* text) {
  if (text == nullptr) return text;
  size_t skip = 0;
  while (text[skip] == ' ') ++skip;
  if (skip > 0) std::memmove(text, text + skip, std::strlen(text + skip) + 1);
  return text;
}

char* cat_squeeze_name(char* text) {
  if (text == nullptr) return text;
  // The field is 12 characters: an 8-character name, a dot, a 3-character
  // extension, each part padded with blanks. Anything beyond is ignored.
  size_t out = 0;
  for (size_t in = 0; in < 12 && text[in] != '\0'; ++in) {
    if (text[in] != ' ') text[out++] = text[in];
  }
  if (out > 0 && text[out - 1] == '.') --out;
  text[out] = '\0';
  return text;
}

char* cat_cut_at_dot(char* text) {
  if (text == nullptr) return text;
  char* dot = std::strchr(text, '.');
  if (dot != nullptr) *dot = '\0';
  return text;
}

char* cat_upper(char* text) {
  if (text == nullptr) return text;
  for (char* p = text; *p != '\0'; ++p) {
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  }
  return text;
}

char* cat_lower(char* text) {
  if (text == nullptr) return text;
  for (char* p = text; *p != '\0'; ++p) {
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
  }
  return text;
}
