// The Telvanto reader: one file holding a disk table; each disk points to
// its run of file entries, and a file may point to its description text.
//
// Catalog "<A>.QX7" (stored offsets count from 1: the byte at position p
// is addressed by p + 1):
//   @0 i16 disk count N, then 8 unused bytes
//   @10 N disk entries of 19 bytes:
//     @0 volume name (11)  @11 u32 offset of the first file entry
//     @15 u16 file entry count  @17 i16 disk size in units of 1024 bytes
//   file entries of 16 bytes: @0 name with extension (12)
//                             @12 u32 offset of the description, 0: none
//   description: u16 length, then the text (at most 129 characters used)
//
// Every position the file stores is checked against the file's size before
// it is used: a file entry or description that lies (partly) past the end is
// not read and therefore not written; the disk and its readable files are.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "catalog/catalog.h"
#include "catalog/progress.h"
#include "catalog/summary.h"
#include "readers/open_failure.h"
#include "readers/structure.h"
#include "platform/dosfs.h"
#include "platform/le.h"

namespace {

constexpr int32_t kDiskEntrySize = 19;
constexpr int32_t kFileEntrySize = 16;
constexpr int32_t kDescriptionLimit = 129;

// Every file is dated 31 May 1992.
constexpr uint16_t kFixedDosDate = (12 << 9) | (5 << 5) | 31;

// The catalog is read through three streams, one per region (the disk
// table, the file entries, the description texts), so that each region is
// read in order in whole stretches although the conversion moves from one
// to the other for every disk and every described file. `files` and `texts`
// are `s` itself when the file could not be opened again.
struct Catalog {
  PlatStream* s = nullptr;
  PlatStream* files = nullptr;
  PlatStream* texts = nullptr;
  int64_t size = 0;
};

// Reads n bytes at the stored (1-based) offset `stored`, or returns false
// without reading when they do not lie inside the file.
bool read_at(const Catalog& c, PlatStream* stream, int64_t stored, uint8_t* out, int32_t n) {
  if (stored < 1 || stored - 1 + n > c.size) return false;
  if (plat_stream_seek(stream, static_cast<int32_t>(stored - 1)) < 0) return false;
  return plat_stream_read(stream, out, n) == n;
}

void add_description(const Catalog& c, uint32_t offset, const char* name, const uint8_t attrs[7]) {
  uint8_t length_bytes[2];
  if (!read_at(c, c.texts, offset, length_bytes, 2)) return;
  const uint16_t length = le_get_u16(length_bytes);
  const int32_t take = length < kDescriptionLimit ? length : kDescriptionLimit;
  uint8_t text[kDescriptionLimit];
  if (take > 0 && !read_at(c, c.texts, static_cast<int64_t>(offset) + 2, text, take)) return;
  char description[kDescriptionLimit + 1];
  cat_copy_text(text, take, description);
  cat_write_description(cat_lower(description), name, attrs);
}

void add_files(const Catalog& c, const uint8_t* disk, const char* volume) {
  const int64_t first = le_get_u32(disk + 11);
  const uint16_t count = le_get_u16(disk + 15);
  char location[16];
  snprintf(location, sizeof location, "%-11.11s\\", volume);
  for (int32_t i = 0; i < count; ++i) {
    uint8_t entry[kFileEntrySize];
    if (!read_at(c, c.files, first + static_cast<int64_t>(i) * kFileEntrySize, entry,
                 kFileEntrySize)) {
      return;
    }
    cat_progress_entry(c.files);
    char field[13];
    cat_copy_text(entry, 12, field);
    char name[13];
    *cat_put_fitted(name, field, 12, false) = '\0';
    cat_trim_right(name);
    cat_upper(name);
    const int16_t type = cat_file_type(name);
    uint8_t attrs[7] = {};
    cat_set_type_and_size(attrs, type, 0);
    cat_date_from_dos_date(kFixedDosDate, attrs);
    cat_write_file(name, location, attrs);
    const uint32_t description = le_get_u32(entry + 12);
    if (description != 0 && cat_needs_description(name)) add_description(c, description, name, attrs);
  }
}

}  // namespace

