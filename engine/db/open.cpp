// Opening and closing a database: the data-file header with its field
// dictionary, the index catalog walked into views, the physical-order
// fallback, and the two listing operations.
//
// Catalog entry (index file, first key byte 0):
//   key   0x00, index name, 0x00, then each key field name followed by 0x00
//   value the index number in its low 16 bits (0: physical order)
// The catalog entries sort before every other key, so the walk from the start
// of the index stops at the first key that does not begin with 0.
#include <cstring>

#include "engine/db/db_internal.h"
#include "engine/journal/journal.h"
#include "platform/dosfs.h"
#include "platform/le.h"

namespace {

char** index_names_array = nullptr;
int32_t index_names_capacity = 0;
char** key_names_array = nullptr;
int32_t key_names_capacity = 0;

const char kPhysicalName[] = "Physical Index";

void release_view(IndexView* v) {
  plat_free(v->name);
  plat_free(v->key_fields);
  plat_free(v);
}

// A view with all N dictionary fields as its key fields (physical order).
bool set_all_fields(Database* db, IndexView* v) {
  int32_t n = db->field_count > 0 ? db->field_count : 1;
  v->key_fields = static_cast<int16_t*>(plat_alloc(sizeof(int16_t) * static_cast<size_t>(n)));
  if (v->key_fields == nullptr) return false;
  for (int16_t i = 0; i < db->field_count; ++i) v->key_fields[i] = i;
  v->key_field_count = db->field_count;
  return true;
}

IndexView* new_view(Database* db) {
  IndexView* v = static_cast<IndexView*>(plat_alloc(sizeof(IndexView)));
  if (v == nullptr) return nullptr;
  std::memset(v, 0, sizeof *v);
  v->db = db;
  v->state = -2;
  v->physical_address = 0;
  return v;
}

void link_view(Database* db, IndexView* v) {
  registry_add(db->views, &v->link);
  ++db->view_count;
}

// Closes the index part: the catalog and free-space handles and every view.
// Carries on past failures; true when every close succeeded.
bool close_index_part(Database* db) {
  bool ok = true;
  plat_free(db->index_name);
  db->index_name = nullptr;
  if (db->catalog != nullptr && bt_close(db->catalog) != 1) ok = false;
  db->catalog = nullptr;
  if (db->free_space != nullptr && bt_close(db->free_space) != 1) ok = false;
  db->free_space = nullptr;
  while (db->views != nullptr) {
    IndexView* v = reinterpret_cast<IndexView*>(db->views);
    if (v->tree != nullptr && bt_close(v->tree) != 1) ok = false;
    v->tree = nullptr;
    registry_remove(db->views, &v->link);
    release_view(v);
    --db->view_count;
  }
  return ok;
}

// Releases the data part and the database itself; true unless closing the
// data file failed.
bool release_database(Database* db) {
  bool ok = true;
  plat_free(db->data_name);
  db->data_name = nullptr;
  if (db->fd >= 0 && plat_close(db->fd) != 0) ok = false;
  db->fd = -1;
  plat_free(db->field_names);
  plat_free(db->name_block);
  db_drop_gathered(db);
  db_drop_window(db);
  jnl_detach(db->journal_slot, 0);
  registry_remove(db_databases, &db->link);
  plat_free(db);
  return ok;
}

// Opens the data file and reads its header and name block. DB_OK or the code.
int16_t open_data_part(Database* db, const char* data_name) {
  db->data_name = db_strdup(data_name);
  if (db->data_name == nullptr) return DB_NO_MEMORY;
  db->fd = plat_open_dos(data_name, db->read_only ? 0 : 1);
  if (db->fd < 0) {
    db->fd = -1;
    return DB_CANNOT_OPEN_DATA;
  }
  uint8_t header[4];
  if (plat_seek(db->fd, 0) != 0) return DB_IO_ERROR;
  if (plat_read(db->fd, header, 2) != 2 || plat_read(db->fd, header + 2, 2) != 2) {
    return DB_IO_ERROR;
  }
  int16_t length = le_get_i16(header);
  int16_t count = le_get_i16(header + 2);
  // A negative length or count, or a database without fields, is a damaged
  // header: no record of such a file could be read or written.
  if (length < 0 || count <= 0) return DB_IO_ERROR;
  db->field_names =
      static_cast<char**>(plat_alloc(sizeof(char*) * (static_cast<size_t>(count) + 1)));
  db->name_block = static_cast<char*>(plat_alloc(static_cast<size_t>(length) + 1));
  if (db->field_names == nullptr || db->name_block == nullptr) return DB_NO_MEMORY;
  if (length > 0 && plat_read(db->fd, db->name_block, length) != length) return DB_IO_ERROR;
  db->name_block[length] = '\0';
  db->name_block_length = length;
  // Each name starts right after the previous one's zero byte; a block that
  // runs out before N terminated names is damaged.
  int32_t pos = 0;
  for (int16_t i = 0; i < count; ++i) {
    if (pos >= length) return DB_IO_ERROR;
    const void* end = std::memchr(db->name_block + pos, '\0', static_cast<size_t>(length - pos));
    if (end == nullptr) return DB_IO_ERROR;
    db->field_names[i] = db->name_block + pos;
    pos = static_cast<int32_t>(static_cast<const char*>(end) - db->name_block) + 1;
  }
  db->field_names[count] = nullptr;
  db->field_count = count;
  return DB_OK;
}

// Makes a view from the catalog entry in the key buffer (`length` bytes,
// value `value`). DB_OK or the code; the view is linked in only on success.
int16_t view_from_entry(Database* db, int16_t length, int32_t value) {
  const char* key = reinterpret_cast<const char*>(db_key_buffer);
  // The name runs from byte 1 to its zero byte, which must lie inside the key.
  const void* name_end = std::memchr(key + 1, '\0', static_cast<size_t>(length - 1));
  if (name_end == nullptr) return DB_INDEX_FILE_ERROR;
  int32_t fields_start = static_cast<int32_t>(static_cast<const char*>(name_end) - key) + 1;
  int16_t number = static_cast<int16_t>(value & 0xFFFF);
  // Keys of index k begin with the byte k; numbers beyond 127 would collide
  // with the free-space entries, so such an entry is damage.
  if (number < 0 || number > 127) return DB_INDEX_FILE_ERROR;
  // The key field names must each end with a zero byte inside the key.
  if (fields_start < length && key[length - 1] != '\0') return DB_INDEX_FILE_ERROR;

  IndexView* v = new_view(db);
  if (v == nullptr) return DB_NO_MEMORY;
  v->name = db_strdup(key + 1);
  if (v->name == nullptr) {
    release_view(v);
    return DB_NO_MEMORY;
  }
  v->number = number;
  if (number == 0) {
    if (!set_all_fields(db, v)) {
      release_view(v);
      return DB_NO_MEMORY;
    }
  } else {
    int32_t count = 0;
    for (int32_t i = fields_start; i < length; ++i) {
      if (key[i] == '\0') ++count;
    }
    v->key_fields = static_cast<int16_t*>(
        plat_alloc(sizeof(int16_t) * static_cast<size_t>(count > 0 ? count : 1)));
    if (v->key_fields == nullptr) {
      release_view(v);
      return DB_NO_MEMORY;
    }
    int32_t pos = fields_start;
    for (int32_t i = 0; i < count; ++i) {
      int32_t n = static_cast<int32_t>(std::strlen(key + pos));
      int16_t f = db_field_position(db, key + pos, n);
      if (f < 0) {
        release_view(v);
        return DB_INDEX_FILE_ERROR;
      }
      v->key_fields[i] = f;
      pos += n + 1;
    }
    v->key_field_count = static_cast<int16_t>(count);
    v->tree = db_open_tree(db);
    if (v->tree == nullptr) {
      release_view(v);
      return DB_INDEX_LAYER_ERROR;
    }
  }
  link_view(db, v);
  return DB_OK;
}

// Opens the index file and loads its catalog into views. DB_OK or the code.
int16_t open_index_part(Database* db, const char* index_name) {
  db->index_name = db_strdup(index_name);
  if (db->index_name == nullptr) return DB_NO_MEMORY;
  db->catalog = db_open_tree(db);
  if (db->catalog == nullptr) return DB_INDEX_FILE_ERROR;
  db->free_space = db_open_tree(db);
  if (db->free_space == nullptr) return DB_INDEX_FILE_ERROR;
  for (;;) {
    int32_t value = 0;
    int16_t r = bt_next(db->catalog, &value);
    if (r == -3) return DB_OK;
    if (r != 1) return DB_INDEX_LAYER_ERROR;
    int16_t length = 0;
    if (bt_key_length(db->catalog, &length) != 1) return DB_INDEX_LAYER_ERROR;
    if (length <= 0 || length > db_key_size) return DB_INDEX_FILE_ERROR;
    if (bt_read_key(db->catalog, db_key_buffer, db_key_size) != 1) return DB_INDEX_LAYER_ERROR;
    db_key_length = length;
    if (db_key_buffer[0] != 0) return DB_OK;
    int16_t code = view_from_entry(db, length, value);
    if (code != DB_OK) return code;
  }
}

}  // namespace

