// Records appended to a data file, gathered in memory and written in large
// writes (see Database::gathered).
//
// A conversion appends nearly every record it stores; writing each one on
// its own costs a system call per record. The bytes past the data file's
// original length need no journal copy (rolling back cuts the file to that
// length), so holding them back changes nothing the journal keeps: each
// record still passes jnl_before_write when it is stored, in the order of
// every other write, and the gathered stretch passes it once more right
// before it is written, so that a run being undone writes none of it.
#include <cstring>

#include "engine/db/db_internal.h"
#include "engine/journal/journal.h"
#include "platform/dosfs.h"

namespace {

// Orders the databases by the age of their gathered bytes.
uint64_t next_order = 0;

}  // namespace

int32_t db_data_end(Database* db) {
  if (db->gathered_length > 0) return db->gathered_at + db->gathered_length;
  const int32_t end = plat_seek_end(db->fd);
  if (end < 0) db_error = DB_IO_ERROR;
  return end;
}

int16_t db_write_gathered(Database* db) {
  if (db->gathered_lost) {
    db_error = DB_IO_ERROR;
    return -1;
  }
  if (db->gathered_length == 0) return 1;
  const int32_t at = db->gathered_at;
  const int32_t n = db->gathered_length;
  db->gathered_length = 0;
  if (jnl_before_write(db->fd, at, n, db->gathered) != 1 ||
      plat_write_at(db->fd, at, db->gathered, n) != n) {
    // Records the caller was told are stored are gone: the database takes
    // no more, so that nothing is built on them.
    db->gathered_lost = true;
    db_error = DB_IO_ERROR;
    return -1;
  }
  return 1;
}

int16_t db_append_bytes(Database* db, RecordAddress address, const uint8_t* bytes, int32_t size) {
  if (db->gathered_lost) {
    db_error = DB_IO_ERROR;
    return -1;
  }
  const bool follows = db->gathered_length > 0 && address == db->gathered_at + db->gathered_length;
  if (db->gathered_length > 0 && (!follows || db->gathered_length + size > DB_GATHER_BYTES)) {
    if (db_write_gathered(db) != 1) return -1;
  }
  if (db->gathered == nullptr && size <= DB_GATHER_BYTES) {
    // Without the buffer every record is written at once, as it is stored.
    db->gathered = static_cast<uint8_t*>(plat_alloc(DB_GATHER_BYTES));
  }
  if (db->gathered == nullptr || size > DB_GATHER_BYTES) {
    if (plat_write_at(db->fd, address, bytes, size) != size) {
      db_error = DB_IO_ERROR;
      return -1;
    }
    return 1;
  }
  if (db->gathered_length == 0) {
    db->gathered_at = address;
    db->gathered_order = ++next_order;
  }
  std::memcpy(db->gathered + db->gathered_length, bytes, static_cast<size_t>(size));
  db->gathered_length += size;
  return 1;
}

void db_drop_gathered(Database* db) {
  plat_free(db->gathered);
  db->gathered = nullptr;
  db->gathered_length = 0;
}

int16_t db_flush_records(Database** failed) {
  if (failed != nullptr) *failed = nullptr;
  db_error = DB_OK;
  for (;;) {
    Database* oldest = nullptr;
    for (RegistryNode* n = db_databases; n != nullptr; n = n->next) {
      Database* db = reinterpret_cast<Database*>(n);
      if (db->gathered_length > 0 &&
          (oldest == nullptr || db->gathered_order < oldest->gathered_order)) {
        oldest = db;
      }
    }
    if (oldest == nullptr) return 1;
    if (db_write_gathered(oldest) != 1) {
      if (failed != nullptr) *failed = oldest;
      return -1;
    }
  }
}
