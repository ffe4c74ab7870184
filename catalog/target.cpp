// The target catalog: opening the four Vorna databases with their named
// indexes, the look-ups the readers make, and the record writers.
//
// Record layouts (every field a zero-terminated text; byte blocks through
// the zero-run encoding, which never yields a zero byte):
//   DiskRecord (8):        volume, "", category "%5.5d" or "99999",
//                          serial "%9.9lu" of 999999999 - byte count (u32),
//                          encoded VolumeInfo (13 bytes), source tag,
//                          disk number "%5.5lu", "?"
//   CatalogFileRecord (6): name, location, encoded FileAttributes (7), "", "", " "
//   ArchiveMemberRecord (6): name, "", encoded FileAttributes,
//                          encoded 4-byte little-endian disk number,
//                          archive name, archive type digit
//   DescriptionRecord (4): description, name, encoded FileAttributes,
//                          0x80 0x01 0x80 0x80 (the encoding of 0x00 0x80)
// VolumeInfo: 'A' | u32 disk value | u32 file count | u16 year | u8 day | u8 month.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "catalog/progress.h"
#include "catalog/catalog.h"
#include "catalog/dry_run.h"
#include "catalog/summary.h"
#include "catalog/explain.h"
#include "platform/dosfs.h"
#include "platform/le.h"

Database* cat_description_db = nullptr;
Database* cat_catalog_db = nullptr;
Database* cat_disk_db = nullptr;
Database* cat_member_db = nullptr;
IndexView* cat_vrnfiles = nullptr;
IndexView* cat_volndx = nullptr;
IndexView* cat_disknondx = nullptr;

