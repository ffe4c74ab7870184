// Reads of a data file, with a read-ahead window for reads in file order
// (see db_read_data).
//
// Export and the physical walk read the records of a freshly converted
// catalog nearly in file order; reading each one with its own system call
// costs one or two calls per record. Reading whole stretches serves all the
// records of a stretch from memory, while a read far from the last record
// (a look-up by key) reads only its own bytes, as before.
#include <cstring>

#include "engine/db/db_internal.h"
#include "platform/dosfs.h"

namespace {

int16_t read_direct(Database* db, int32_t address, void* out, int32_t n) {
  if (plat_seek(db->fd, address) != address || (n > 0 && plat_read(db->fd, out, n) != n)) {
    db_error = DB_IO_ERROR;
    return -1;
  }
  return 1;
}

}  // namespace

int16_t db_read_data(Database* db, int32_t address, void* out, int32_t n, bool record_start) {
  if (db_write_gathered(db) != 1) return -1;
  if (n <= 0) return read_direct(db, address, out, n);
  if (db->window_length > 0 && address >= db->window_at &&
      static_cast<int64_t>(address) + n <= static_cast<int64_t>(db->window_at) + db->window_length) {
    std::memcpy(out, db->window + (address - db->window_at), static_cast<size_t>(n));
    return 1;
  }
  const bool in_order = record_start && address == db->next_record && n <= DB_WINDOW_BYTES;
  if (!in_order) return read_direct(db, address, out, n);
  if (db->window == nullptr) {
    db->window = static_cast<uint8_t*>(plat_alloc(DB_WINDOW_BYTES));
    if (db->window == nullptr) return read_direct(db, address, out, n);
  }
  const int32_t end = plat_seek_end(db->fd);
  if (end < 0) {
    db_error = DB_IO_ERROR;
    return -1;
  }
  int32_t length = end - address;
  if (length > DB_WINDOW_BYTES) length = DB_WINDOW_BYTES;
  db->window_length = 0;
  if (length < n) return read_direct(db, address, out, n);
  if (read_direct(db, address, db->window, length) != 1) return -1;
  db->window_at = address;
  db->window_length = length;
  std::memcpy(out, db->window, static_cast<size_t>(n));
  return 1;
}

void db_drop_window(Database* db) {
  plat_free(db->window);
  db->window = nullptr;
  db->window_length = 0;
}
