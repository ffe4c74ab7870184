// The structure tests of the three foreign catalog formats and the
// recognisers that name the program a refused file belongs to.
#include "readers/structure.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "catalog/catalog.h"
#include "platform/dosfs.h"
#include "platform/le.h"

namespace {

void add_warning(CatVerdict* v, const char* format, ...) __attribute__((format(printf, 2, 3)));
void add_warning(CatVerdict* v, const char* format, ...) {
  if (v->warnings == CatVerdict::kMaxWarnings) return;
  va_list args;
  va_start(args, format);
  vsnprintf(v->warning[v->warnings++], sizeof v->warning[0], format, args);
  va_end(args);
}

void refuse(CatVerdict* v, const char* format, ...) __attribute__((format(printf, 2, 3)));
void refuse(CatVerdict* v, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(v->reason, sizeof v->reason, format, args);
  va_end(args);
  v->refused = true;
}

bool rewind(PlatStream* s) { return plat_stream_seek(s, 0) == 0; }

bool all_zero(const uint8_t* p, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

bool has_zero(const uint8_t* p, int32_t n) { return memchr(p, 0, static_cast<size_t>(n)) != nullptr; }

// A DOS date as the file system stores it: 0 (none) or a day 1..31 of a
// month 1..12.
bool valid_dos_date(uint16_t d) {
  if (d == 0) return true;
  const int month = (d >> 5) & 0x0F;
  const int day = d & 0x1F;
  return month >= 1 && month <= 12 && day >= 1;
}

// A DOS time: hours 0..23, minutes 0..59, two-second units 0..29.
bool valid_dos_time(uint16_t t) {
  return (t >> 11) <= 23 && ((t >> 5) & 0x3F) <= 59 && (t & 0x1F) <= 29;
}

const char* plural(int64_t n, const char* one, const char* many) { return n == 1 ? one : many; }

// ---- Kalmetrix ---------------------------------------------------------------
//
// Rules every catalog a Kalmetrix writer makes keeps:
//  - directory and category lines are text lines: none holds a zero byte;
//  - a file or member entry follows a disk entry (a disk is always written
//    before its files);
//  - a file's name part ends with a zero byte within its 9 bytes, its
//    extension within its 4, and the name part is not empty;
//  - a regular file's directory number names one of the directory lines;
//  - dates are DOS dates (0, or a day of a month 1..12), times DOS times.
// An entry of 31 zero bytes is blank: it breaks nothing (it reads as a
// member before any disk, which the conversion skips).

constexpr int32_t kKalmEntry = 31;
constexpr int32_t kKalmLine = 66;

struct KalmStats {
  bool read_failed = false;
  int64_t size = 0;
  int32_t announced_dirs = 0, announced_categories = 0, dirs_read = 0, lines_read = 0;
  int32_t zero_line = -1;  // the first line holding a zero byte, counted from 1
  int64_t nonblank = 0, disks = 0, files = 0, broken = 0;
  int64_t before_disk = 0, no_name_end = 0, bad_directory = 0, bad_date = 0;
  int32_t tail = 0;
  bool first_is_disk = false;
};

void kalmetrix_stats(PlatStream* s, KalmStats* k) {
  k->size = plat_stream_size(s);
  if (k->size < 0 || !rewind(s)) {
    k->read_failed = true;
    return;
  }
  uint8_t header[16] = {};
  const int32_t got = plat_stream_read(s, header, sizeof header);
  if (got < 0) {
    k->read_failed = true;
    return;
  }
  if (got < 16) return;
  k->announced_categories = le_get_u16(header + 8);
  k->announced_dirs = le_get_u16(header + 10);
  const int32_t announced = k->announced_dirs + k->announced_categories;
  char line[kKalmLine];
  for (int32_t i = 0; i < announced; ++i) {
    const int32_t n = plat_stream_gets(s, line, kKalmLine);
    if (n < 0) {
      k->read_failed = true;
      return;
    }
    if (n == 0) break;
    ++k->lines_read;
    if (i < k->announced_dirs) ++k->dirs_read;
    if (static_cast<int32_t>(strlen(line)) != n && k->zero_line < 0) k->zero_line = i + 1;
  }
  uint8_t e[kKalmEntry];
  bool disk_seen = false;
  for (;;) {
    const int32_t n = plat_stream_read(s, e, kKalmEntry);
    if (n < 0) {
      k->read_failed = true;
      return;
    }
    if (n < kKalmEntry) {
      k->tail = n;
      break;
    }
    if (all_zero(e, kKalmEntry)) continue;
    const bool first = k->nonblank++ == 0;
    bool broken = false;
    if (le_get_i16(e + 8) < 0) {
      if (first) k->first_is_disk = true;
      disk_seen = true;
      ++k->disks;
      if (!valid_dos_date(le_get_u16(e + 16))) {
        ++k->bad_date;
        broken = true;
      }
    } else {
      ++k->files;
      if (!disk_seen) {
        ++k->before_disk;
        broken = true;
      }
      if (!has_zero(e + 18, 9) || !has_zero(e + 27, 4) || e[18] == 0) {
        ++k->no_name_end;
        broken = true;
      }
      if (le_get_i16(e + 10) < 0 && le_get_u16(e + 16) >= k->dirs_read) {
        ++k->bad_directory;
        broken = true;
      }
      const uint32_t stamp = le_get_u32(e + 4);
      if (!valid_dos_date(static_cast<uint16_t>(stamp >> 16)) ||
          !valid_dos_time(static_cast<uint16_t>(stamp))) {
        ++k->bad_date;
        broken = true;
      }
    }
    if (broken) ++k->broken;
  }
}

// "a file before the first disk, a name without its end, ..." for the
// rules the broken entries break.
void kalmetrix_breaks(const KalmStats& k, char* out, size_t size) {
  out[0] = '\0';
  size_t used = 0;
  const struct {
    int64_t count;
    const char* text;
  } kinds[] = {{k.before_disk, "files before the first disk"},
               {k.no_name_end, "names without their zero byte"},
               {k.bad_directory, "directory numbers the catalog does not list"},
               {k.bad_date, "impossible dates or times"}};
  for (const auto& kind : kinds) {
    if (kind.count == 0 || used >= size) continue;
    const int n = snprintf(out + used, size - used, "%s%lld %s", used == 0 ? "" : ", ",
                           static_cast<long long>(kind.count), kind.text);
    if (n > 0) used += static_cast<size_t>(n);
  }
}

// ---- Telvanto ----------------------------------------------------------------
//
// Rules every catalog a Telvanto writer makes keeps:
//  - the disk count N is not negative;
//  - the file entries of a disk lie in the file after the disk table: the
//    stored offset of a disk's first file entry is not 0 (stored offsets
//    count from 1), does not point into the header or the disk table, and
//    not past the end of the file.
// A catalog cut short loses the file entries of its last disks, so some
// disks pointing past the end is a truncated catalog (warned, converted as
// always); every disk pointing outside the file, two or more of them, is
// not a Telvanto catalog. A single disk pointing outside is let through
// with a warning: a catalog of one disk cut before its files looks so.

constexpr int32_t kTelvDisk = 19;

struct TelvStats {
  bool read_failed = false;
  int64_t size = 0;
  int32_t announced = 0;
  int32_t entries_read = 0;  // disk entries read before '?' or the end
  bool stopped_by_mark = false;
  int32_t with_files = 0, outside = 0, partly_past_end = 0;
};

void telvanto_stats(PlatStream* s, TelvStats* t) {
  t->size = plat_stream_size(s);
  if (t->size < 0 || !rewind(s)) {
    t->read_failed = true;
    return;
  }
  if (t->size < 10) return;
  uint8_t header[10];
  if (plat_stream_read(s, header, 10) != 10) {
    t->read_failed = true;
    return;
  }
  t->announced = le_get_i16(header);
  // A negative count is judged as the count that wrapped around.
  const int32_t count = t->announced >= 0 ? t->announced : t->announced + 65536;
  const int64_t table_end = 10 + static_cast<int64_t>(kTelvDisk) * count;
  for (int32_t i = 0; i < count; ++i) {
    if (10 + static_cast<int64_t>(kTelvDisk) * (i + 1) > t->size) break;
    uint8_t d[kTelvDisk];
    if (plat_stream_read(s, d, kTelvDisk) != kTelvDisk) {
      t->read_failed = true;
      return;
    }
    // The reader formats the name "%11.11s": a name that starts with a
    // zero byte shows as blanks, never as '?'.
    if (d[0] == '?') {
      t->stopped_by_mark = true;
      break;
    }
    ++t->entries_read;
    const uint16_t count = le_get_u16(d + 15);
    if (count == 0) continue;
    ++t->with_files;
    const int64_t first = le_get_u32(d + 11);
    if (first < 1 || first - 1 < table_end || first - 1 + 16 > t->size) {
      ++t->outside;
    } else if (first - 1 + 16 * static_cast<int64_t>(count) > t->size) {
      ++t->partly_past_end;
    }
  }
}

// ---- Durmond -----------------------------------------------------------------
//
// Rules every file list a Durmond writer makes keeps: the 12-byte name
// field holds an 8-character name part, a dot and a 3-character extension
// part, filled with blanks: the byte at offset 9 is the dot and none of
// the twelve bytes is zero. A record of 88 zero bytes is blank. A disk
// summary and a file list never hold the same bytes (their records differ
// in size and layout), unless both are empty.

constexpr int32_t kDurmSummary = 30;
constexpr int32_t kDurmList = 88;

struct DurmListStats {
  bool read_failed = false;
  int64_t size = 0, nonblank = 0, broken = 0;
  int32_t tail = 0;
};

bool durmond_name_field_ok(const uint8_t* r) { return r[9] == '.' && !has_zero(r + 1, 12); }

void durmond_list_stats(PlatStream* s, DurmListStats* d) {
  d->size = plat_stream_size(s);
  if (d->size < 0 || !rewind(s)) {
    d->read_failed = true;
    return;
  }
  uint8_t r[kDurmList];
  for (;;) {
    const int32_t n = plat_stream_read(s, r, kDurmList);
    if (n < 0) {
      d->read_failed = true;
      return;
    }
    if (n < kDurmList) {
      d->tail = n;
      return;
    }
    if (all_zero(r, kDurmList)) continue;
    ++d->nonblank;
    if (!durmond_name_field_ok(r)) ++d->broken;
  }
}

// 1 when both streams hold the same bytes, 0 when not, -1 when a read failed.
int same_bytes(PlatStream* a, PlatStream* b) {
  const int32_t size = plat_stream_size(a);
  if (size < 0 || size != plat_stream_size(b)) return size < 0 ? -1 : 0;
  if (!rewind(a) || !rewind(b)) return -1;
  uint8_t x[4096], y[4096];
  for (;;) {
    const int32_t n = plat_stream_read(a, x, sizeof x);
    const int32_t m = plat_stream_read(b, y, sizeof y);
    if (n < 0 || m < 0) return -1;
    if (n != m || memcmp(x, y, static_cast<size_t>(n)) != 0) return 0;
    if (n == 0) return 1;
  }
}

}  // namespace

// ---- The tests ---------------------------------------------------------------

void cat_check_kalmetrix(PlatStream* catalog, const char* shown, CatVerdict* v) {
  KalmStats k;
  kalmetrix_stats(catalog, &k);
  if (k.read_failed) return;
  if (k.size == 0) {
    add_warning(v, "the Kalmetrix catalog %s is empty: it holds no disks", shown);
    return;
  }
  if (k.size < 16) {
    add_warning(v, "the Kalmetrix catalog %s (%lld bytes) is shorter than its 16-byte header: "
                "it holds no disks", shown, static_cast<long long>(k.size));
    return;
  }
  if (k.zero_line > 0) {
    refuse(v, "not a Kalmetrix catalog: line %d of the %d directory and %d category lines its "
           "header announces holds a zero byte, and no text line does", k.zero_line,
           k.announced_dirs, k.announced_categories);
    return;
  }
  char breaks[300];
  kalmetrix_breaks(k, breaks, sizeof breaks);
  if (k.broken * 2 > k.nonblank) {
    refuse(v, "not a Kalmetrix catalog: %lld of its %lld entries break the entry layout (%s)",
           static_cast<long long>(k.broken), static_cast<long long>(k.nonblank), breaks);
    return;
  }
  if (k.disks == 0 && (cat_reads_as_telvanto(catalog) || cat_reads_as_durmond_list(catalog) ||
                       cat_reads_as_durmond_summary(catalog))) {
    refuse(v, "not a Kalmetrix catalog: it holds no disk entry");
    return;
  }
  if (k.lines_read < k.announced_dirs + k.announced_categories) {
    add_warning(v, "the header of %s announces %d directory and %d category lines, but the file "
                "ends after %d lines: it is cut short, and only the lines present are used",
                shown, k.announced_dirs, k.announced_categories, k.lines_read);
  }
  if (k.broken > 0) {
    add_warning(v, "%lld of the %lld entries of %s break the entry layout (%s); they are read as "
                "the catalog stores them, files without a disk or a listed directory are "
                "skipped", static_cast<long long>(k.broken), static_cast<long long>(k.nonblank),
                shown, breaks);
  }
  if (k.tail > 0) {
    add_warning(v, "%s ends in a partial entry of %d of 31 bytes: it is cut short there, and "
                "the conversion stops before that entry", shown, k.tail);
  }
}

void cat_check_telvanto(PlatStream* catalog, const char* shown, CatVerdict* v) {
  TelvStats t;
  telvanto_stats(catalog, &t);
  if (t.read_failed) return;
  if (t.size < 10) {
    add_warning(v, "the Telvanto catalog %s %s: it holds no disks", shown,
                t.size == 0 ? "is empty" : "is shorter than its 10-byte header");
    return;
  }
  if (t.with_files >= 2 && t.outside == t.with_files) {
    if (t.announced < 0) {
      refuse(v, "not a Telvanto catalog: the disk count in its header is negative (%d), and "
             "read as %d, %d of %d disk entries point outside the file", t.announced,
             t.announced + 65536, t.outside, t.with_files);
    } else {
      refuse(v, "not a Telvanto catalog: %d of %d disk entries point outside the file",
             t.outside, t.with_files);
    }
    return;
  }
  // A file with no disk that has files, which reads as a catalog of another
  // kind, is that catalog (a Kalmetrix catalog starts with eight unused
  // bytes and so reads as a Telvanto catalog of no disks).
  if (t.with_files == 0 && t.size > 10 + kTelvDisk * static_cast<int64_t>(t.entries_read) &&
      (cat_reads_as_kalmetrix(catalog) || cat_reads_as_durmond_list(catalog) ||
       cat_reads_as_durmond_summary(catalog))) {
    refuse(v, "not a Telvanto catalog: its disk table holds no disk with files, and the file "
           "goes on beyond it");
    return;
  }
  if (t.announced < 0) {
    add_warning(v, "the disk count in the header of %s is negative (%d): no disk is read", shown,
                t.announced);
    return;
  }
  if (!t.stopped_by_mark && t.entries_read < t.announced) {
    add_warning(v, "the header of %s announces %d disks, but the file ends after %d disk "
                "entries: it is cut short, and only those disks are read", shown, t.announced,
                t.entries_read);
  }
  if (t.outside > 0) {
    add_warning(v, "%d of the %d disk entries of %s with files point outside the file (cut short "
                "or damaged): %s added without %s files", t.outside, t.with_files, shown,
                plural(t.outside, "that disk is", "those disks are"),
                plural(t.outside, "its", "their"));
  }
  if (t.partly_past_end > 0) {
    add_warning(v, "the file entries of %d %s of %s run past the end of the file (cut short): "
                "the entries there are skipped", t.partly_past_end,
                plural(t.partly_past_end, "disk", "disks"), shown);
  }
}

void cat_check_durmond(PlatStream* summary, const char* summary_shown, PlatStream* list,
                       const char* list_shown, CatVerdict* v) {
  const int32_t summary_size = plat_stream_size(summary);
  if (summary_size < 0) return;
  DurmListStats d;
  durmond_list_stats(list, &d);
  if (d.read_failed) return;
  if (summary_size > 0 && same_bytes(summary, list) == 1) {
    refuse(v, "not a Durmond catalog: %s and %s hold the same bytes, which a disk summary and a "
           "file list never do", summary_shown, list_shown);
    return;
  }
  if (d.broken * 2 > d.nonblank) {
    refuse(v, "not a Durmond catalog: %lld of the %lld records of %s have no Durmond name field "
           "(NAME    .EXT)", static_cast<long long>(d.broken),
           static_cast<long long>(d.nonblank), list_shown);
    return;
  }
  // A summary that reads as a catalog of another kind is that catalog under
  // the Durmond names, whatever file list lies beside it: the strict
  // Kalmetrix and Telvanto recognisers want a header whose counts and
  // offsets hold for the whole file, which no run of 30-byte summary
  // records keeps. Read as a file list, it counts only beside a file list
  // with no record.
  if (summary_size > 0 &&
      (cat_reads_as_kalmetrix(summary) || cat_reads_as_telvanto(summary) ||
       (d.nonblank == 0 && cat_reads_as_durmond_list(summary)))) {
    refuse(v, "not a Durmond catalog: the disk summary %s is no disk summary", summary_shown);
    return;
  }
  if (summary_size == 0) {
    add_warning(v, "the Durmond disk summary %s is empty: it holds no disks", summary_shown);
  } else if (summary_size % kDurmSummary != 0) {
    add_warning(v, "%s ends in a partial record of %d of 30 bytes: it is cut short, and that "
                "record is not read", summary_shown, summary_size % kDurmSummary);
  }
  if (d.broken > 0) {
    add_warning(v, "%lld of the %lld records of %s have no Durmond name field (NAME    .EXT); "
                "they are read as the file stores them", static_cast<long long>(d.broken),
                static_cast<long long>(d.nonblank), list_shown);
  }
  if (d.tail > 0) {
    add_warning(v, "%s ends in a partial record of %d of 88 bytes: it is cut short, and that "
                "record is not read", list_shown, d.tail);
  }
}

// ---- Recognisers -------------------------------------------------------------

bool cat_reads_as_kalmetrix(PlatStream* s) {
  KalmStats k;
  kalmetrix_stats(s, &k);
  return !k.read_failed && k.size >= 16 + kKalmEntry && k.zero_line < 0 &&
         k.lines_read == k.announced_dirs + k.announced_categories && k.first_is_disk &&
         k.broken == 0 && k.tail == 0;
}

bool cat_reads_as_telvanto(PlatStream* s) {
  TelvStats t;
  telvanto_stats(s, &t);
  return !t.read_failed && t.announced > 0 && t.entries_read + (t.stopped_by_mark ? 1 : 0) > 0 &&
         (t.stopped_by_mark || t.entries_read == t.announced) && t.with_files > 0 &&
         t.outside == 0 && t.partly_past_end == 0;
}

bool cat_reads_as_durmond_list(PlatStream* s) {
  DurmListStats d;
  durmond_list_stats(s, &d);
  return !d.read_failed && d.nonblank > 0 && d.broken == 0 && d.tail == 0;
}

bool cat_reads_as_durmond_summary(PlatStream* s) {
  const int32_t size = plat_stream_size(s);
  if (size <= 0 || size % kDurmSummary != 0 || !rewind(s)) return false;
  uint8_t r[kDurmSummary];
  while (plat_stream_read(s, r, kDurmSummary) == kDurmSummary) {
    // A volume label of printable characters, zero-filled after its end;
    // a date number and a file count that are not negative.
    int32_t length = 0;
    while (length < 11 && r[1 + length] != 0) {
      if (r[1 + length] < 0x20 || r[1 + length] == 0x7F) return false;
      ++length;
    }
    if (length == 0 || !all_zero(r + 1 + length, 11 - length)) return false;
    if (le_get_i32(r + 12) < 0 || le_get_i16(r + 24) < 0) return false;
  }
  return true;
}

void cat_apply_verdict(const CatVerdict& v, PlatStream* const* files, const char* const* shown,
                       int count) {
  if (!v.refused) {
    for (int i = 0; i < v.warnings; ++i) cat_warn("%s", v.warning[i]);
    return;
  }
  // The program the file belongs to, when it reads as another kind.
  const char* hint = "";
  char named[PLAT_MAX_HOST_PATH + 128];
  for (int i = 0; i < count && hint[0] == '\0'; ++i) {
    if (files[i] == nullptr) continue;
    const char* kind = nullptr;
    const char* program = nullptr;
    if (cat_program != CAT_KALMCONV && cat_reads_as_kalmetrix(files[i])) {
      kind = "a Kalmetrix catalog";
      program = "kalmconv";
    } else if (cat_program != CAT_TELVCONV && cat_reads_as_telvanto(files[i])) {
      kind = "a Telvanto catalog";
      program = "telvconv";
    } else if (cat_program != CAT_DURMCONV && cat_reads_as_durmond_list(files[i])) {
      kind = "a Durmond file list (NAME.dta)";
      program = "durmconv";
    } else if (cat_program != CAT_DURMCONV && cat_reads_as_durmond_summary(files[i])) {
      kind = "a Durmond disk summary (NAME.sum)";
      program = "durmconv";
    }
    if (kind != nullptr) {
      snprintf(named, sizeof named, "; %s reads as %s: convert it with %s", shown[i], kind,
               program);
      hint = named;
    }
  }
  cat_diagnose("%s%s; nothing was written", v.reason, hint);
  cat_exit(CAT_EXIT_WRONG_KIND);
}
