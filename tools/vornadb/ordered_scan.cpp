#include "tools/vornadb/ordered_scan.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "tools/vornadb/commands.h"
#include "tools/vornadb/data_scan.h"
#include "tools/vornadb/row_sort.h"

namespace {

char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The dictionary positions of the key fields of `view`, in key order; false
// when the catalog names a field the dictionary lacks.
bool key_positions(Database* db, IndexView* view, std::vector<int16_t>* out) {
  char** keys = db_key_field_names(db, view);
  char** names = db_field_names(db);
  if (keys == nullptr || names == nullptr) return false;
  for (char** k = keys; *k != nullptr; ++k) {
    int16_t at = -1;
    for (int16_t i = 0; names[i] != nullptr; ++i) {
      if (std::strcmp(names[i], *k) == 0) {
        at = i;
        break;
      }
    }
    if (at < 0) return false;
    out->push_back(at);
  }
  return !out->empty();
}

// The record address of every entry of `view`, in index order, stepped
// through one entry at a time; false when the index cannot be read.
bool step_entry_addresses(Database* db, IndexView* view, std::vector<int32_t>* out) {
  const char* const no_values[] = {nullptr};
  int16_t r = db_find(db, view, no_values);
  while (r != -1) {
    const RecordAddress address = db_current_address(db, view);
    if (address == 0) return db_error == DB_OK;
    out->push_back(address);
    r = db_next(db, view);
    if (r == -3) return true;
    if (r != 1) break;
  }
  return false;
}

// The same addresses, read a leaf at a time by the engine; when that walk
// fails (a damaged index), the stepping walk gives the answer.
bool entry_addresses(Database* db, IndexView* view, std::vector<int32_t>* out) {
  const auto append = [](void* context, const RecordAddress* addresses, int32_t count) {
    auto* v = static_cast<std::vector<int32_t>*>(context);
    v->insert(v->end(), addresses, addresses + count);
    return true;
  };
  if (db_index_addresses(db, view, append, out) == 1) return true;
  out->clear();
  return step_entry_addresses(db, view, out);
}

}  // namespace

