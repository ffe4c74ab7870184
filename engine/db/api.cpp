// Engine set-up and shutdown, the validation prologue, db_index and the
// engine-wide state: the database registry, the key buffer and the helpers
// shared by the other files of the database level.
#include <cstdlib>
#include <cstring>

#include "engine/db/db_internal.h"
#include "engine/journal/journal.h"
#include "platform/dosfs.h"

int16_t db_error = DB_OK;

HandleRegistry db_databases = nullptr;
uint8_t* db_key_buffer = nullptr;
int16_t db_key_size = 0;
int16_t db_key_length = 0;

// The listing arrays of db_index_names and db_key_field_names live in open.cpp;
// db_close_all releases them through these calls with a null handle.

namespace {

bool exit_hook_registered = false;

void close_all_at_exit() { db_close_all(); }

char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool db_prologue(Database* db) {
  db_error = DB_OK;
  if (db == nullptr || !registry_contains(db_databases, db)) {
    db_error = DB_BAD_DATABASE;
    return false;
  }
  return true;
}

bool db_prologue(Database* db, IndexView* view) {
  if (!db_prologue(db)) return false;
  if (view == nullptr || !registry_contains(db->views, view)) {
    db_error = DB_BAD_INDEX;
    return false;
  }
  return true;
}

bool db_name_equal(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  while (*a != '\0' && fold(*a) == fold(*b)) {
    ++a;
    ++b;
  }
  return fold(*a) == fold(*b);
}

char* db_strdup(const char* s) {
  size_t n = std::strlen(s) + 1;
  char* copy = static_cast<char*>(plat_alloc(n));
  if (copy != nullptr) std::memcpy(copy, s, n);
  return copy;
}

int16_t db_field_position(const Database* db, const char* name, int32_t length) {
  for (int16_t i = 0; i < db->field_count; ++i) {
    const char* f = db->field_names[i];
    int32_t j = 0;
    while (j < length && f[j] != '\0' && fold(f[j]) == fold(name[j])) ++j;
    if (j == length && f[j] == '\0') return i;
  }
  return -1;
}

int16_t db_byte_compare(const uint8_t* a, int16_t la, const uint8_t* b, int16_t lb) {
  if (la <= 0) return lb <= 0 ? 0 : -1;
  if (lb <= 0) return 1;
  int16_t n = la < lb ? la : lb;
  for (int16_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  if (la == lb) return 0;
  return la < lb ? -1 : 1;
}

int16_t db_key_order(const uint8_t* a, int16_t la, const uint8_t* b, int16_t lb) {
  const bool free_a = la > 0 && a[0] >= DB_FREE_BY_ADDRESS;
  const bool free_b = lb > 0 && b[0] >= DB_FREE_BY_ADDRESS;
  if (free_a && free_b) return db_byte_compare(a, la, b, lb);
  return bt_default_compare(a, la, b, lb);
}

bool db_ensure_key_buffer() {
  if (db_key_buffer != nullptr) return true;
  int16_t size = bt_page_size();
  if (size <= 0) size = 512;
  db_key_buffer = static_cast<uint8_t*>(plat_alloc(static_cast<size_t>(size)));
  if (db_key_buffer == nullptr) {
    db_error = DB_NO_MEMORY;
    return false;
  }
  db_key_size = size;
  db_key_length = 0;
  return true;
}

int16_t db_setup(int16_t buffer_count, int16_t page_size) {
  if (bt_page_size() != 0) {
    db_error = DB_ALREADY_SET_UP;
    return -1;
  }
  // The exit hook stays registered for the life of the process; running
  // db_close_all on an engine with nothing open does nothing.
  if (!exit_hook_registered) {
    exit_hook_registered = true;
    std::atexit(close_all_at_exit);
  }
  if (bt_setup(buffer_count, page_size) != 1) {
    db_error = DB_INDEX_LAYER_ERROR;
    return -1;
  }
  // The index files' order is the default order with the free-space keys as
  // its raw range: the layer computes it inline instead of calling it.
  bt_register_raw_range_order(db_key_order, DB_FREE_BY_ADDRESS);
  // The pool grows to the host's budget as pages are needed; the first
  // database opened for writing raises it (db_use_writer_budget).
  bt_set_budget_from_environment();
  db_error = DB_OK;
  return 1;
}

void db_use_writer_budget() {
  bt_set_writer_budget_from_environment();
}

int16_t db_close_all() {
  db_error = DB_OK;
  int16_t remembered = DB_OK;
  db_index_names(nullptr);
  db_key_field_names(nullptr, nullptr);
  while (db_databases != nullptr) {
    // db_close unregisters the database even when one of its steps fails.
    if (db_close(reinterpret_cast<Database*>(db_databases)) != 1 && remembered == DB_OK) {
      remembered = db_error;
    }
  }
  if (bt_page_size() != 0 && bt_shutdown() != 1) remembered = DB_INDEX_LAYER_ERROR;
  // Databases whose open failed may still hold their place in the run.
  if (jnl_end_run() != JNL_RUN_KEPT && remembered == DB_OK) remembered = DB_IO_ERROR;
  plat_free(db_key_buffer);
  db_key_buffer = nullptr;
  db_key_size = 0;
  db_key_length = 0;
  db_error = remembered;
  return remembered == DB_OK ? 1 : -1;
}

IndexView* db_index(Database* db, const char* name) {
  if (!db_prologue(db)) return nullptr;
  for (RegistryNode* n = db->views; n != nullptr; n = n->next) {
    IndexView* v = reinterpret_cast<IndexView*>(n);
    if (db_name_equal(v->name, name)) return v;
  }
  db_error = db->index_name != nullptr ? DB_NO_SUCH_INDEX : DB_INDEX_FILE_ERROR;
  return nullptr;
}
