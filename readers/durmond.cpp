// The Durmond reader: a disk summary of 30-byte records and a file list of
// 88-byte records, read in passes (duplicate pre-check, disks, files).
//
// Disk summary "<A>.sum", 30 bytes per disk:
//   @1 volume name (11, ends early at a zero byte)  @12 i32 date number
//   @20 u32 second disk value  @24 i16 file count  @26 u32 byte count
// File list "<A>.dta", 88 bytes per file:
//   @1 name field (12: name part, dot, extension part, blank-filled)
//   @14 directory (13, blank-filled or ending at a zero byte)
//   @28 volume name (11)  @39 archive name length  @40 archive name (8)
//   @48 u32 size  @52 i32 date number
//   @56 kind: below 0x80 regular file; 0xFC ZIP, 0xFB LZH, 0xFE ARC,
//             0xF7 ARJ member; any other value from 0x80 another archive type
//   @57 description length  @58 description (30)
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

constexpr int32_t kSummarySize = 30;
constexpr int32_t kListSize = 88;

void fail_file(int16_t code, const char* what, const char* path) {
  char where[PLAT_MAX_HOST_PATH];
  if (plat_resolve_host(path, where, sizeof where) != 1) snprintf(where, sizeof where, "?");
  cat_diagnose("%s %s (%s)", what, path, where);
  cat_exit(code);
}

// Opens `path` for reading; ends the run with `code` and the cause in words
// when it cannot be opened.
PlatStream* open_or_fail(int16_t code, const char* what, const char* path) {
  errno = 0;
  PlatStream* s = plat_stream_open_host(path);
  if (s != nullptr) return s;
  const int error = errno;
  char where[PLAT_MAX_HOST_PATH];
  if (plat_resolve_host(path, where, sizeof where) != 1) snprintf(where, sizeof where, "?");
  cat_diagnose("%s %s (%s): %s", what, path, where, cat_open_failure_words(path, error));
  cat_exit(code);
  return nullptr;
}

bool read_record(PlatStream* s, uint8_t* record, int32_t size) {
  return plat_stream_read(s, record, size) == size;
}

void add_disk(const uint8_t* rec, const char* volume, uint32_t number) {
  uint8_t date[7] = {};
  cat_date_from_decimal(le_get_i32(rec + 12), date);
  int16_t day = 0, month = 0, year = 0;
  cat_attr_date(date, &day, &month, &year);
  uint8_t info[13];
  cat_volume_info(info, le_get_u32(rec + 20),
                  static_cast<uint32_t>(static_cast<int32_t>(le_get_i16(rec + 24))), year, day,
                  month);
  cat_write_disk(volume, -1, le_get_u32(rec + 26), info, "Durmond Conversion", number);
}

int16_t member_type(uint8_t kind) {
  switch (kind) {
    case 0xFC:
      return FILE_TYPE_ZIP;
    case 0xFB:
      return FILE_TYPE_LZH;
    case 0xFE:
      return FILE_TYPE_ARC;
    case 0xF7:
      return FILE_TYPE_ARJ;
    default:
      return FILE_TYPE_NONE;
  }
}

// The last archive of another kind whose members were dropped: its volume,
// name and kind, so that each such archive is counted once in the summary.
struct UnreadArchive {
  char volume[12] = {};
  char name[9] = {};
  uint8_t kind = 0;
};
UnreadArchive last_unread;

void note_unread(const char* volume, const uint8_t* rec) {
  char archive[9];
  cat_copy_text(rec + 40, rec[39] < 8 ? rec[39] : 8, archive);
  if (last_unread.kind == rec[56] && strcmp(last_unread.volume, volume) == 0 &&
      strcmp(last_unread.name, archive) == 0) {
    return;
  }
  memcpy(last_unread.volume, volume, sizeof last_unread.volume);
  memcpy(last_unread.name, archive, sizeof last_unread.name);
  last_unread.kind = rec[56];
  char kind[16];
  snprintf(kind, sizeof kind, "kind 0x%02X", rec[56]);
  cat_summary_unread_archive(kind);
}

