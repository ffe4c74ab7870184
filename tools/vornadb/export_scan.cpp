#include "tools/vornadb/export_scan.h"

#include <vector>

#include "catalog/progress.h"
#include "tools/vornadb/commands.h"

namespace {

// Rows held in memory by the scan's sorter before they go to a file.
constexpr size_t kScanMemory = 1024 * 1024;

}  // namespace

ScanOutcome scan_descriptions(Database* db, const std::string& data_path, ExportRows* builder,
                              RowSorter* rows, bool* read_failed, std::string* error, bool* moved) {
  *moved = false;
  IndexView* view = db_index(db, "vrnfiles");
  // The index walk reports a missing index or a wrong field count.
  if (view == nullptr || db_field_count(db) != 4) return ScanOutcome::kUseIndex;
  return scan_rows_in_index_order(
      db, view, data_path,
      [&](char** f, PackedRow* row) {
        cat_progress_record("vornadb export");
        builder->description(f, row);
        return true;
      },
      [&](const char* row, size_t size) {
        if (rows->add(row, size)) return true;
        *read_failed = true;
        return false;
      },
      kScanMemory, "description", error, moved);
}

bool read_descriptions_from_start(Database* db, const std::function<void(char**)>& take,
                                  std::string* error) {
  IndexView* view = db_index(db, "vrnfiles");
  std::vector<char*> fields(5, nullptr);
  // As the index walk of the other tables: room for the longest record.
  std::vector<char> buffer(32767);
  const char* const no_values[] = {nullptr};
  int16_t rc = view != nullptr ? db_find(db, view, no_values) : -1;
  while (rc != -1) {
    if (db_current_address(db, view) == 0) {
      if (db_error == DB_OK) return true;
      break;
    }
    cat_progress_record("vornadb export");
    if (db_read(db, view, fields.data(), buffer.data(), 32767) != 1) break;
    take(fields.data());
    rc = db_next(db, view);
    if (rc == -3) return true;
    if (rc != 1) break;
  }
  *error = std::string("reading the description database failed (") + db_error_name(db_error) + ")";
  return false;
}
