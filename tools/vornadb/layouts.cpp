/*
 * Identifies which of four record layouts a database has and turns its stored field texts into
 * numbers, dates and readable descriptions. The layouts are constant tables, and the lookups
 * return pointers into them or null. Block fields pass through one length-checked restore step
 * before their bytes are picked apart, while decimal texts have their own strict parser. The text
 * describer sits on top: it picks a decoder by field kind and falls back to a marked form of the
 * stored text when decoding fails. No call depends on an earlier one, as the tables are the only
 * shared data and never change.
 */
#include "tools/vornadb/layouts.h"

#include <cstdio>
#include <cstring>

#include "catalog/catalog.h"
#include "platform/le.h"
#include "tools/vornadb/text.h"

namespace {

// The position in this list is the field number, so the names and the kinds below must stay in
// step. The closing null lets the list be walked without its count.
const char* const kDiskNames[] = {"VOLUME", "RESERVED", "CATEGORY", "SERIAL", "VOLINFO",
                                  "SOURCE", "DISKNO",   "PLACEHOLDER", nullptr};
const FieldKind kDiskFields[] = {FieldKind::kText,       FieldKind::kText,
                                 FieldKind::kCategory,   FieldKind::kSerial,
                                 FieldKind::kVolumeInfo, FieldKind::kText,
                                 FieldKind::kDiskNumberText, FieldKind::kText};

const char* const kCatalogNames[] = {"FILENAME", "LOCATION", "ATTRIBUTES", "FIELD4",
                                     "FIELD5",   "FIELD6",   nullptr};
const FieldKind kCatalogFields[] = {FieldKind::kText, FieldKind::kLocation,
                                    FieldKind::kAttributes, FieldKind::kText,
                                    FieldKind::kText, FieldKind::kText};

const char* const kMemberNames[] = {"MEMBER", "RESERVED", "ATTRIBUTES", "DISKNO",
                                    "ARCHIVE", "ARCTYPE", nullptr};
// DISKNO is a 4-byte block here but a decimal text in the disk record, so the kind has to come
// from the layout and not from the field name.
const FieldKind kMemberFields[] = {FieldKind::kText,       FieldKind::kText,
                                   FieldKind::kAttributes, FieldKind::kDiskNumberBlock,
                                   FieldKind::kText,       FieldKind::kArchiveType};

const char* const kDescriptionNames[] = {"DESCRIPTION", "FILENAME", "ATTRIBUTES", "FLAGS",
                                         nullptr};
const FieldKind kDescriptionFields[] = {FieldKind::kText, FieldKind::kText,
                                        FieldKind::kAttributes, FieldKind::kFlags};

// Each count must equal the length of both arrays in its row: layout_by_names uses it as the bound
// for reading names, and the kinds have no end marker.
const Layout kLayouts[] = {
    {RecordKind::kDisk, "disk", 8, kDiskNames, kDiskFields},
    {RecordKind::kCatalogFile, "catalog", 6, kCatalogNames, kCatalogFields},
    {RecordKind::kMember, "member", 6, kMemberNames, kMemberFields},
    {RecordKind::kDescription, "description", 4, kDescriptionNames, kDescriptionFields},
};

// Folds ASCII a to z only, independent of the locale. A text that ends early differs at its
// terminator, so neither pointer runs past its end.
bool equal_nocase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
    if (x == '\0') return true;
  }
}

// Restores a zero-run encoded block and insists on exactly `n` bytes.
bool decode_block(const char* text, uint8_t* block, int16_t n) {
  if (text == nullptr) return false;
  uint8_t buf[64];
  int16_t got = cat_zero_run_decode(reinterpret_cast<const uint8_t*>(text), buf,
                                    static_cast<int16_t>(sizeof buf));
  // A shorter or longer result is refused before the copy, so a failed call leaves the caller's
  // block untouched. The 64-byte buffer leaves room to notice a result longer than the largest
  // block, 13 bytes.
  if (got != n) return false;
  std::memcpy(block, buf, static_cast<size_t>(n));
  return true;
}

}  // namespace

const Layout* layout_by_names(char* const* names) {
  if (names == nullptr) return nullptr;
  for (const Layout& layout : kLayouts) {
    int16_t i = 0;
    while (i < layout.field_count && names[i] != nullptr && equal_nocase(names[i], layout.names[i])) {
      ++i;
    }
    // Both conditions are needed: the first refuses a list that stops early or differs, the second
    // a list that goes on after the layout's last field.
    if (i == layout.field_count && names[i] == nullptr) return &layout;
  }
  return nullptr;
}

const Layout* layout_by_label(const std::string& label) {
  for (const Layout& layout : kLayouts) {
    if (label == layout.label) return &layout;
  }
  return nullptr;
}

const Layout* layout_of(RecordKind kind) {
  for (const Layout& layout : kLayouts) {
    if (layout.kind == kind) return &layout;
  }
  return nullptr;
}

bool decode_attributes(const char* text, Attributes* out) {
  uint8_t b[7];
  if (!decode_block(text, b, 7)) return false;
  // The word is assembled first because the type code straddles bytes 0 and 1. Bytes 3F 8A 01 give
  // 0x18A3F: day 31, type 1, month 5, year 12 (1992), and nothing left above bit 17.
  uint32_t w = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
               (static_cast<uint32_t>(b[2]) << 16);
  cat_attr_date(b, &out->day, &out->month, &out->year);
  out->type = static_cast<int16_t>((w >> 5) & 0xF);
  out->size = le_get_u32(b + 3);
  out->extra_bits = w >> 18;
  return true;
}

