/*
 * Turns the field texts of catalog records into packed rows, one cell per column in a fixed order.
 * Each builder clears the row first and adds a null for a value that cannot be decoded, so the
 * later cells keep their columns. disk() fills a map from trimmed volume name to disk number,
 * which file() consults through disk_of(). Names and locations that must be joined are put
 * together in the shared scratch_ string, which the next use overwrites.
 */
#include "tools/vornadb/export_rows.h"

#include <cstring>

#include "catalog/catalog.h"
#include "tools/vornadb/text.h"

namespace {

// The `n` bytes at `s` without the blanks at either end: sets `s` and `n`.
void trim_blanks(const char** s, size_t* n) {
  const char* b = *s;
  const char* e = *s + *n;
  while (b < e && *b == ' ') ++b;
  while (e > b && e[-1] == ' ') --e;
  *s = b;
  *n = static_cast<size_t>(e - b);
}

// The field `text`, which may be missing, as a text cell (null when missing).
void add_field(const char* text, PackedRow* row) { row->add_text(text); }

}  // namespace

// Both tables are indexed by type code 0 to 15, so these texts are made once rather than for every
// record. Codes without a name keep an empty extension.
ExportRows::ExportRows(bool raw) : raw_(raw) {
  for (int16_t code = 0; code < 16; ++code) {
    type_text_[code] = type_text(code);
    const char* name = code != FILE_TYPE_NONE ? cat_file_type_name(code) : nullptr;
    if (name != nullptr) extension_[code] = std::string(".") + name;
  }
}

ExportRows::Decoded ExportRows::decode(const char* text) {
  Decoded d;
  d.ok = text != nullptr && decode_attributes(text, &d.a);
  return d;
}

// A name field: without its padding blanks, or as stored for --raw.
void ExportRows::add_name(const char* stored, PackedRow* row) const {
  if (stored == nullptr || raw_) {
    add_field(stored, row);
    return;
  }
  size_t n = std::strlen(stored);
  trim_blanks(&stored, &n);
  row->add_text(stored, n);
}

// The name as the user knows it (PHOTO of type ZIP is PHOTO.ZIP), as find
// matches it; always without padding blanks.
void ExportRows::add_full_name(const char* stored, const Decoded& d, PackedRow* row) {
  if (stored == nullptr) {
    row->add_null();
    return;
  }
  size_t n = std::strlen(stored);
  trim_blanks(&stored, &n);
  // The range test must come before the lookup, as extension_ has 16 entries. A type outside it,
  // like a field that could not be decoded, leaves the bare name.
  if (!d.ok || d.a.type < 0 || d.a.type >= 16 || extension_[d.a.type].empty()) {
    row->add_text(stored, n);
    return;
  }
  scratch_.assign(stored, n);
  scratch_ += extension_[d.a.type];
  row->add_text(scratch_.data(), scratch_.size());
}

// "YYYY-MM-DD" as date_text writes it; null for what is not a calendar
// date (is_calendar_date).
void ExportRows::add_date(int year, int month, int day, PackedRow* row) const {
  if (!is_calendar_date(year, month, day)) {
    row->add_null();
    return;
  }
  // Exactly ten characters with no ending zero, hence the explicit length below. Each digit is cut
  // out by division: 1994 gives 1, 19 % 10 = 9, 199 % 10 = 9 and 1994 % 10 = 4.
  char t[10];
  t[0] = static_cast<char>('0' + year / 1000);
  t[1] = static_cast<char>('0' + year / 100 % 10);
  t[2] = static_cast<char>('0' + year / 10 % 10);
  t[3] = static_cast<char>('0' + year % 10);
  t[4] = '-';
  t[5] = static_cast<char>('0' + month / 10);
  t[6] = static_cast<char>('0' + month % 10);
  t[7] = '-';
  t[8] = static_cast<char>('0' + day / 10);
  t[9] = static_cast<char>('0' + day % 10);
  row->add_text(t, sizeof t);
}

// The date, type and size columns of a FileAttributes field (three nulls
// when it cannot be decoded); a file without a type has no type value.
void ExportRows::add_attributes(const Decoded& d, PackedRow* row) const {
  if (!d.ok) {
    row->add_null();
    row->add_null();
    row->add_null();
    return;
  }
  add_date(d.a.year, d.a.month, d.a.day, row);
  if (d.a.type == FILE_TYPE_NONE) {
    row->add_null();
  } else if (d.a.type >= 0 && d.a.type < 16) {
    const std::string& t = type_text_[d.a.type];
    row->add_text(t.data(), t.size());
  } else {
    const std::string t = type_text(d.a.type);
    row->add_text(t.data(), t.size());
  }
  row->add_number(d.a.size);
}

