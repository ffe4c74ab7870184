// The record layouts of the four Vorna databases as the tools know them,
// and the decoders of their byte-block fields.
//
// Byte blocks are stored in text fields through the zero-run encoding
// (cat_zero_run_decode restores them):
//   FileAttributes, 7 bytes: bytes 0..2 are a 24-bit little-endian word W
//     (day in bits 0..4, file-type code in bits 5..8, month in bits 9..12,
//     year - 1980 in bits 13..17, bits 18..23 zero), bytes 3..6 the size.
//   VolumeInfo, 13 bytes: letter, 32-bit disk value, 32-bit file count,
//     16-bit year, day, month.
//   Archive member disk number, 4 bytes: 32-bit little-endian.
//   Description flags, 2 bytes.
// The disk record's category ("%5.5d", "99999" for none), serial number
// ("%9.9lu" of 999999999 minus the byte count) and disk number ("%5.5lu")
// are decimal texts.
#ifndef VORNA_TOOLS_VORNADB_LAYOUTS_H_
#define VORNA_TOOLS_VORNADB_LAYOUTS_H_

#include <cstdint>
#include <string>

enum class RecordKind { kDisk, kCatalogFile, kMember, kDescription };

enum class FieldKind {
  kText,
  kCategory,
  kSerial,
  kVolumeInfo,
  kDiskNumberText,
  kAttributes,
  kDiskNumberBlock,
  kArchiveType,
  kFlags,
  kLocation,
};

struct Layout {
  RecordKind kind;
  const char* label;  // "disk", "catalog", "member", "description"
  int16_t field_count;
  const char* const* names;  // the field names vornadb create-catalog gives
  const FieldKind* fields;
};

// The layout whose field names equal `names` (null-terminated, compared
// without regard to letter case), or null.
const Layout* layout_by_names(char* const* names);
// The layout with this label, or null.
const Layout* layout_by_label(const std::string& label);
const Layout* layout_of(RecordKind kind);

struct Attributes {
  int16_t day = 0;
  int16_t month = 0;
  int16_t year = 0;
  int16_t type = 0;
  uint32_t size = 0;
  uint32_t extra_bits = 0;  // bits 18..23 of W, zero in a sound record
};
struct VolumeInfo {
  uint8_t letter = 0;
  uint32_t value = 0;
  uint32_t files = 0;
  int16_t year = 0;
  uint8_t day = 0;
  uint8_t month = 0;
};

// Each decoder is true only when the text restores exactly the block size.
bool decode_attributes(const char* text, Attributes* out);
bool decode_volume_info(const char* text, VolumeInfo* out);
bool decode_disk_number_block(const char* text, uint32_t* out);
bool decode_flags(const char* text, uint8_t out[2]);
// Decimal texts: true when the text is all digits and fits 32 bits.
bool decode_decimal(const char* text, uint32_t* out);

// The one decoding of a stored date for every output of every command: true
// for a calendar date (year 1 to 9999, month 1 to 12, day 1 to the month's
// last day, February 29 in leap years of the Gregorian calendar). Anything
// else (month 0 or over 12, day 0 or past the month's end) is no value:
// empty in CSV, null in JSON, "-" in tables and dumps.
bool is_calendar_date(int year, int month, int day);
// "1992-05-31" for a calendar date; "" (no value) for anything else.
std::string date_text(int year, int month, int day);
// The file-type name of a code ("ZIP"), "none" for 0, the number otherwise.
std::string type_text(int16_t code);
// The archive type of an archive-member record ("1" -> "ZIP"), or the text.
std::string archive_type_text(const char* text);
// Byte count from a serial number text (999999999 minus the serial, modulo
// 2^32); false when the text is not a number.
bool serial_to_bytes(const char* text, uint32_t* bytes);

// One field as people read it: the stored text, then what it means.
std::string describe_field(FieldKind kind, const char* text);

#endif  // VORNA_TOOLS_VORNADB_LAYOUTS_H_