void cat_convert_telvanto() {
  const char* base = cat_catalog_argument();
  if (base == nullptr) {
    cat_diagnose("no Telvanto catalog named: the argument is the catalog name without \".QX7\"");
    cat_exit(22);
  }
  char path[PLAT_MAX_HOST_PATH];
  char where[PLAT_MAX_HOST_PATH];
  const int n = snprintf(path, sizeof path, "%s.QX7", base);
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
    // A shortened name could name another file.
    cat_diagnose("the catalog name given is too long for a file name");
    cat_exit(22);
  }
  if (plat_resolve_host(path, where, sizeof where) != 1) snprintf(where, sizeof where, "?");
  if (plat_exists_host(path) != 1) {
    cat_diagnose("the Telvanto catalog %s (%s) does not exist", path, where);
    cat_exit(22);
  }
  Catalog c;
  errno = 0;
  c.s = plat_stream_open_host(path);
  const int error = errno;
  const int32_t size = c.s == nullptr ? -1 : plat_stream_size(c.s);
  if (size < 0) {
    if (c.s != nullptr) plat_stream_close(c.s);
    cat_diagnose("cannot open the Telvanto catalog %s (%s): %s", path, where,
                 c.s != nullptr ? "its length cannot be read" : cat_open_failure_words(path, error));
    cat_exit(22);
  }
  c.size = size;
  cat_summary_reached();
  // Nothing is printed or written before the whole file was found to be a
  // Telvanto catalog. The reader seeks to every position it reads.
  CatVerdict verdict;
  cat_check_telvanto(c.s, path, &verdict);
  const char* const shown[] = {path};
  cat_apply_verdict(verdict, &c.s, shown, 1);
  c.files = plat_stream_open_host(path);
  c.texts = plat_stream_open_host(path);
  // The same file again, or the conversion reads everything through `s`.
  if (c.files == nullptr || plat_stream_size(c.files) != size) {
    if (c.files != nullptr) plat_stream_close(c.files);
    c.files = c.s;
  }
  if (c.texts == nullptr || plat_stream_size(c.texts) != size) {
    if (c.texts != nullptr) plat_stream_close(c.texts);
    c.texts = c.s;
  }
  uint32_t running = cat_last_disk_number();

  uint8_t header[10];
  const int16_t disks = read_at(c, c.s, 1, header, 10) ? le_get_i16(header) : 0;
  for (int32_t i = 0; i < disks; ++i) {
    uint8_t disk[kDiskEntrySize];
    // A disk table that ends early ends the disks.
    if (!read_at(c, c.s, 11 + static_cast<int64_t>(i) * kDiskEntrySize, disk, kDiskEntrySize)) {
      break;
    }
    char field[12];
    cat_copy_text(disk, 11, field);
    char volume[12];
    snprintf(volume, sizeof volume, "%11.11s", field);
    if (volume[0] == '?') break;
    cat_progress_entry(c.s);
    ++cat_summary.disks_seen;
    if (cat_disk_is_cataloged(volume)) {
      cat_flush_records();
      printf("Skipping %s - Already cataloged\n", volume);
      ++cat_summary.disks_skipped;
      continue;
    }
    cat_flush_records();
    printf("Adding %s\n", volume);
    const uint32_t number = cat_next_disk_number(&running);
    uint8_t info[13];
    cat_volume_info(info, 0, le_get_u16(disk + 15), 1992, 31, 5);
    const uint32_t byte_count = 1024u * static_cast<uint32_t>(static_cast<int32_t>(le_get_i16(disk + 17)));
    cat_write_disk(volume, -1, byte_count, info, "Telvanto Conversion", number);
    add_files(c, disk, volume);
  }
  if (c.texts != c.s) plat_stream_close(c.texts);
  if (c.files != c.s) plat_stream_close(c.files);
  plat_stream_close(c.s);
}