bool ExportRows::disk_of(const char* volume, size_t n, uint32_t* number) {
  // Misses are remembered as well as hits. looked_up_ is needed because last_volume_ starts empty
  // and would otherwise pass for the answer to an empty name. After a miss the number may be an
  // earlier disk's, so callers must go by the result.
  if (!looked_up_ || last_volume_.size() != n || std::memcmp(last_volume_.data(), volume, n) != 0) {
    last_volume_.assign(volume, n);
    const auto it = disk_by_volume_.find(last_volume_);
    last_found_ = it != disk_by_volume_.end();
    if (last_found_) last_number_ = it->second;
    looked_up_ = true;
  }
  *number = last_number_;
  return last_found_;
}

void ExportRows::disk(char** f, PackedRow* row) {
  row->clear();
  uint32_t number = 0, category = 0, bytes = 0;
  const bool has_number = decode_decimal(f[6], &number);
  if (has_number) {
    row->add_number(number);
  } else {
    row->add_null();
  }
  add_name(f[0], row);
  // The text 99999 gives a null category, just like one that cannot be decoded.
  const bool has_category =
      f[2] != nullptr && std::strcmp(f[2], "99999") != 0 && decode_decimal(f[2], &category);
  if (has_category) {
    row->add_number(category);
  } else {
    row->add_null();
  }
  if (serial_to_bytes(f[3], &bytes)) {
    row->add_number(bytes);
  } else {
    row->add_null();
  }
  VolumeInfo vi;
  if (f[4] != nullptr && decode_volume_info(f[4], &vi)) {
    row->add_number(vi.files);
    add_date(vi.year, vi.month, vi.day, row);
    row->add_number(vi.value);
  } else {
    row->add_null();
    row->add_null();
    row->add_null();
  }
  add_field(f[5], row);
  add_field(f[3], row);
  if (has_number && f[0] != nullptr) {
    const char* volume = f[0];
    size_t n = std::strlen(volume);
    trim_blanks(&volume, &n);
    // emplace keeps the first disk when two share a volume name. The key is trimmed even for raw
    // output, to match what file() looks up. The remembered lookup is then dropped, since a miss
    // may have become a hit.
    disk_by_volume_.emplace(std::string(volume, n), number);
    looked_up_ = false;
  }
}

void ExportRows::file(char** f, PackedRow* row) {
  row->clear();
  const Decoded d = decode(f[2]);
  add_name(f[0], row);
  add_full_name(f[0], d, row);
  // The location: the 11-character volume field, then the directory.
  const char* location = f[1] != nullptr ? f[1] : "";
  const size_t length = std::strlen(location);
  // A location of GAMES, six blanks and \DOS is split after 11 characters: the volume is GAMES,
  // the location cell GAMES\DOS and the directory \DOS. A shorter text is all volume.
  const size_t volume_length = length < 11 ? length : 11;
  const char* volume = location;
  size_t trimmed = volume_length;
  trim_blanks(&volume, &trimmed);
  if (f[1] == nullptr || raw_) {
    add_field(f[1], row);
  } else if (length <= 11) {
    row->add_text(volume, trimmed);
  } else {
    scratch_.assign(volume, trimmed);
    scratch_.append(location + 11, length - 11);
    row->add_text(scratch_.data(), scratch_.size());
  }
  if (length > 11) {
    row->add_text(location + 11, length - 11);
  } else {
    // Without a directory part the cell is an empty text, not a null, even when the location field
    // is missing.
    row->add_text("", 0);
  }
  uint32_t number = 0;
  if (disk_of(volume, trimmed, &number)) {
    row->add_number(number);
  } else {
    row->add_null();
  }
  add_attributes(d, row);
}

void ExportRows::member(char** f, PackedRow* row) {
  row->clear();
  const Decoded d = decode(f[2]);
  add_name(f[0], row);
  add_full_name(f[0], d, row);
  add_name(f[4], row);
  const std::string archive_type = archive_type_text(f[5]);
  row->add_text(archive_type.data(), archive_type.size());
  uint32_t number = 0;
  // The disk number comes from the member record itself, so members do not depend on disk() having
  // run.
  if (f[3] != nullptr && decode_disk_number_block(f[3], &number)) {
    row->add_number(number);
  } else {
    row->add_null();
  }
  add_attributes(d, row);
}

void ExportRows::description(char** f, PackedRow* row) {
  row->clear();
  add_name(f[1], row);
  add_field(f[0], row);
  add_attributes(decode(f[2]), row);
  uint8_t flags[2];
  if (f[3] != nullptr && decode_flags(f[3], flags)) {
    const std::string text = hex_bytes(flags, 2);
    row->add_text(text.data(), text.size());
  } else {
    row->add_null();
  }
}
