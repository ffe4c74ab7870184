// Encoders of the three foreign catalog formats; the layouts are described
// in foreign_writers.h and beside each encoder.
#include "tools/writers/foreign_writers.h"

#include <cstdio>

#include "platform/le.h"

namespace {

// Copies `text` into the n-byte field at `p`, cut to n, zero-filled.
void put_text(uint8_t* p, size_t n, const std::string& text) {
  // A text of n bytes or more fills the field and leaves no terminating zero.
  for (size_t i = 0; i < n; ++i) p[i] = i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
}

void append(std::vector<uint8_t>* out, const std::string& text) {
  out->insert(out->end(), text.begin(), text.end());
}

}  // namespace

// The encoders build a whole file in memory and hand it over here, so a false result can leave an
// incomplete file behind.
bool write_host_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  // An empty vector may have a null data(), so fwrite is skipped; opening with "wb" has already
  // created or emptied the file.
  const bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first so that the file is closed even after a short write. Its result counts too,
  // because buffered bytes may fail only when they are flushed.
  return fclose(f) == 0 && ok;
}

// ---- Kalmetrix ------------------------------------------------------------------
// header (16): @8 u16 categories, @10 u16 directories; directory lines;
// category lines; 31-byte entries.

uint16_t dos_date(int year, int month, int day) {
  // Seven bits of year, four of month, five of day: 1995-06-15 gives 15 << 9 | 6 << 5 | 15 = 7887.
  // The parts are not masked, so the year must lie in 1980 to 2107 and month and day must fit
  // their bits.
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

uint32_t dos_stamp(int year, int month, int day) {
  return static_cast<uint32_t>(dos_date(year, month, day)) << 16;
}

KalmetrixEntry kalmetrix_disk(const std::string& volume, uint32_t byte_count, int16_t category,
                              uint16_t date, uint32_t disk_value) {
  KalmetrixEntry e;
  e.kind = KalmetrixKind::kDisk;
  e.volume = volume;
  e.byte_count = byte_count;
  e.category = category;
  e.dos_date = date;
  e.disk_value = disk_value;
  return e;
}

KalmetrixEntry kalmetrix_file(const std::string& name, const std::string& extension,
                              uint16_t directory, uint32_t size, uint32_t stamp) {
  KalmetrixEntry e;
  e.kind = KalmetrixKind::kFile;
  e.name = name;
  e.extension = extension;
  e.directory = directory;
  e.size = size;
  e.dos_stamp = stamp;
  return e;
}

KalmetrixEntry kalmetrix_member(const std::string& name, const std::string& extension,
                                uint32_t size, uint32_t stamp) {
  // Members carry no directory, so index 0 is passed and ends up as zero at offset 16.
  KalmetrixEntry e = kalmetrix_file(name, extension, 0, size, stamp);
  e.kind = KalmetrixKind::kMember;
  return e;
}

// The header counts come from the announced values when these are not negative, while the lines
// written are always those given. A catalog with 2 directories and announced_directories 5
// therefore claims 5 and holds 2.
std::vector<uint8_t> kalmetrix_encode(const KalmetrixCatalog& c) {
  std::vector<uint8_t> out(16, 0);
  const int32_t categories =
      c.announced_categories >= 0 ? c.announced_categories : static_cast<int32_t>(c.categories.size());
  const int32_t directories = c.announced_directories >= 0
                                  ? c.announced_directories
                                  : static_cast<int32_t>(c.directories.size());
  le_put_u16(out.data() + 8, static_cast<uint16_t>(categories));
  le_put_u16(out.data() + 10, static_cast<uint16_t>(directories));
  // Directory lines precede category lines, although the header stores the category count first.
  for (const std::string& line : c.directories) append(&out, line + "\r\n");
  for (const std::string& line : c.categories) append(&out, line + "\r\n");
  for (const KalmetrixEntry& e : c.entries) {
    uint8_t b[31] = {};
    if (e.kind == KalmetrixKind::kDisk) {
      le_put_u32(b, e.byte_count);
      le_put_u32(b + 4, e.disk_value);
      // The words at 8 and 10 tell the kinds apart: a disk has -1 at 8; a file has 0 at 8 and -1
      // at 10; a member has 0 in both.
      le_put_i16(b + 8, -1);
      le_put_i16(b + 12, e.category);
      le_put_u16(b + 16, e.dos_date);
      // The volume takes the space that name and extension share in the other kinds: 18 + 13 = 31,
      // as 18 + 9 + 4 = 31.
      put_text(b + 18, 13, e.volume);
    } else {
      le_put_u32(b, e.size);
      le_put_u32(b + 4, e.dos_stamp);
      le_put_i16(b + 8, 0);
      le_put_i16(b + 10, e.kind == KalmetrixKind::kFile ? -1 : 0);
      le_put_u16(b + 16, e.directory);
      put_text(b + 18, 9, e.name);
      put_text(b + 27, 4, e.extension);
    }
    out.insert(out.end(), b, b + 31);
  }
  return out;
}

// The companion is written only after the main file succeeds. If it then fails, the main file
// stays on disk.
bool kalmetrix_write(const std::string& base, const KalmetrixCatalog& catalog) {
  return write_host_file(base + ".db", kalmetrix_encode(catalog)) &&
         write_host_file(base + "1.db", {});
}

// ---- Durmond --------------------------------------------------------------------
// summary: 30 bytes per disk; file list: 88 bytes per file (see the header).

int32_t durmond_date(int year, int month, int day) {
  // A month step equals 32 day steps, and a year step exceeds twelve months and 31 days, so later
  // dates give larger numbers. 1995-06-15 is 750000000 + 19200000 + 1500000 = 770700000. Years up
  // to 2022 fit in int32_t.
  return (year - 1980) * 50000000 + month * 3200000 + day * 100000;
}

// Both parts are cut before they are padded, so the result is 12 characters long: "README" and
// "TXT" give "README", two blanks, a dot and "TXT". An empty extension leaves the dot and three
// blanks.
std::string durmond_name(const std::string& name, const std::string& extension) {
  std::string n = name.substr(0, 8);
  std::string e = extension.substr(0, 3);
  n.resize(8, ' ');
  e.resize(3, ' ');
  return n + "." + e;
}

// The file count is stored as the caller set it; it is not derived from the catalog's file list.
// Bytes without a field stay zero.
std::vector<uint8_t> durmond_encode_summary(const DurmondCatalog& c) {
  std::vector<uint8_t> out;
  for (const DurmondDisk& d : c.disks) {
    uint8_t b[30] = {};
    put_text(b + 1, 11, d.volume);
    le_put_i32(b + 12, d.date_number);
    le_put_u32(b + 20, d.disk_value);
    le_put_i16(b + 24, d.file_count);
    le_put_u32(b + 26, d.byte_count);
    out.insert(out.end(), b, b + 30);
  }
  return out;
}

std::vector<uint8_t> durmond_encode_list(const DurmondCatalog& c) {
  std::vector<uint8_t> out;
  for (const DurmondFile& f : c.files) {
    uint8_t b[88] = {};
    put_text(b + 1, 12, f.name_field);
    put_text(b + 14, 13, f.directory);
    put_text(b + 28, 11, f.volume);
    // A length of 0 or more is stored as given, even if it disagrees with the text, and a negative
    // one selects the text's own size. The description length at 57 works the same way.
    b[39] = static_cast<uint8_t>(f.archive_length >= 0 ? f.archive_length
                                                       : static_cast<int32_t>(f.archive.size()));
    put_text(b + 40, 8, f.archive);
    le_put_u32(b + 48, f.size);
    le_put_i32(b + 52, f.date_number);
    b[56] = f.kind;
    b[57] = static_cast<uint8_t>(f.description_length >= 0
                                     ? f.description_length
                                     : static_cast<int32_t>(f.description.size()));
    put_text(b + 58, 30, f.description);
    out.insert(out.end(), b, b + 88);
  }
  return out;
}

bool durmond_write(const std::string& base, const DurmondCatalog& catalog) {
  return write_host_file(base + ".sum", durmond_encode_summary(catalog)) &&
         write_host_file(base + ".dta", durmond_encode_list(catalog));
}

// ---- Telvanto -------------------------------------------------------------------
// @0 i16 N, 8 unused bytes, N disk entries of 19 bytes, the file entries of
// every disk (16 bytes each), the descriptions (u16 length + text). Stored
// offsets count from 1.

std::vector<uint8_t> telvanto_encode(const TelvantoCatalog& c) {
  // The disk table and file entries have a known size, so they are reserved up front and the
  // descriptions appended behind them. Two disks with 3 files and 1 file give table = 48 and a
  // fixed part of 48 + 64 = 112 bytes.
  const size_t table = 10 + 19 * c.disks.size();
  size_t file_count = 0;
  for (const TelvantoDisk& d : c.disks) file_count += d.files.size();
  std::vector<uint8_t> out(table + 16 * file_count, 0);
  // An optional is used here rather than -1 for "not set", so a test can announce a negative count
  // too.
  le_put_i16(out.data(), c.announced_disks.value_or(static_cast<int16_t>(c.disks.size())));
  size_t entry = table;
  for (size_t i = 0; i < c.disks.size(); ++i) {
    const TelvantoDisk& d = c.disks[i];
    // This pointer is valid only until the file loop appends a description, which may move the
    // buffer; the disk entry is therefore completed first.
    uint8_t* p = out.data() + 10 + 19 * i;
    put_text(p, 11, d.volume);
    // entry is the running position from 0, stored plus 1. With 3 files on the first of two disks,
    // the disks get 49 and 48 + 3 * 16 + 1 = 97.
    le_put_u32(p + 11, static_cast<uint32_t>(d.first_offset >= 0 ? d.first_offset
                                                                 : static_cast<int64_t>(entry + 1)));
    le_put_u16(p + 15, static_cast<uint16_t>(d.stored_count >= 0
                                                 ? d.stored_count
                                                 : static_cast<int32_t>(d.files.size())));
    le_put_i16(p + 17, d.size_kb);
    for (const TelvantoFile& f : d.files) {
      put_text(out.data() + entry, 12, f.name);
      // A file without a description keeps offset 0, which cannot be a real position because
      // stored offsets count from 1. An empty description that is marked as described still gets a
      // length word.
      if (f.described) {
        // Taken before the length is appended, so the offset points at the length word and not at
        // the text.
        const size_t at = out.size();
        const uint32_t stored = static_cast<uint32_t>(
            f.description_offset >= 0 ? f.description_offset : static_cast<int64_t>(at + 1));
        const uint16_t length = static_cast<uint16_t>(
            f.description_length >= 0 ? f.description_length
                                      : static_cast<int32_t>(f.description.size()));
        out.push_back(static_cast<uint8_t>(length));
        out.push_back(static_cast<uint8_t>(length >> 8));
        append(&out, f.description);
        // The address is computed again from out.data() because the appends above may have moved
        // the buffer.
        le_put_u32(out.data() + entry + 12, stored);
      }
      // Advances for undescribed files too, and carries on across disks, so the next disk's first
      // offset follows from it.
      entry += 16;
    }
  }
  return out;
}

bool telvanto_write(const std::string& base, const TelvantoCatalog& catalog) {
  return write_host_file(base + ".QX7", telvanto_encode(catalog));
}