namespace {

// Field counts of the Vorna databases; every record written has exactly these.
constexpr int16_t kDiskFields = 8;
constexpr int16_t kCatalogFields = 6;
constexpr int16_t kMemberFields = 6;
constexpr int16_t kDescriptionFields = 4;

// The exit code when the disk database cannot give the next disk number.
constexpr int16_t kDiskCode = 54;

// What the converters need of each Vorna database, in the order they test
// it: the named indexes with the code a run ends with when one is missing,
// then the field count.
const CatIndexNeed kDescriptionNeeds[] = {{"vrnfiles", 9, 2}};
const CatIndexNeed kCatalogNeeds[] = {
    {"vrncatfn", 15, 0}, {"vrncatvl", 16, 0}, {"vrncatvf", 50, 0}, {"vrncatgr", 51, 0}};
const CatIndexNeed kDiskNeeds[] = {
    {"disknondx", 55, 7}, {"serialndx", 56, 0}, {"volndx", 57, 1},
    {"Vornandx", 58, 0},  {"catgndx", 59, 0},   {"freendx", 60, 0}};
const CatIndexNeed kMemberNeeds[] = {{"file index", 62, 0}, {"disk index", 64, 0}};

const CatDatabaseNeeds kNeeds[] = {
    {"description database", 7, kDescriptionFields, kDescriptionNeeds, 1,
     "durmconv and telvconv"},
    {"catalog database", 13, kCatalogFields, kCatalogNeeds, 4,
     "kalmconv, durmconv and telvconv"},
    {"disk database", 54, kDiskFields, kDiskNeeds, 6, "kalmconv, durmconv and telvconv"},
    {"archive-member database", 61, kMemberFields, kMemberNeeds, 2, "kalmconv and durmconv"},
};

// A database's data file as "DOS (host)", and the same with its label.
constexpr size_t kDescribedSize = CAT_MAX_PATH + PLAT_MAX_HOST_PATH + 64;
constexpr size_t kShownSize = kDescribedSize + 64;

// A cause-and-fix text of the shared diagnostics.
constexpr size_t kExplainSize = 2 * PLAT_MAX_HOST_PATH + 512;

// The current engine error in words.
const char* engine_words() {
  static char words[512];
  cat_engine_error_words(db_error, words, sizeof words);
  return words;
}

// How each database is named in diagnostics, set when it is opened.
char description_db_shown[kShownSize] = "the description database";
char catalog_db_shown[kShownSize] = "the catalog database";
char disk_db_shown[kShownSize] = "the disk database";
char member_db_shown[kShownSize] = "the archive-member database";

// The host path of each open database's data file, for the permission fix.
char data_hosts[4][PLAT_MAX_HOST_PATH];

const char* data_host_of(const Database* db) {
  if (db == cat_description_db) return data_hosts[CAT_DESCRIPTION_DB];
  if (db == cat_catalog_db) return data_hosts[CAT_CATALOG_DB];
  if (db == cat_disk_db) return data_hosts[CAT_DISK_DB];
  if (db == cat_member_db) return data_hosts[CAT_MEMBER_DB];
  return "";
}

// "DOS (host)" for the data file of the database at `dos_path`: the engine
// replaces the extension of the last component by ".DB", or appends it.
void describe_database(const char* dos_path, char* out, size_t size) {
  char data_name[CAT_MAX_PATH + 8];
  cat_database_file_name(dos_path, ".DB", data_name, sizeof data_name);
  // The name as shown: a directory from vorna.cfg that ends in a backslash
  // ("T:\" and "VRNCAT") is joined with one more; DOS reads both as one.
  char shown_name[CAT_MAX_PATH + 8];
  size_t n = 0;
  for (const char* p = data_name; *p != '\0' && n + 1 < sizeof shown_name; ++p) {
    if (*p == '\\' && n > 0 && shown_name[n - 1] == '\\') continue;
    shown_name[n++] = *p;
  }
  shown_name[n] = '\0';
  char host[PLAT_MAX_HOST_PATH];
  if (plat_dos_to_host(data_name, host, sizeof host) != 1) {
    // No host path: the reason follows in the diagnostic.
    snprintf(out, size, "%s", shown_name);
  } else {
    snprintf(out, size, "%s (%s)", shown_name, host);
  }
}

// Opens one database and obtains its named indexes in order, or ends the run
// with the database's or the index's code.
Database* open_database(CatDatabase which, const char* dir, const char* name, char* shown,
                        size_t shown_size) {
  const CatDatabaseNeeds& need = kNeeds[which];
  const char* label = need.label;
  const int16_t open_code = need.open_code;
  char path[CAT_MAX_PATH + 1];
  const size_t length = strlen(dir) + 1 + strlen(name);
  if (length > static_cast<size_t>(CAT_MAX_PATH)) {
    cat_diagnose("the path of the %s, \"%s\\%s\" from vorna.cfg, is %zu characters long; "
                 "at most %d are allowed", label, dir, name, length, CAT_MAX_PATH);
    cat_exit(open_code);
  }
  const size_t dir_length = strlen(dir);
  memcpy(path, dir, dir_length);
  path[dir_length] = '\\';
  memcpy(path + dir_length + 1, name, strlen(name) + 1);
  char described[kDescribedSize];
  // A dry run names the live files, not their temporary copies.
  if (cat_options.dry_run) cat_dry_run_suspend();
  describe_database(path, described, sizeof described);
  {
    char data_name[CAT_MAX_PATH + 8];
    cat_database_file_name(path, ".DB", data_name, sizeof data_name);
    if (plat_dos_to_host(data_name, data_hosts[which], PLAT_MAX_HOST_PATH) != 1) {
      data_hosts[which][0] = '\0';
    }
  }
  if (shown != nullptr) snprintf(shown, shown_size, "the %s %s", label, described);

  cat_watch_stop_signals();
  if (cat_options.dry_run) {
    char named[kShownSize];
    snprintf(named, sizeof named, "the %s %s", label, described);
    cat_dry_run_prepare(path, named, open_code);
  }
  Database* db = db_open(path);
  if (db == nullptr) {
    if (db_error == DB_LOCKED) {
      cat_diagnose("the %s %s is in use by another program; run again when it has finished",
                   label, described);
      cat_exit(CAT_EXIT_IN_USE);
    }
    char why[kExplainSize];
    const int16_t open_error = db_error;
    cat_explain_open_failure(path, open_error, why, sizeof why);
    // A permission this user lacks is told with what to allow.
    if (open_error == DB_CANNOT_OPEN_DATA && data_hosts[which][0] != '\0') {
      cat_permission_fix(data_hosts[which], why, sizeof why);
    }
    cat_diagnose("cannot open the %s %s: %s", label, described, why);
    cat_exit(open_code);
  }
  // A database whose index file cannot be used opens in physical order and
  // then has none of its named indexes.
  const int16_t open_error = db_error;
  const CatIndexNeed* needs = need.indexes;
  for (int16_t i = 0; i < need.index_count; ++i) {
    IndexView* view = db_index(db, needs[i].name);
    if (view == nullptr) {
      if (open_error != DB_OK) {
        char why[kExplainSize];
        cat_explain_index_failure(path, open_error, why, sizeof why);
        cat_diagnose("the index file of the %s %s cannot be used (%s), so its index \"%s\" "
                     "is missing", label, described, why, needs[i].name);
      } else {
        cat_diagnose("the %s %s has no index \"%s\"", label, described, needs[i].name);
      }
      cat_exit(needs[i].code);
    }
  }
  // Records are built with exactly the Vorna field count; a dictionary of
  // another size would make the engine read past them or drop fields.
  const int16_t fields = db_field_count(db);
  if (fields != need.field_count) {
    cat_diagnose("the %s %s defines %d fields; a Vorna %s has %d", label, described, fields,
                 label, need.field_count);
    cat_exit(open_code);
  }
  return db;
}

// The leading decimal digits of `text` (after blanks) as a 32-bit number;
// false when there are more than fit.
bool parse_number(const char* text, uint32_t* value) {
  while (*text == ' ') ++text;
  uint64_t n = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    n = n * 10 + static_cast<uint64_t>(*text - '0');
    if (n > UINT32_MAX) return false;
  }
  *value = static_cast<uint32_t>(n);
  return true;
}