Database* db_open(char* path) {
  db_error = DB_OK;
  if (bt_page_size() == 0 && db_setup(5, 512) != 1) return nullptr;
  db_error = DB_OK;
  if (path != nullptr) {
    for (char* p = path; *p != '\0'; ++p) {
      if (*p == '/') *p = '\\';
    }
  }

  char data_name[DB_NAME_SIZE];
  char index_name[DB_NAME_SIZE];
  bool named = db_canonical_names(path, data_name, index_name) == 1;
  // One database under two names (a mapped drive and C:, say) is still one:
  // open databases are matched by the host's identity of their data file, and
  // by the canonical name only when the host cannot tell the identity.
  PlatFileId identity{0, 0, 0};
  if (named) {
    plat_file_id_dos(data_name, &identity);
    for (RegistryNode* n = db_databases; n != nullptr; n = n->next) {
      const Database* other = reinterpret_cast<Database*>(n);
      const bool same = identity.known == 1 ? plat_same_file(other->data_identity, identity)
                                            : std::strcmp(other->data_name, data_name) == 0;
      if (same) {
        db_error = DB_ALREADY_OPEN;
        return nullptr;
      }
    }
  }
  if (!db_ensure_key_buffer()) return nullptr;

  Database* db = static_cast<Database*>(plat_alloc(sizeof(Database)));
  if (db == nullptr) {
    db_error = DB_NO_MEMORY;
    return nullptr;
  }
  std::memset(db, 0, sizeof *db);
  db->fd = -1;
  db->data_identity = identity;
  db->journal_slot = -1;
  db->read_only = db_opening_shared();
  registry_add(db_databases, &db->link);
  if (!named) {
    release_database(db);
    db_error = DB_BAD_PATH;
    return nullptr;
  }

  int16_t code = db_attach_journal(db, data_name, index_name);
  if (code == DB_OK) code = open_data_part(db, data_name);
  if (code != DB_OK) {
    release_database(db);
    db_error = code;
    return nullptr;
  }

  code = open_index_part(db, index_name);
  if (code != DB_OK) {
    if (!close_index_part(db)) code = DB_INDEX_LAYER_ERROR;
    IndexView* v = new_view(db);
    if (v != nullptr) {
      v->name = db_strdup(kPhysicalName);
      if (v->name == nullptr || !set_all_fields(db, v)) {
        release_view(v);
        v = nullptr;
      }
    }
    if (v == nullptr) {
      release_database(db);
      db_error = DB_NO_MEMORY;
      return nullptr;
    }
    link_view(db, v);
  }
  db_register_journal(db);
  if (!db->read_only) db_use_writer_budget();
  db_error = code;
  return db;
}

