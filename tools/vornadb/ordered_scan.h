// Reading a database's records from its data file in file order and handing
// them out in the order of one of its indexes, for the commands that read a
// whole index and would otherwise fetch each record from a random place of
// the data file (one system call per record).
//
// An entry of a keyed index is ordered by its key (the record's key-field
// texts, each followed by a zero byte, up to the first field the record
// lacks; bytes compared with a-z folded to A-Z, as unsigned values, a key
// before every longer key it begins), then by the record's address. The
// data file is read forward a large block at a time (data_scan.h), so
// records come in address order; each record kept is packed with its folded key into a
// RowSorter, whose sort is stable, and handed out from there: the order
// the index gives, without reading it.
//
// The order is the index's only when the index holds exactly one entry per
// record, built from that record's fields (what db_check checks), so that
// is checked before anything is handed out: the index's entries are walked
// (their addresses only, no record read; on this thread while another reads
// the data file), their count must equal the records found, and the kept
// records, sorted, must come in the order the index gives their addresses.
// Otherwise (a record without entry or one whose key was too long to be
// indexed, a record whose fields no longer give its key), and when the data
// file cannot be read to its end (a damaged length word) or a temporary
// file cannot be written, the work is left to the caller's index walk. So
// it is with a non-empty environment variable VORNADB_INDEX_WALK, which
// keeps the index walk for comparing the two.
//
// Memory: the sorter's budget, and 4 bytes per index entry and per kept
// record for the check.
#ifndef VORNA_TOOLS_VORNADB_ORDERED_SCAN_H_
#define VORNA_TOOLS_VORNADB_ORDERED_SCAN_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/db/engine.h"
#include "tools/vornadb/data_scan.h"

// Called with the fields of each record in file order (the database's field
// count texts, null for one the record does not hold, then a null entry);
// true keeps the record. It must not act on the record otherwise (should the
// scan be given up, the caller's index walk sees the records again), and it
// runs on a thread of its own: it must not call the engine or the platform
// layer.
using ScanKeep = std::function<bool(char** fields)>;
// Called with the fields of each kept record in index order; false stops.
using ScanTake = std::function<bool(char** fields)>;

enum class ScanOutcome {
  kDone,      // every kept record was handed out (or `take` stopped)
  kUseIndex,  // nothing handed out: read the records through the index
  kFailed,    // *error set; records may have been handed out
};

// Walks the data file at the host path `data_path` of `db` (empty: none
// known, kUseIndex) and hands the records `keep` wants to `take` in the order
// of the keyed index `view`. Matches held in memory up to `memory` bytes,
// the rest in temporary files (row_sort.h); kUseIndex also when a temporary
// file cannot be written or the index cannot be counted. kFailed when a
// temporary file cannot be read back after records were handed out.
// With a `gate` (data_scan.h), only the records it passes reach `keep`; the
// gate sees every record.
ScanOutcome scan_in_index_order(Database* db, IndexView* view, const std::string& data_path,
                                const ScanKeep& keep, const ScanTake& take, size_t memory,
                                const char* db_label, std::string* error,
                                const RecordGate* gate = nullptr);

// The same for callers that keep a packed row of their own per record:
// `make` builds the row of a record (its fields in file order) into `row`
// and tells whether to keep it (on the reading thread, as ScanKeep); `take`
// gets the rows kept, in index order.
class PackedRow;
using ScanMake = std::function<bool(char** fields, PackedRow* row)>;
using ScanTakeRow = std::function<bool(const char* row, size_t size)>;
// *moved (when not null) tells whether the view was walked, so that an
// index walk after kUseIndex must position it at its first entry again.
ScanOutcome scan_rows_in_index_order(Database* db, IndexView* view, const std::string& data_path,
                                     const ScanMake& make, const ScanTakeRow& take, size_t memory,
                                     const char* db_label, std::string* error,
                                     bool* moved = nullptr, const RecordGate* gate = nullptr);

#endif  // VORNA_TOOLS_VORNADB_ORDERED_SCAN_H_
