/*
 * Opens the four databases named by a directory's vorna.cfg as one set and walks their records in
 * index order. open_vorna_catalog comes first, because it changes the working directory and sets
 * the engine up before anything is opened. The reading runs through read_index_from, which
 * positions a view, fills one reused buffer per record and hands the fields to a callback; a
 * whole-index read is the same walk without key values. Failures come back as false or null, with
 * a text that names the database by its label.
 */
#include "tools/vornadb/catalog_access.h"

#include <algorithm>

#include "tools/vornadb/commands.h"
#include "tools/vornadb/paths.h"
#include "tools/vornadb/vorna_config.h"

bool open_vorna_catalog(const std::string& dir, VornaCatalog* out, std::string* error) {
  VornaConfigFields cfg;
  // The config is read before the directory changes: a relative `dir` would no longer lead to the
  // file afterwards.
  if (!read_vorna_config(dir + "/vorna.cfg", &cfg, error) || !enter_catalog_directory(dir, error)) {
    return false;
  }
  struct Source {
    const char* label;
    std::string path;
    Database** db;
  };
  const Source sources[] = {{"disk", cfg.disk_path(), &out->disk},
                            {"catalog", cfg.catalog_path(), &out->catalog},
                            {"archive-member", cfg.member_path(), &out->member},
                            {"description", cfg.description_path(), &out->description}};
  declare_run_databases({cfg.disk_path(), cfg.catalog_path(), cfg.member_path(),
                         cfg.description_path()});
  int32_t page_size = 2048;
  // One engine setup serves all four, so the largest page wins, with 2048 as the floor: index
  // pages of 1024, 4096 and 2048 give 4096.
  for (const Source& s : sources) page_size = std::max(page_size, index_page_size(s.path));
  if (!engine_setup(page_size, error)) return false;
  for (const Source& s : sources) {
    bool physical = false;
    std::string why;
    *s.db = open_database(s.path, &physical, &why);
    // A database that opens with `physical` set counts as a failure too, since the readers here
    // need its indexes.
    if (*s.db == nullptr || physical) {
      *error = "the " + std::string(s.label) + " database: " + why;
      // Closes what earlier passes of the loop opened; the reset then drops the pointers to those
      // closed databases.
      db_close_all();
      *out = VornaCatalog{};
      return false;
    }
  }
  out->catalog_data = dos_to_host(cfg.catalog_path() + ".DB");
  out->member_data = dos_to_host(cfg.member_path() + ".DB");
  out->description_data = dos_to_host(cfg.description_path() + ".DB");
  return true;
}

IndexView* require_index(Database* db, const char* db_label, const char* name, std::string* error) {
  IndexView* view = db_index(db, name);
  if (view == nullptr) {
    *error = std::string("the ") + db_label + " database has no index \"" + name + "\"";
  }
  return view;
}

bool require_field_count(Database* db, const char* db_label, int16_t count, std::string* error) {
  if (db_field_count(db) == count) return true;
  *error = std::string("the ") + db_label + " database has " + std::to_string(db_field_count(db)) +
           " fields, not " + std::to_string(count);
  return false;
}

bool read_current_record(Database* db, IndexView* view, const char* db_label, RecordBuffer* record,
                         std::string* error) {
  // A buffer for the longest record a length word can announce, so that the
  // record is read at once, without first asking for its length.
  constexpr int16_t kLongest = 32767;
  const int16_t count = db_field_count(db);
  if (count >= 0) {
    record->bytes.resize(static_cast<size_t>(kLongest));
    // The extra entry holds the null that ends the field list.
    record->fields.assign(static_cast<size_t>(count) + 1, nullptr);
    if (db_read(db, view, record->fields.data(), record->bytes.data(), kLongest) == 1) return true;
  }
  *error =
      std::string("reading the ") + db_label + " database failed (" + db_error_name(db_error) + ")";
  return false;
}

bool read_index_from(Database* db, IndexView* view, const char* db_label, KeyValues values,
                     const std::function<bool(char**)>& take, std::string* error) {
  RecordBuffer record;
  int16_t r = db_find(db, view, values);
  // No stored key is that long, so none begins with it.
  if (r == -1 && db_error == DB_KEY_TOO_LONG) return true;
  while (r != -1) {
    // Not found leaves the view on the next greater key of the index, or on
    // none past its last.
    if (db_current_address(db, view) == 0) {
      // Address 0 without an error is the end of the index, a normal finish; with an error it
      // falls to the message below.
      if (db_error == DB_OK) return true;
      break;
    }
    if (!read_current_record(db, view, db_label, &record, error)) return false;
    if (!take(record.fields.data())) return true;
    r = db_next(db, view);
    // -3 is the end of the index; any other result but 1 is a read failure.
    if (r == -3) return true;
    if (r != 1) break;
  }
  *error =
      std::string("reading the ") + db_label + " database failed (" + db_error_name(db_error) + ")";
  return false;
}

bool read_whole_index(Database* db, IndexView* view, const char* db_label,
                      const std::function<bool(char**)>& take, std::string* error) {
  const char* const no_values[] = {nullptr};
  return read_index_from(db, view, db_label, no_values, take, error);
}
