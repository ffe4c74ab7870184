// Creating a new database: the data file with its header and name block, and
// an index file whose catalog holds one entry per named index.
//
// Every definition is checked before any file is made, so a refused
// definition leaves nothing behind.
#include <cstring>

#include "engine/db/db_internal.h"
#include "platform/dosfs.h"
#include "platform/durable.h"
#include "platform/le.h"

namespace {

// Makes the file `name` (a DOS name) and its entry in its directory durable:
// 1, or -1.
int16_t sync_new_file(const char* name) {
  char host[PLAT_MAX_HOST_PATH];
  if (plat_dos_to_host(name, host, sizeof host) != 1) return -1;
  const int16_t fd = plat_open_rw_host(host);
  if (fd < 0) return -1;
  const bool synced = plat_sync(fd) == 1;
  if (plat_close(fd) != 0 || !synced) return -1;
  return plat_sync_parent(host) == 1 ? 1 : -1;
}

int32_t count_names(const char* const* names) {
  int32_t n = 0;
  while (names[n] != nullptr) ++n;
  return n;
}

// The default comparator folds the bytes a-z, so index numbers 97 to 122
// compare like 65 to 90: two indexes whose numbers fold together would share
// one run of keys.
int16_t fold_number(int16_t n) { return (n >= 'a' && n <= 'z') ? static_cast<int16_t>(n - 32) : n; }

bool has_field(const char* const* fields, int32_t count, const char* name) {
  for (int32_t i = 0; i < count; ++i) {
    if (db_name_equal(fields[i], name)) return true;
  }
  return false;
}

// Catalog key of an index: 0, name, 0, each key field name and 0. Its
// length, or -1 when it exceeds `size`.
int32_t catalog_key(const DbIndexDefinition& d, uint8_t* out, int32_t size) {
  int32_t len = 0;
  auto put = [&](const char* text) {
    int32_t n = static_cast<int32_t>(std::strlen(text)) + 1;
    if (len < 0 || len + n > size) {
      len = -1;
      return;
    }
    std::memcpy(out + len, text, static_cast<size_t>(n));
    len += n;
  };
  put("");
  put(d.name);
  if (d.key_fields != nullptr) {
    for (int32_t i = 0; d.key_fields[i] != nullptr; ++i) put(d.key_fields[i]);
  }
  return len;
}

// True when the field list and index definitions describe a database the
// engine can open and maintain.
bool definitions_valid(const char* const* fields, const DbIndexDefinition* indexes,
                       int16_t index_count, int32_t longest_key) {
  if (fields == nullptr || index_count < 0 || (index_count > 0 && indexes == nullptr)) {
    return false;
  }
  int32_t field_count = count_names(fields);
  if (field_count < 1 || field_count > INT16_MAX) return false;
  int32_t block = 0;
  for (int32_t i = 0; i < field_count; ++i) {
    if (fields[i][0] == '\0' || has_field(fields, i, fields[i])) return false;
    block += static_cast<int32_t>(std::strlen(fields[i])) + 1;
    if (block > INT16_MAX) return false;
  }
  uint8_t* scratch = static_cast<uint8_t*>(plat_alloc(static_cast<size_t>(longest_key) + 1));
  if (scratch == nullptr) return false;
  bool ok = true;
  for (int16_t i = 0; ok && i < index_count; ++i) {
    const DbIndexDefinition& d = indexes[i];
    if (d.name == nullptr || d.name[0] == '\0' || d.number < 0 || d.number > 127) ok = false;
    for (int16_t j = 0; ok && j < i; ++j) {
      if (fold_number(indexes[j].number) == fold_number(d.number) ||
          db_name_equal(indexes[j].name, d.name)) {
        ok = false;
      }
    }
    int32_t keys = (ok && d.key_fields != nullptr) ? count_names(d.key_fields) : 0;
    if (ok && d.number != 0 && keys == 0) ok = false;
    for (int32_t k = 0; ok && k < keys; ++k) {
      if (!has_field(fields, field_count, d.key_fields[k])) ok = false;
    }
    if (ok && catalog_key(d, scratch, longest_key) < 0) ok = false;
  }
  plat_free(scratch);
  return ok;
}

// Writes the header and name block of a new data file in one write.
int16_t write_data_file(const char* name, const char* const* fields) {
  int32_t count = count_names(fields);
  int32_t block = 0;
  for (int32_t i = 0; i < count; ++i) block += static_cast<int32_t>(std::strlen(fields[i])) + 1;
  uint8_t* header = static_cast<uint8_t*>(plat_alloc(static_cast<size_t>(block) + 4));
  if (header == nullptr) {
    db_error = DB_NO_MEMORY;
    return -1;
  }
  le_put_i16(header, static_cast<int16_t>(block));
  le_put_i16(header + 2, static_cast<int16_t>(count));
  int32_t pos = 4;
  for (int32_t i = 0; i < count; ++i) {
    size_t n = std::strlen(fields[i]) + 1;
    std::memcpy(header + pos, fields[i], n);
    pos += static_cast<int32_t>(n);
  }
  int16_t fd = plat_create_dos(name);
  bool ok = fd >= 0 && plat_write(fd, header, pos) == pos && plat_sync(fd) == 1;
  if (fd >= 0 && plat_close(fd) != 0) ok = false;
  plat_free(header);
  if (ok) {
    char host[PLAT_MAX_HOST_PATH];
    ok = plat_dos_to_host(name, host, sizeof host) == 1 && plat_sync_parent(host) == 1;
  }
  if (!ok) {
    db_error = DB_IO_ERROR;
    return -1;
  }
  return 1;
}

}  // namespace

