// Operations for tools and tests: stepping through an index or the data file,
// the field dictionary, the current address and index number of a view, and
// removing a record together with its keys.
#include <cstring>

#include "engine/db/db_internal.h"
#include "platform/dosfs.h"
#include "platform/le.h"

namespace {

// Next record of a physical view in file order, skipping free blocks.
int16_t next_physical(Database* db, IndexView* view) {
  if (view->state == -3) return -3;
  if (db_write_gathered(db) != 1) return -1;
  int32_t end = plat_seek_end(db->fd);
  if (end < 0) {
    db_error = DB_IO_ERROR;
    return -1;
  }
  int64_t pos = 4 + static_cast<int64_t>(db->name_block_length);
  if (view->state == 1 && view->physical_address != 0) {
    int16_t n = 0;
    if (db_record_header(db, view->physical_address, &n) != 1) return -1;
    pos = static_cast<int64_t>(view->physical_address) + 2 + n;
  }
  // Each step moves forward by at least 2 bytes, so the walk ends.
  while (pos < end) {
    uint8_t bytes[2];
    int32_t at = static_cast<int32_t>(pos);
    if (db_read_data(db, at, bytes, 2, true) != 1) return -1;
    int16_t word = le_get_i16(bytes);
    int64_t size = word < 0 ? -static_cast<int64_t>(word) : word;
    if (word == 0 || pos + 2 + size > end) {
      db_error = DB_IO_ERROR;
      return -1;
    }
    if (word > 0) {
      view->state = 1;
      view->physical_address = at;
      return 1;
    }
    pos += 2 + size;
  }
  view->state = -3;
  view->physical_address = 0;
  return -3;
}

// Sets the keyed view's state from the entry its cursor reached.
// `address` is the value of the entry the cursor reached (r 1, 2 or 3).
int16_t settle_keyed(IndexView* view, int16_t r, int32_t address) {
  if (r == -1) {
    db_error = DB_INDEX_LAYER_ERROR;
    return -1;
  }
  if (r == 1 || r == 2 || r == 3) {
    int16_t b = db_belongs(view);
    if (b < 0) return -1;
    view->state = b == 1 ? 1 : -3;
    if (b == 1) db_remember_cursor(view, address);
    return view->state;
  }
  view->state = -3;
  return -3;
}

}  // namespace

int16_t db_next(Database* db, IndexView* view) {
  if (!db_prologue(db, view)) return -1;
  if (view->number == 0) return next_physical(db, view);
  if (view->state == -3) return -3;
  int32_t address = 0;
  if (view->state == -2) {
    // The one-byte key of the index number sorts before its every key.
    uint8_t first[1] = {static_cast<uint8_t>(view->number)};
    const int16_t r = bt_find(view->tree, first, 1, &address);
    return settle_keyed(view, r, address);
  }
  const int16_t r = bt_next(view->tree, &address);
  return settle_keyed(view, r, address);
}

int16_t db_field_count(Database* db) {
  if (!db_prologue(db)) return -1;
  return db->field_count;
}

char** db_field_names(Database* db) {
  if (!db_prologue(db)) return nullptr;
  return db->field_names;
}

RecordAddress db_current_address(Database* db, IndexView* view) {
  if (!db_prologue(db, view)) return 0;
  if (view->state != 1) return 0;
  if (view->number == 0) return view->physical_address;
  int32_t address = 0;
  int16_t r = bt_current_address(view->tree, &address);
  if (r == -1) db_error = DB_INDEX_LAYER_ERROR;
  if (r != 1) return 0;
  // An entry of another index or of the free space (where a deletion may
  // have moved the cursor) is no record of this view.
  const int16_t b = db_belongs(view);
  if (b == 1) return address;
  if (b == 0) view->state = -3;
  return 0;
}

int16_t db_index_number(Database* db, IndexView* view) {
  if (!db_prologue(db, view)) return -1;
  return view->number;
}

int16_t db_delete_record(Database* db, RecordAddress address) {
  if (!db_prologue(db)) return -1;
  // Checked before any index entry is removed, so that a record that cannot
  // be freed is left whole.
  int16_t n = 0;
  if (db_freeable_record(db, address, &n) != 1) return -1;
  char* buffer = static_cast<char*>(plat_alloc(static_cast<size_t>(n) + 1));
  char** fields = static_cast<char**>(
      plat_alloc(sizeof(char*) * (static_cast<size_t>(db->field_count) + 1)));
  if (buffer == nullptr || fields == nullptr) {
    plat_free(buffer);
    plat_free(fields);
    db_error = DB_NO_MEMORY;
    return -1;
  }
  int16_t result = 1;
  int16_t code = DB_OK;
  if (db_load_record(db, address, n, buffer, fields) != 1) {
    result = -1;
    code = db_error;
  } else {
    for (RegistryNode* node = db->views; node != nullptr; node = node->next) {
      IndexView* v = reinterpret_cast<IndexView*>(node);
      if (v->number == 0) continue;
      if (!db_key_from_record(v, fields)) {
        result = -1;
        code = db_error;
        continue;
      }
      if (bt_delete(v->tree, db_key_buffer, db_key_length, address) != 1) {
        result = -1;
        code = DB_INDEX_LAYER_ERROR;
      }
    }
    // A physical view standing on this record no longer has one.
    for (RegistryNode* node = db->views; node != nullptr; node = node->next) {
      IndexView* v = reinterpret_cast<IndexView*>(node);
      if (v->number == 0 && v->state == 1 && v->physical_address == address) {
        v->state = -2;
        v->physical_address = 0;
      }
    }
    if (db_release_record(db, address, n) != 1) {
      result = -1;
      code = db_error;
    }
  }
  plat_free(buffer);
  plat_free(fields);
  db_error = code;
  return result;
}
