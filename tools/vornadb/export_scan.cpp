#include "tools/vornadb/export_scan.h"

#include "catalog/progress.h"

namespace {

// Rows held in memory by the scan's sorter before they go to a file.
constexpr size_t kScanMemory = 8 * 1024 * 1024;

}  // namespace

ScanOutcome scan_descriptions(Database* db, const std::string& data_path, ExportRows* builder,
                              RowSorter* rows, bool* read_failed, std::string* error) {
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
      kScanMemory, "description", error);
}
