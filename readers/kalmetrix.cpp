// The Kalmetrix reader: one catalog file of fixed-size entries, a disk entry
// followed by the entries of its files and archive members.
//
// Catalog file "<A>.db" (the companion "<A>1.db" must open; it is not read):
//   header, 16 bytes:  @8 u16 category count K, @10 u16 directory count D
//   D directory lines, then K category lines (CR LF, read 65 bytes at most)
//   31-byte entries up to the end of the file:
//     @0  u32  disk: byte count           file/member: size
//     @4  u32  disk: second disk value    file/member: DOS date-and-time
//     @8  i16  negative: disk entry       0 or more: file or member
//     @10 i16  (disk: unused)             negative: regular file; else member
//     @12 i16  disk: category, negative for none
//     @16 u16  disk: DOS date             file: directory line index
//     @18      disk: volume name, zero-terminated, may run to the entry's end
//              file/member: name part (9 bytes) then @27 extension (4 bytes)
//
// A disk's DiskRecord is written when the next disk entry arrives or the
// entries end. A disk that is already cataloged is recognised as soon as its
// entry is read, so none of its files are written again; it is reported when
// its record would be written.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "catalog/catalog.h"
#include "catalog/progress.h"
#include "catalog/summary.h"
#include "readers/open_failure.h"
#include "readers/structure.h"
#include "platform/dosfs.h"
#include "platform/le.h"

namespace {

constexpr int32_t kEntrySize = 31;
constexpr int32_t kLineSize = 66;  // 65 characters and the terminator
constexpr int16_t kVolumeBytes = kEntrySize - 18;

// A list of lines held in one block of kLineSize-byte slots.
struct LineList {
  char* slots = nullptr;
  int32_t count = 0;  // lines actually read
  const char* at(int32_t i) const { return slots + static_cast<size_t>(i) * kLineSize; }
};

struct Reader {
  PlatStream* catalog = nullptr;
  PlatStream* companion = nullptr;
  LineList directories;
  LineList categories;
  uint32_t running = 0;  // the running disk number

  bool pending = false;  // a disk entry whose DiskRecord is still to be written
  bool pending_cataloged = false;
  uint8_t pending_entry[kEntrySize] = {};
  int16_t file_count = 0;  // regular files of the pending disk, 16-bit

