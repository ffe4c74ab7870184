// vornadb export's descriptions table read from the data file in file order
// and put into the order of index vrnfiles (ordered_scan.h), in place of one
// record read per index entry.
#ifndef VORNA_TOOLS_VORNADB_EXPORT_SCAN_H_
#define VORNA_TOOLS_VORNADB_EXPORT_SCAN_H_

#include <functional>
#include <string>

#include "engine/db/engine.h"
#include "tools/vornadb/export_rows.h"
#include "tools/vornadb/ordered_scan.h"
#include "tools/vornadb/row_sort.h"

// Adds the row of every record of the description database `db` (data file
// at the host path `data_path`) to `rows`, built by `builder`, in the order of
// its index vrnfiles, as the index walk would. kUseIndex with nothing added
// when the index walk must do it (see scan_rows_in_index_order); kFailed
// with *error set, or with *read_failed when `rows` could not keep a row.
// *moved: as for scan_rows_in_index_order.
ScanOutcome scan_descriptions(Database* db, const std::string& data_path, ExportRows* builder,
                              RowSorter* rows, bool* read_failed, std::string* error, bool* moved);

// After a scan that left the work to the index: every record of `db` in the
// order of index vrnfiles, read through the index from its first entry
// (the scan moved the view), its fields handed to `take`. False with
// *error set when the index or a record cannot be read.
bool read_descriptions_from_start(Database* db, const std::function<void(char**)>& take,
                                  std::string* error);

#endif  // VORNA_TOOLS_VORNADB_EXPORT_SCAN_H_