// Field 7 of the DiskRecord under `view`'s cursor, or ends the run with 54.
uint32_t read_disk_number(IndexView* view, const char* index_name) {
  // The read would write the gathered disk records; a failure there is a
  // failed store.
  cat_flush_records();
  int16_t length = 0;
  int16_t result = db_record_length(cat_disk_db, view, &length);
  if (result != 1 || length <= 0) {
    cat_diagnose("cannot read a disk record through index \"%s\" of %s (%s)",
                 index_name, disk_db_shown, engine_words());
    cat_exit(kDiskCode);
  }
  char* buffer = new (std::nothrow) char[static_cast<size_t>(length)];
  if (buffer == nullptr) {
    cat_diagnose("no memory to read a disk record of %s", disk_db_shown);
    cat_exit(kDiskCode);
  }
  char* fields[kDiskFields + 1] = {};
  result = db_read(cat_disk_db, view, fields, buffer, length);
  uint32_t number = 0;
  const bool ok = result == 1 && fields[6] != nullptr && parse_number(fields[6], &number);
  const bool too_large = result == 1 && fields[6] != nullptr && !ok;
  delete[] buffer;
  if (!ok) {
    if (too_large) {
      cat_diagnose("a disk number in %s does not fit 32 bits", disk_db_shown);
    } else {
      cat_diagnose("cannot read the disk number of a disk record through index \"%s\" of %s "
                   "(%s)", index_name, disk_db_shown, engine_words());
    }
    cat_exit(kDiskCode);
  }
  return number;
}

void encode_attributes(const uint8_t attrs[7], uint8_t out[15]) {
  cat_zero_run_encode(attrs, 7, out);
}

// Stores one record. A store that fails ends the run: going on would report
// success for a catalog that lacks records, and the engine may have left the
// files half changed.
void insert(Database* db, const char* const* fields) {
  cat_check_stop();
  if (db_insert(db, nullptr, const_cast<char* const*>(fields)) == 1) return;
  const int host_error = errno;
  char reason[128];
  cat_engine_reason(reason, sizeof reason);
  // A permission the run lacks: which file or directory, and how to allow it.
  char fix[kExplainSize] = "";
  const char* host = data_host_of(db);
  if ((host_error == EACCES || host_error == EPERM) && host[0] != '\0' &&
      cat_permission_fix(host, fix + 2, sizeof fix - 2)) {
    fix[0] = ';';
    fix[1] = ' ';
  }
  cat_diagnose("cannot store a record in %s: %s%s", cat_database_shown(db), reason, fix);
  cat_fail_run(CAT_EXIT_WRITE_FAILED);
}

// The last already-cataloged test: its volume text, its answer and, once
// read, the disk number of the record "volndx" stands on. Readers ask for
// the same volume once per file, so the look-up is made once per run of
// equal volumes. Nothing but a disk record written through cat_write_disk
// changes the disk database or moves "volndx" during a conversion, so the
// answer holds until then; a look-up that failed is not kept.
struct VolumeLookup {
  bool known = false;
  char volume[64] = {};
  int16_t cataloged = 0;
  bool number_known = false;
  uint32_t number = 0;
};

VolumeLookup last_lookup;

void forget_volume_lookup() {
  last_lookup.known = false;
  last_lookup.number_known = false;
}