  // The last regular file: its name as an archive name, and its type code.
  char last_name[16] = {};
  int16_t last_type = FILE_TYPE_NONE;
  bool last_file = false;         // a regular file of the pending disk was read
  bool last_unread_noted = false;  // its unread members were counted in the summary
};

// The catalog name followed by `suffix`; ends the run with `code` when the
// name is too long to be a host path, rather than opening a shortened one.
void host_name(const char* base, const char* suffix, char* out, size_t size, int16_t code) {
  const int n = snprintf(out, size, "%s%s", base, suffix);
  if (n < 0 || static_cast<size_t>(n) >= size) {
    cat_diagnose("the catalog name given is too long for a file name");
    cat_exit(code);
  }
}

void resolved(const char* path, char* out, int32_t size) {
  if (plat_resolve_host(path, out, size) != 1) snprintf(out, static_cast<size_t>(size), "?");
}

// Opens the file named by the catalog argument followed by `suffix`; ends the
// run with `code`, naming it the Kalmetrix `what` file, when it cannot be
// opened.
PlatStream* open_part(const char* suffix, const char* what, int16_t code) {
  char path[PLAT_MAX_HOST_PATH];
  host_name(cat_catalog_argument(), suffix, path, sizeof path, code);
  errno = 0;
  PlatStream* s = plat_stream_open_host(path);
  if (s == nullptr) {
    const int error = errno;
    char where[PLAT_MAX_HOST_PATH];
    resolved(path, where, sizeof where);
    cat_diagnose("cannot open the Kalmetrix %s file %s (%s): %s", what, path, where,
                 cat_open_failure_words(path, error));
    cat_exit(code);
  }
  return s;
}

// Reads up to `announced` lines into `list`; stops early at the end of the
// file, so a list never holds a line that is not in the file.
bool read_lines(PlatStream* s, int32_t announced, LineList* list, bool drop_return) {
  if (announced == 0) return true;
  list->slots = new (std::nothrow) char[static_cast<size_t>(announced) * kLineSize];
  if (list->slots == nullptr) return false;
  for (int32_t i = 0; i < announced; ++i) {
    char* line = list->slots + static_cast<size_t>(i) * kLineSize;
    const int32_t got = plat_stream_gets(s, line, kLineSize);
    if (got <= 0) break;
    size_t length = strlen(line);
    // The last character is the line feed; a directory line also loses the
    // carriage return before it when at least two characters remain.
    if (length > 0) line[--length] = '\0';
    if (drop_return && length >= 2) line[--length] = '\0';
    list->count = i + 1;
  }
  return true;
}

// The volume name of a disk entry cut or filled to 11 characters. The name
// may run on to the end of the entry without a zero byte.
void volume_name(const uint8_t* entry, char out[16]) {
  cat_copy_text(entry + 18, kVolumeBytes, out);
  cat_fit_blanks(out, 11);
}

// Name and type of a file or member entry; `name` holds at least 16 bytes.
// The name part is taken up to its zero byte within its 9 bytes, the
// extension within its 4.
int16_t entry_name(const uint8_t* entry, char* name) {
  cat_copy_text(entry + 18, 9, name);
  if (entry[27] == 0) return FILE_TYPE_NONE;
  int16_t n = static_cast<int16_t>(std::strlen(name));
  name[n++] = '.';
  for (int16_t i = 0; i < 4 && entry[27 + i] != 0; ++i) name[n++] = static_cast<char>(entry[27 + i]);
  name[n] = '\0';
  return cat_file_type(name);
}

void entry_attributes(const uint8_t* entry, int16_t type, uint8_t attrs[7]) {
  memset(attrs, 0, 7);
  cat_set_type_and_size(attrs, type, le_get_u32(entry));
  cat_date_from_dos_stamp(le_get_u32(entry + 4), attrs);
}

// Writes the pending disk's DiskRecord. An already-cataloged disk ends the
// run with 12 unless it is the last one (`at_end`).
void write_pending(Reader* r, bool at_end) {
  char volume[16];
  volume_name(r->pending_entry, volume);
  if (cat_disk_is_cataloged(volume)) {
    cat_flush_records();
    printf("%s is already cataloged\n", volume);
    if (at_end || cat_options.skip_cataloged) {
      ++cat_summary.disks_skipped;
      return;
    }
    cat_diagnose_cataloged(volume);
    cat_exit(12);
  }
  const uint8_t* e = r->pending_entry;
  uint8_t date[7] = {};
  cat_date_from_dos_date(le_get_u16(e + 16), date);
  int16_t day = 0, month = 0, year = 0;
  cat_attr_date(date, &day, &month, &year);
  uint8_t info[13];
  cat_volume_info(info, le_get_u32(e + 4), static_cast<uint32_t>(static_cast<int32_t>(r->file_count)),
                  year, day, month);
  cat_write_disk(volume, le_get_i16(e + 12), le_get_u32(e), info, "Kalmetrix Conversion",
                 r->running);
}

void handle_disk(Reader* r, const uint8_t* entry) {
  if (r->pending) write_pending(r, false);
  cat_next_disk_number(&r->running);
  r->file_count = 0;
  memcpy(r->pending_entry, entry, kEntrySize);
  r->pending = true;
  char volume[16];
  volume_name(entry, volume);
  r->pending_cataloged = cat_disk_is_cataloged(volume) != 0;
  ++cat_summary.disks_seen;
  // Members belong to an archive on their own disk.
  r->last_name[0] = '\0';
  r->last_type = FILE_TYPE_NONE;
  r->last_file = false;
}

void handle_file(Reader* r, const uint8_t* entry) {
  char name[16];
  const int16_t type = entry_name(entry, name);
  const uint16_t dir = le_get_u16(entry + 16);
  // A file needs its disk and its directory line; one without either is
  // not recorded, and neither are the members that follow it.
  if (!r->pending || dir >= r->directories.count) {
    r->last_name[0] = '\0';
    r->last_type = FILE_TYPE_NONE;
    r->last_file = false;
    return;
  }
  r->file_count = static_cast<int16_t>(r->file_count + 1);
  memcpy(r->last_name, name, strlen(name) + 1);  // both hold 16 bytes
  r->last_type = type;
  r->last_file = true;
  r->last_unread_noted = false;
  if (r->pending_cataloged) return;
  uint8_t attrs[7];
  entry_attributes(entry, type, attrs);
  char volume[16];
  volume_name(r->pending_entry, volume);
  char location[16 + kLineSize];
  cat_location(location, sizeof location, volume, true, r->directories.at(dir));
  cat_write_file(cat_upper(name), location, attrs);
}

void handle_member(Reader* r, const uint8_t* entry) {
  if (!r->pending || r->pending_cataloged) return;
  if (!cat_is_member_archive(r->last_type)) {
    // Members of an archive of another kind are not recorded; the summary
    // counts the archive once.
    if (r->last_file && !r->last_unread_noted) {
      const char* kind = cat_file_type_name(r->last_type);
      cat_summary_unread_archive(kind != nullptr ? kind : "untyped");
      r->last_unread_noted = true;
    }
    return;
  }
  char name[16];
  const int16_t type = entry_name(entry, name);
  uint8_t attrs[7];
  entry_attributes(entry, type, attrs);
  cat_write_member(cat_upper(name), attrs, r->running, r->last_name, r->last_type);
}

void release(Reader* r) {
  delete[] r->directories.slots;
  delete[] r->categories.slots;
  r->directories.slots = r->categories.slots = nullptr;
  plat_stream_close(r->catalog);
  plat_stream_close(r->companion);
}

}  // namespace