int16_t db_close(Database* db) {
  if (!db_prologue(db)) return -1;
  int16_t result = 1;
  int16_t code = DB_OK;
  // The gathered records first: a close that cannot write them fails, and
  // the run is undone.
  if (db_write_gathered(db) != 1) {
    result = -1;
    code = DB_IO_ERROR;
  }
  for (RegistryNode* n = db->views; n != nullptr; n = n->next) {
    IndexView* v = reinterpret_cast<IndexView*>(n);
    if (v->number != 0 && v->tree != nullptr && bt_flush(v->tree) != 1) {
      result = -1;
      code = DB_INDEX_LAYER_ERROR;
    }
  }
  if (!close_index_part(db)) {
    result = -1;
    code = DB_INDEX_LAYER_ERROR;
  }
  const int16_t slot = db->journal_slot;
  if (!release_database(db)) {
    result = -1;
    code = DB_IO_ERROR;
  }
  db_leave_run(slot, &result, &code);
  db_error = code;
  return result;
}

namespace {

// Makes `array` hold at least `needed` pointers (growth rule of the listing
// operations). False when out of memory.
bool reserve(char*** array, int32_t* capacity, int32_t needed) {
  if (*capacity >= needed && *array != nullptr) return true;
  plat_free(*array);
  *array = static_cast<char**>(plat_alloc(sizeof(char*) * static_cast<size_t>(needed)));
  *capacity = *array != nullptr ? needed : 0;
  return *array != nullptr;
}

// Frees a listing array; the next listing allocates afresh.
void release_listing(char*** array, int32_t* capacity) {
  plat_free(*array);
  *array = nullptr;
  *capacity = 0;
}

}  // namespace

char** db_index_names(Database* db) {
  if (db == nullptr) {
    db_error = DB_OK;
    release_listing(&index_names_array, &index_names_capacity);
    return nullptr;
  }
  if (!db_prologue(db)) return nullptr;
  if (!reserve(&index_names_array, &index_names_capacity, db->view_count + 1)) {
    db_error = DB_NO_MEMORY;
    return nullptr;
  }
  int32_t i = 0;
  for (RegistryNode* n = db->views; n != nullptr && i < db->view_count; n = n->next) {
    index_names_array[i++] = reinterpret_cast<IndexView*>(n)->name;
  }
  index_names_array[i] = nullptr;
  return index_names_array;
}

char** db_key_field_names(Database* db, IndexView* view) {
  if (db == nullptr) {
    db_error = DB_OK;
    release_listing(&key_names_array, &key_names_capacity);
    return nullptr;
  }
  if (!db_prologue(db, view)) return nullptr;
  if (!reserve(&key_names_array, &key_names_capacity, view->key_field_count + 1)) {
    db_error = DB_NO_MEMORY;
    return nullptr;
  }
  for (int16_t i = 0; i < view->key_field_count; ++i) {
    key_names_array[i] = db->field_names[view->key_fields[i]];
  }
  key_names_array[view->key_field_count] = nullptr;
  return key_names_array;
}