void add_file(const uint8_t* rec) {
  char volume[12];
  cat_copy_text(rec + 28, 11, volume);
  if (!cat_disk_is_cataloged(volume)) {
    cat_flush_records();
    printf("%s is not cataloged\n", volume);
    return;
  }
  char name[13];
  memcpy(name, rec + 1, 12);
  name[12] = '\0';
  cat_squeeze_name(name);
  const int16_t type = cat_file_type(name);
  cat_upper(name);
  uint8_t attrs[7] = {};
  cat_set_type_and_size(attrs, type, le_get_u32(rec + 48));
  cat_date_from_decimal(le_get_i32(rec + 52), attrs);

  const uint8_t kind = rec[56];
  if (kind >= 0x80) {
    // Members of other archive types are dropped before anything is read.
    const int16_t archive_type = member_type(kind);
    if (archive_type == FILE_TYPE_NONE) {
      note_unread(volume, rec);
      return;
    }
    const uint32_t disk_number = cat_current_disk_number();
    char archive[9];
    cat_copy_text(rec + 40, rec[39] < 8 ? rec[39] : 8, archive);
    cat_cut_at_dot(archive);
    cat_write_member(name, attrs, disk_number, archive, archive_type);
    return;
  }

  char directory[14];
  cat_copy_text(rec + 14, 13, directory);
  cat_trim_left(directory);
  cat_trim_right(directory);
  char location[11 + 14 + 1];
  cat_location(location, sizeof location, volume, false, directory);
  cat_write_file(name, location, attrs);

  char description[31];
  cat_copy_text(rec + 58, rec[57] < 30 ? rec[57] : 30, description);
  cat_trim_right(description);
  if (description[0] == '\0') {
    memcpy(description, "catalog only", sizeof "catalog only");
  } else {
    cat_lower(description);
  }
  cat_write_description(description, name, attrs);
}

// Ends the run when the two files are not a Durmond catalog; else writes
// the warnings. Both streams are left at their start.
void check_structure(PlatStream* summary, const char* summary_path, const char* list_path) {
  PlatStream* list = plat_stream_open_host(list_path);
  if (list == nullptr) return;  // the file pass meets it and says so
  CatVerdict verdict;
  cat_check_durmond(summary, summary_path, list, list_path, &verdict);
  PlatStream* const files[] = {list, summary};
  const char* const shown[] = {list_path, summary_path};
  cat_apply_verdict(verdict, files, shown, 2);
  plat_stream_close(list);
}

}  // namespace

void cat_convert_durmond() {
  const char* base = cat_catalog_argument();
  char list_path[PLAT_MAX_HOST_PATH];
  char summary_path[PLAT_MAX_HOST_PATH];
  const int n = snprintf(list_path, sizeof list_path, "%s.dta", base);
  snprintf(summary_path, sizeof summary_path, "%s.sum", base);
  if (n < 0 || static_cast<size_t>(n) >= sizeof list_path) {
    // A shortened name could name another file.
    cat_diagnose("the catalog name given is too long for a file name");
    cat_exit(22);
  }
  if (plat_exists_host(list_path) != 1) fail_file(22, "the Durmond file list does not exist:", list_path);
  if (plat_exists_host(summary_path) != 1) {
    fail_file(23, "the Durmond disk summary does not exist:", summary_path);
  }

  PlatStream* summary = open_or_fail(23, "cannot open the Durmond disk summary", summary_path);
  cat_summary_reached();
  check_structure(summary, summary_path, list_path);
  if (plat_stream_seek(summary, 0) != 0) {
    plat_stream_close(summary);
    fail_file(23, "cannot read the Durmond disk summary", summary_path);
  }
  int16_t has_disks = 0;
  uint32_t running = cat_last_disk_number(&has_disks);

  uint8_t rec[kListSize];
  char volume[12];
  if (has_disks) {
    // The first duplicates, for the fix on standard error.
    constexpr int kNamed = 8;
    char named[kNamed][12];
    const char* names[kNamed];
    int duplicates = 0;
    while (read_record(summary, rec, kSummarySize)) {
      cat_copy_text(rec + 1, 11, volume);
      if (cat_disk_is_cataloged(volume)) {
        cat_flush_records();
        printf("%s is already cataloged\n", volume);
        if (duplicates < kNamed) {
          memcpy(named[duplicates], volume, sizeof volume);
          names[duplicates] = named[duplicates];
        }
        ++duplicates;
      }
    }
    if (duplicates > 0) {
      cat_flush_records();
      printf("\nYou must eliminate any duplicates in your Vorna or Durmond\n");
      printf("databases before running this conversion.\n");
      plat_stream_close(summary);
      cat_advise_duplicates(names, duplicates < kNamed ? duplicates : kNamed, duplicates);
      cat_exit(33);
    }
  }
  if (plat_stream_seek(summary, 0) != 0) {
    plat_stream_close(summary);
    fail_file(23, "cannot read again the Durmond disk summary", summary_path);
  }
  while (read_record(summary, rec, kSummarySize)) {
    cat_copy_text(rec + 1, 11, volume);
    if (cat_disk_is_cataloged(volume)) {
      cat_flush_records();
      printf("%s is already cataloged\n", volume);
      plat_stream_close(summary);
      // The pre-check (or an empty disk database) rules out older disks:
      // the summary itself names this disk a second time.
      cat_diagnose_cataloged(volume);
      cat_exit(12);
    }
    ++cat_summary.disks_seen;
    add_disk(rec, volume, cat_next_disk_number(&running));
    cat_progress_entry(summary);
  }
  plat_stream_close(summary);

  PlatStream* list = open_or_fail(22, "cannot open the Durmond file list", list_path);
  while (read_record(list, rec, kListSize)) {
    cat_progress_entry(list);
    add_file(rec);
  }
  plat_stream_close(list);
}