void cat_convert_kalmetrix() {
  Reader r;
  const char* name = cat_catalog_argument();
  if (name == nullptr) {
    cat_diagnose("no Kalmetrix catalog named: the argument is the catalog name without \".db\"");
    cat_exit(11);
  }
  r.catalog = open_part(".db", "catalog", 11);
  r.companion = open_part("1.db", "companion", 12);
  cat_summary_reached();

  // Nothing is printed or written before the whole file was found to be a
  // Kalmetrix catalog.
  char shown[PLAT_MAX_HOST_PATH];
  snprintf(shown, sizeof shown, "%s.db", name);
  CatVerdict verdict;
  cat_check_kalmetrix(r.catalog, shown, &verdict);
  const char* const shown_list[] = {shown};
  cat_apply_verdict(verdict, &r.catalog, shown_list, 1);
  if (plat_stream_seek(r.catalog, 0) != 0) {
    plat_stream_close(r.catalog);
    r.catalog = open_part(".db", "catalog", 11);
  }

  // A short header leaves the missing counts at 0.
  uint8_t header[16] = {};
  plat_stream_read(r.catalog, header, sizeof header);
  const int32_t category_count = le_get_u16(header + 8);
  const int32_t directory_count = le_get_u16(header + 10);
  if (!read_lines(r.catalog, directory_count, &r.directories, true) ||
      !read_lines(r.catalog, category_count, &r.categories, false)) {
    cat_diagnose("no memory for the %d directory and %d category lines of the Kalmetrix "
                 "catalog %s.db", directory_count, category_count, name);
    cat_exit(11);
  }
  cat_flush_records();
  for (int32_t i = 0; i < r.categories.count; ++i) printf("Category %d %s\n", i, r.categories.at(i));

  r.running = cat_last_disk_number();
  uint8_t entry[kEntrySize];
  while (plat_stream_read(r.catalog, entry, kEntrySize) == kEntrySize) {
    cat_progress_entry(r.catalog);
    if (le_get_i16(entry + 8) < 0) {
      handle_disk(&r, entry);
    } else if (le_get_i16(entry + 10) < 0) {
      handle_file(&r, entry);
    } else {
      handle_member(&r, entry);
    }
  }
  if (r.pending) write_pending(&r, true);
  release(&r);
}