bool decode_volume_info(const char* text, VolumeInfo* out) {
  uint8_t b[13];
  // The parts fill the block without padding: 1 + 4 + 4 + 2 + 1 + 1 = 13 bytes. Day and month are
  // passed on unchecked, so date_text has to judge them.
  if (!decode_block(text, b, 13)) return false;
  out->letter = b[0];
  out->value = le_get_u32(b + 1);
  out->files = le_get_u32(b + 5);
  out->year = le_get_i16(b + 9);
  out->day = b[11];
  out->month = b[12];
  return true;
}

bool decode_disk_number_block(const char* text, uint32_t* out) {
  uint8_t b[4];
  if (!decode_block(text, b, 4)) return false;
  *out = le_get_u32(b);
  return true;
}

bool decode_flags(const char* text, uint8_t out[2]) { return decode_block(text, out, 2); }

// Signs, spaces and the empty text are refused, leading zeros are accepted ("00012" gives 12), and
// *out is written only on success.
bool decode_decimal(const char* text, uint32_t* out) {
  if (text == nullptr || *text == '\0') return false;
  uint64_t v = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    // Testing after each digit keeps v within 32 bits before the next multiplication, so the
    // 64-bit value cannot overflow however long the text is. "4294967295" passes, "4294967296"
    // does not.
    if (v > 0xFFFFFFFFull) return false;
  }
  *out = static_cast<uint32_t>(v);
  return true;
}

bool is_calendar_date(int year, int month, int day) {
  // The month must be checked before it indexes kDays.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Thus 2000 is a leap year and 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

std::string date_text(int year, int month, int day) {
  if (!is_calendar_date(year, month, day)) return "";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
  return buf;
}

std::string type_text(int16_t code) {
  if (code == FILE_TYPE_NONE) return "none";
  const char* name = cat_file_type_name(code);
  return name != nullptr ? name : std::to_string(code);
}

std::string archive_type_text(const char* text) {
  // Only a single digit is looked up; "12" or a digit without a type name comes back as stored.
  // The tests run left to right, so an empty text is never read past its terminator.
  if (text != nullptr && text[0] >= '0' && text[0] <= '9' && text[1] == '\0') {
    int16_t code = static_cast<int16_t>(text[0] - '0');
    const char* name = cat_file_type_name(code);
    if (name != nullptr) return name;
  }
  return text != nullptr ? text : "";
}

// The serial counts down from 999999999 as the size grows: "998542335" gives 1457664 bytes.
bool serial_to_bytes(const char* text, uint32_t* bytes) {
  uint32_t serial = 0;
  if (!decode_decimal(text, &serial)) return false;
  *bytes = 999999999u - serial;
  return true;
}

std::string describe_field(FieldKind kind, const char* text) {
  if (text == nullptr) return "(missing)";
  std::string stored = quote_for_people(text);
  switch (kind) {
    case FieldKind::kText:
      return stored;
    case FieldKind::kCategory: {
      uint32_t v = 0;
      // Must come before the decimal test, which would accept this text as category 99999.
      if (std::strcmp(text, "99999") == 0) return stored + " (no category)";
      if (decode_decimal(text, &v)) return stored + " (category " + std::to_string(v) + ")";
      return stored + " (not a category number)";
    }
    case FieldKind::kSerial: {
      uint32_t bytes = 0;
      if (serial_to_bytes(text, &bytes)) {
        return stored + " (disk size " + std::to_string(bytes) + " bytes)";
      }
      return stored + " (not a serial number)";
    }
    case FieldKind::kDiskNumberText: {
      uint32_t v = 0;
      if (decode_decimal(text, &v)) return stored + " (disk " + std::to_string(v) + ")";
      return stored + " (not a disk number)";
    }
    case FieldKind::kArchiveType:
      return stored + " (" + archive_type_text(text) + ")";
    case FieldKind::kLocation: {
      std::string loc = text;
      // The first 11 characters are the volume and the rest the directory. A shorter text cannot
      // be split and is shown whole; one of exactly 11 gives an empty directory.
      if (loc.size() < 11) return stored;
      return stored + " (volume " + quote_for_people(loc.substr(0, 11)) + ", directory " +
             quote_for_people(loc.substr(11)) + ")";
    }
    case FieldKind::kAttributes: {
      Attributes a;
      // Failure shows the bytes of the stored, still encoded text, since there are no restored
      // ones to show.
      if (!decode_attributes(text, &a)) return "undecodable attributes [" + hex_bytes(text) + "]";
      const std::string date = date_text(a.year, a.month, a.day);
      std::string s = "date " + (date.empty() ? "-" : date) + ", type " + type_text(a.type) +
                      ", size " + std::to_string(a.size);
      if (a.extra_bits != 0) s += ", stray bits " + std::to_string(a.extra_bits);
      return s;
    }
    case FieldKind::kVolumeInfo: {
      VolumeInfo v;
      if (!decode_volume_info(text, &v)) {
        return "undecodable volume information [" + hex_bytes(text) + "]";
      }
      std::string letter = quote_for_people(std::string(1, static_cast<char>(v.letter)));
      const std::string date = date_text(v.year, v.month, v.day);
      return "letter " + letter + ", value " + std::to_string(v.value) + ", files " +
             std::to_string(v.files) + ", date " + (date.empty() ? "-" : date);
    }
    case FieldKind::kDiskNumberBlock: {
      uint32_t v = 0;
      if (!decode_disk_number_block(text, &v)) {
        return "undecodable disk number [" + hex_bytes(text) + "]";
      }
      return "disk " + std::to_string(v);
    }
    case FieldKind::kFlags: {
      uint8_t f[2];
      if (!decode_flags(text, f)) return "undecodable flags [" + hex_bytes(text) + "]";
      return "flags " + hex_bytes(f, 2);
    }
  }
  // Each case above returns, so this is reached only by a value outside the listed kinds. Without
  // a default label, compilers can warn when a new kind lacks its case.
  return stored;
}