// Tells the engine the four databases of vorna.cfg, once per process: an
// interrupted run is undone only over them (a journal naming anything else is
// refused).
void declare_run_databases() {
  static bool declared = false;
  if (declared) return;
  declared = true;
  const char* dirs[4] = {cat_files_db_dir(), cat_catalog_dir(), cat_catalog_dir(),
                         cat_catalog_dir()};
  const char* names[4] = {cat_files_db_name(), cat_catalog_db_name(), cat_disk_db_name(),
                          cat_member_db_name()};
  static char paths[4][2 * CAT_MAX_PATH + 2];
  const char* list[4];
  for (int i = 0; i < 4; ++i) {
    snprintf(paths[i], sizeof paths[i], "%s\\%s", dirs[i], names[i]);
    list[i] = paths[i];
  }
  // A path the engine cannot use is reported when its database is opened.
  db_declare_run_databases(list, 4);
}

}  // namespace

const CatDatabaseNeeds& cat_database_needs(CatDatabase which) { return kNeeds[which]; }

void cat_open_description() {
  declare_run_databases();
  cat_description_db = open_database(CAT_DESCRIPTION_DB, cat_files_db_dir(), cat_files_db_name(),
                                     description_db_shown, sizeof description_db_shown);
  cat_vrnfiles = db_index(cat_description_db, "vrnfiles");
}

void cat_open_catalog() {
  declare_run_databases();
  cat_catalog_db =
      open_database(CAT_CATALOG_DB, cat_catalog_dir(), cat_catalog_db_name(), catalog_db_shown,
                    sizeof catalog_db_shown);
  cat_disk_db = open_database(CAT_DISK_DB, cat_catalog_dir(), cat_disk_db_name(), disk_db_shown,
                              sizeof disk_db_shown);
  cat_disknondx = db_index(cat_disk_db, "disknondx");
  cat_volndx = db_index(cat_disk_db, "volndx");
  forget_volume_lookup();
  if (cat_program == CAT_TELVCONV) return;
  cat_member_db =
      open_database(CAT_MEMBER_DB, cat_catalog_dir(), cat_member_db_name(), member_db_shown,
                    sizeof member_db_shown);
}


int16_t cat_disk_is_cataloged(const char* volume) {
  if (last_lookup.known && strcmp(last_lookup.volume, volume) == 0) return last_lookup.cataloged;
  forget_volume_lookup();
  const char* const keys[] = {volume, nullptr};
  const int16_t r = db_find(cat_disk_db, cat_volndx, keys);
  const int16_t cataloged = r == 2 ? 1 : 0;
  const size_t length = strlen(volume);
  if (r != -1 && length < sizeof last_lookup.volume) {
    memcpy(last_lookup.volume, volume, length + 1);
    last_lookup.cataloged = cataloged;
    last_lookup.known = true;
  }
  return cataloged;
}

const char* cat_disk_database_name() { return disk_db_shown; }

const char* cat_database_shown(const Database* db) {
  if (db != nullptr && db == cat_description_db) return description_db_shown;
  if (db != nullptr && db == cat_catalog_db) return catalog_db_shown;
  if (db != nullptr && db == cat_disk_db) return disk_db_shown;
  if (db != nullptr && db == cat_member_db) return member_db_shown;
  return "a Vorna database";
}

uint32_t cat_last_disk_number(int16_t* has_disks) {
  if (has_disks != nullptr) *has_disks = 0;
  const int16_t last = db_last(cat_disk_db, cat_disknondx);
  if (last == -2) return 0;
  if (last != 1) {
    cat_diagnose("cannot find the highest disk number in index \"disknondx\" of %s "
                 "(%s)", disk_db_shown, engine_words());
    cat_exit(kDiskCode);
  }
  if (has_disks != nullptr) *has_disks = 1;
  uint32_t highest = read_disk_number(cat_disknondx, "disknondx");
  // The keys are decimal texts of at least five digits and sort as text, so
  // once a number has more digits than the last key's it sorts before it
  // ("100000" < "99999"). The highest number is therefore taken over every
  // entry of the index, once per run: one record read per disk.
  const char* const from_first[] = {nullptr};
  int16_t step = db_find(cat_disk_db, cat_disknondx, from_first);
  if (step == 3 || step == 2) step = 1;
  while (step == 1) {
    const uint32_t number = read_disk_number(cat_disknondx, "disknondx");
    if (number > highest) highest = number;
    step = db_next(cat_disk_db, cat_disknondx);
  }
  if (step != -3) {
    cat_diagnose("cannot walk index \"disknondx\" of %s to find the highest disk number "
                 "(%s)", disk_db_shown, engine_words());
    cat_exit(kDiskCode);
  }
  return highest;
}