int16_t db_create(const char* path, const char* const* field_names,
                  const DbIndexDefinition* indexes, int16_t index_count, int16_t page_size) {
  db_error = DB_OK;
  if (bt_page_size() == 0 && db_setup(5, 512) != 1) return -1;
  db_error = DB_OK;
  char data_name[DB_NAME_SIZE];
  char index_name[DB_NAME_SIZE];
  if (db_canonical_names(path, data_name, index_name) != 1) {
    db_error = DB_BAD_PATH;
    return -1;
  }
  int16_t layer_page = bt_page_size();
  if (page_size == 0) page_size = layer_page;
  // A catalog entry must fit the index layer's longest key for this file.
  int32_t longest_key = (page_size < layer_page ? page_size : layer_page) - 28;
  if (page_size < 26 || page_size > layer_page || longest_key < 1 ||
      !definitions_valid(field_names, indexes, index_count, longest_key)) {
    db_error = DB_CREATE_ERROR;
    return -1;
  }
  if (plat_exists_dos(data_name) || plat_exists_dos(index_name)) {
    db_error = DB_CREATE_ERROR;
    return -1;
  }
  if (write_data_file(data_name, field_names) != 1) return -1;
  if (bt_create_file(index_name, page_size) != 1) {
    db_error = DB_INDEX_LAYER_ERROR;
    return -1;
  }
  BTreeHandle* h = bt_open(index_name, db_key_order);
  if (h == nullptr) {
    db_error = DB_INDEX_LAYER_ERROR;
    return -1;
  }
  uint8_t* key = static_cast<uint8_t*>(plat_alloc(static_cast<size_t>(longest_key) + 1));
  int16_t result = 1;
  if (key == nullptr) {
    db_error = DB_NO_MEMORY;
    result = -1;
  }
  for (int16_t i = 0; result == 1 && i < index_count; ++i) {
    int32_t len = catalog_key(indexes[i], key, longest_key);
    if (bt_insert(h, key, static_cast<int16_t>(len), indexes[i].number, 0) != 1) {
      db_error = DB_INDEX_LAYER_ERROR;
      result = -1;
    }
  }
  plat_free(key);
  if (bt_close(h) != 1 && result == 1) {
    db_error = DB_INDEX_LAYER_ERROR;
    result = -1;
  }
  // The catalog entries reached the index file at its close; with them
  // synced the new database survives a power cut as made.
  if (result == 1 && sync_new_file(index_name) != 1) {
    db_error = DB_IO_ERROR;
    result = -1;
  }
  return result;
}