ScanOutcome scan_rows_in_index_order(Database* db, IndexView* view, const std::string& data_path,
                                     const ScanMake& make, const ScanTakeRow& take, size_t memory,
                                     const char* db_label, std::string* error, bool* moved,
                                     const RecordGate* gate) {
  if (moved != nullptr) *moved = false;
  std::vector<int16_t> key_fields;
  const int16_t field_count = db_field_count(db);
  const char* walk_index = std::getenv("VORNADB_INDEX_WALK");
  if (walk_index != nullptr && *walk_index != '\0') return ScanOutcome::kUseIndex;
  if (data_path.empty() || field_count <= 0 || db_index_number(db, view) <= 0 ||
      !key_positions(db, view, &key_fields)) {
    return ScanOutcome::kUseIndex;
  }
  // Sorted: the folded key, the address, then the caller's row.
  RowSorter sorter({0}, memory);
  int64_t records = 0;
  bool scanned = false;
  bool kept = true;
  std::vector<int32_t> kept_addresses;  // ascending: file order
  // The data file is read on a thread of its own, which touches neither the
  // engine nor the platform layer (plain file reads, the caller's `make`,
  // the sorter), while this one walks the index through the engine.
  // Every record is counted once: by the gate when there is one (it sees
  // them all), else on its way to `make`.
  RecordGate counted;
  if (gate != nullptr) {
    counted.fields = gate->fields;
    counted.pass = [&](char** fields) {
      ++records;
      return gate->pass(fields);
    };
  }
  std::thread reader([&] {
    PackedRow own;
    PackedRow row;
    std::string key;
    std::string why;
    scanned = scan_data_records_at(
        data_path, field_count,
        [&](int64_t address, char** fields) {
          if (gate == nullptr) ++records;
          own.clear();
          if (!make(fields, &own)) return true;
          key.clear();
          // The key stops at the first field the record lacks.
          for (int16_t k : key_fields) {
            const char* t = fields[k];
            if (t == nullptr) break;
            for (; *t != '\0'; ++t) key.push_back(fold(*t));
            key.push_back('\0');
          }
          row.clear();
          row.add_text(key.data(), key.size());
          row.add_number(static_cast<uint64_t>(address));
          row.add_bytes(own.data(), own.size());
          kept_addresses.push_back(static_cast<int32_t>(address));
          kept = address <= 0x7FFFFFFF && sorter.add(row.data(), row.size());
          return kept;
        },
        &why, gate != nullptr ? &counted : nullptr);
    kept = kept && scanned && sorter.finish();
  });
  std::vector<int32_t> entries;
  if (moved != nullptr) *moved = true;
  const bool walked = entry_addresses(db, view, &entries);
  reader.join();
  // A temporary file that cannot be written leaves the work to the index
  // walk, which needs none.
  if (!walked || !scanned || !kept || static_cast<int64_t>(entries.size()) != records) {
    return ScanOutcome::kUseIndex;
  }
  // The kept records in the order the index gives their addresses, which
  // the sorted rows must follow: a key that no longer matches its record's
  // fields shows here.
  // Membership of an address among the kept ones: a filter of 2^16 bits
  // answers most entries at once, a binary search the rest.
  std::vector<uint64_t> filter(1024, 0);
  auto slot = [](int32_t a) { return (static_cast<uint32_t>(a) * 2654435761u) >> 16; };
  for (int32_t a : kept_addresses) filter[slot(a) >> 6] |= uint64_t{1} << (slot(a) & 63);
  auto is_kept = [&](int32_t a) {
    const uint32_t h = slot(a);
    return (filter[h >> 6] >> (h & 63) & 1) != 0 &&
           std::binary_search(kept_addresses.begin(), kept_addresses.end(), a);
  };
  size_t next = 0;
  bool same = true;
  const bool checked = sorter.each([&](const char* packed, size_t size) {
    Cell cells[2];
    unpack_cells(packed, size, cells, 2);
    while (next < entries.size() && !is_kept(entries[next])) ++next;
    same = next < entries.size() && static_cast<uint64_t>(entries[next]) == cells[1].number;
    ++next;
    return same;
  });
  for (; same && next < entries.size(); ++next) {
    same = !is_kept(entries[next]);
  }
  if (!checked || !same) return ScanOutcome::kUseIndex;
  std::vector<int32_t>().swap(entries);
  std::vector<int32_t>().swap(kept_addresses);
  const bool read = sorter.each([&](const char* packed, size_t size) {
    // The key cell (its kind byte, its length, its bytes) and the address
    // cell (its kind byte and 8 bytes).
    uint32_t length = 0;
    std::memcpy(&length, packed + 1, sizeof length);
    const size_t skip = 1 + sizeof length + length + 1 + sizeof(uint64_t);
    return take(packed + skip, size - skip);
  });
  if (!read) {
    *error = std::string("reading back the records of the ") + db_label +
             " database from a temporary file failed";
    return ScanOutcome::kFailed;
  }
  return ScanOutcome::kDone;
}

ScanOutcome scan_in_index_order(Database* db, IndexView* view, const std::string& data_path,
                                const ScanKeep& keep, const ScanTake& take, size_t memory,
                                const char* db_label, std::string* error,
                                const RecordGate* gate) {
  const int16_t field_count = db_field_count(db);
  if (field_count <= 0) return ScanOutcome::kUseIndex;
  std::vector<char*> fields(static_cast<size_t>(field_count) + 1, nullptr);
  std::vector<Cell> cells(static_cast<size_t>(field_count));
  std::vector<std::string> texts(static_cast<size_t>(field_count));
  return scan_rows_in_index_order(
      db, view, data_path,
      [&](char** f, PackedRow* row) {
        if (!keep(f)) return false;
        for (int16_t i = 0; i < field_count; ++i) row->add_text(f[i]);
        return true;
      },
      [&](const char* packed, size_t size) {
        unpack_cells(packed, size, cells.data(), cells.size());
        for (int16_t i = 0; i < field_count; ++i) {
          if (cells[i].kind == Value::kNull) {
            fields[i] = nullptr;
          } else {
            texts[i].assign(cells[i].text, cells[i].size);
            fields[i] = texts[i].data();
          }
        }
        return take(fields.data());
      },
      memory, db_label, error, nullptr, gate);
}