uint32_t cat_next_disk_number(uint32_t* running) {
  if (*running == UINT32_MAX) {
    cat_diagnose("the disk numbers of %s are used up (the highest is %" PRIu32 ")",
                 disk_db_shown, *running);
    cat_exit(kDiskCode);
  }
  return ++*running;
}

uint32_t cat_current_disk_number() {
  if (last_lookup.number_known) return last_lookup.number;
  const uint32_t number = read_disk_number(cat_volndx, "volndx");
  // Kept only for the look-up that put "volndx" on this record.
  if (last_lookup.known && last_lookup.cataloged == 1) {
    last_lookup.number = number;
    last_lookup.number_known = true;
  }
  return number;
}

int16_t cat_needs_description(const char* name) {
  const char* const keys[] = {name, nullptr};
  return db_find(cat_description_db, cat_vrnfiles, keys) == 3 ? 1 : 0;
}

void cat_volume_info(uint8_t info[13], uint32_t disk_value, uint32_t file_count, int16_t year,
                     int16_t day, int16_t month) {
  info[0] = 'A';
  le_put_u32(info + 1, disk_value);
  le_put_u32(info + 5, file_count);
  le_put_i16(info + 9, year);
  info[11] = static_cast<uint8_t>(day);
  info[12] = static_cast<uint8_t>(month);
}

void cat_write_disk(const char* volume, int16_t category, uint32_t byte_count,
                    const uint8_t volume_info[13], const char* source_tag, uint32_t disk_number) {
  char category_text[16];
  if (category >= 0) {
    snprintf(category_text, sizeof category_text, "%5.5d", category);
  } else {
    strcpy(category_text, "99999");
  }
  char serial[16];
  snprintf(serial, sizeof serial, "%9.9lu", static_cast<unsigned long>(999999999u - byte_count));
  uint8_t info[2 * 13 + 1];
  cat_zero_run_encode(volume_info, 13, info);
  char number[16];
  snprintf(number, sizeof number, "%5.5lu", static_cast<unsigned long>(disk_number));
  const char* const fields[kDiskFields + 1] = {
      volume, "", category_text, serial, reinterpret_cast<const char*>(info), source_tag, number,
      "?", nullptr};
  forget_volume_lookup();
  insert(cat_disk_db, fields);
  ++cat_summary.disks_added;
  cat_progress_disk();
}

void cat_write_file(const char* name, const char* location, const uint8_t attrs[7]) {
  uint8_t encoded[2 * 7 + 1];
  encode_attributes(attrs, encoded);
  const char* const fields[kCatalogFields + 1] = {
      name, location, reinterpret_cast<const char*>(encoded), "", "", " ", nullptr};
  insert(cat_catalog_db, fields);
  ++cat_summary.files;
}

void cat_write_member(const char* name, const uint8_t attrs[7], uint32_t disk_number,
                      const char* archive_name, int16_t archive_type) {
  uint8_t encoded[2 * 7 + 1];
  encode_attributes(attrs, encoded);
  uint8_t number[4];
  le_put_u32(number, disk_number);
  uint8_t encoded_number[2 * 4 + 1];
  cat_zero_run_encode(number, 4, encoded_number);
  char digit[12];
  cat_decimal(archive_type, digit);
  const char* const fields[kMemberFields + 1] = {
      name, "", reinterpret_cast<const char*>(encoded),
      reinterpret_cast<const char*>(encoded_number), archive_name, digit, nullptr};
  insert(cat_member_db, fields);
  ++cat_summary.members;
}

void cat_flush_records() {
  Database* failed = nullptr;
  if (db_flush_records(&failed) == 1) return;
  char reason[128];
  cat_engine_reason(reason, sizeof reason);
  cat_diagnose("cannot store a record in %s: %s", cat_database_shown(failed), reason);
  cat_fail_run(CAT_EXIT_WRITE_FAILED);
}

void cat_write_description(const char* description, const char* name, const uint8_t attrs[7]) {
  uint8_t encoded[2 * 7 + 1];
  encode_attributes(attrs, encoded);
  static const uint8_t kFlags[2] = {0x00, 0x80};
  uint8_t flags[2 * 2 + 1];
  cat_zero_run_encode(kFlags, 2, flags);
  const char* const fields[kDescriptionFields + 1] = {
      description, name, reinterpret_cast<const char*>(encoded),
      reinterpret_cast<const char*>(flags), nullptr};
  insert(cat_description_db, fields);
  ++cat_summary.descriptions;
}
