// Index keys, find, last and insert.
//
// Key of index k (1..127):  k, then per key field in key order the field's
// text and a zero byte. Every key starts with its index number, so the keys
// of one index form one contiguous run of the shared tree, after the catalog
// (first byte 0) and before the free-space entries (0xFE, 0xFF). A key is
// built in the key buffer, one index page long; a key that does not fit is
// refused with DB_KEY_TOO_LONG.
#include <cstring>

#include "engine/db/db_internal.h"

namespace {

// Appends the texts given by `text(i)` for the view's key fields, stopping at
// the first null. Length, or -1 when the key does not fit `size`.
template <typename TextOf>
int32_t build_key(const IndexView* view, uint8_t* out, int32_t size, TextOf text) {
  if (size < 1) return -1;
  out[0] = static_cast<uint8_t>(view->number);
  int32_t len = 1;
  for (int16_t i = 0; i < view->key_field_count; ++i) {
    const char* t = text(i);
    if (t == nullptr) break;
    int32_t n = static_cast<int32_t>(std::strlen(t)) + 1;
    if (len + n > size) return -1;
    std::memcpy(out + len, t, static_cast<size_t>(n));
    len += n;
  }
  return len;
}

bool finish_key(int32_t len) {
  if (len < 0) {
    db_error = DB_KEY_TOO_LONG;
    return false;
  }
  db_key_length = static_cast<int16_t>(len);
  return true;
}

}  // namespace

bool db_key_from_values(const IndexView* view, KeyValues values) {
  int32_t len = build_key(view, db_key_buffer, db_key_size, [&](int16_t i) -> const char* {
    return values != nullptr ? values[i] : nullptr;
  });
  return finish_key(len);
}

int32_t db_build_record_key(const IndexView* view, char* const* fields, uint8_t* out,
                            int32_t size) {
  return build_key(view, out, size, [&](int16_t i) -> const char* {
    return fields[view->key_fields[i]];
  });
}

bool db_key_from_record(const IndexView* view, char* const* fields) {
  return finish_key(db_build_record_key(view, fields, db_key_buffer, db_key_size));
}

int16_t db_belongs(IndexView* view) {
  uint8_t first[2] = {0, 0};
  int16_t r = bt_read_key(view->tree, first, 1);
  if (r == 1) return (first[0] == static_cast<uint8_t>(view->number)) ? 1 : 0;
  db_error = (r == -2 || r == -3) ? DB_NO_CURRENT_RECORD : DB_INDEX_LAYER_ERROR;
  return -1;
}

int16_t db_find(Database* db, IndexView* view, KeyValues values) {
  if (!db_prologue(db, view)) return -1;
  if (view->number == 0) {
    db_error = DB_NOT_KEYED;
    return -1;
  }
  if (!db_key_from_values(view, values)) return -1;
  int32_t address = 0;
  int16_t r = bt_find(view->tree, db_key_buffer, db_key_length, &address);
  switch (r) {
    case 2:
      view->state = 1;
      db_remember_cursor(view, address);
      return 2;
    case 3:
      // A failed belongs-to test leaves its code in db_error.
      view->state = db_belongs(view) == 1 ? 1 : -3;
      if (view->state == 1) db_remember_cursor(view, address);
      return 3;
    case -2:
    case -3:
      view->state = r;
      return 3;
    default:
      db_error = DB_INDEX_LAYER_ERROR;
      return -1;
  }
}

int16_t db_last(Database* db, IndexView* view) {
  if (!db_prologue(db, view)) return -1;
  if (view->number == 0) {
    db_error = DB_NOT_KEYED;
    return -1;
  }
  // A one-byte key that sorts right after every key of this index. The view
  // handles fold a-z in every key byte, the index number included, so keys
  // of index k sort as if they began with fold(k): the byte searched for is
  // fold(k) + 1, and since no byte sorts as 97 to 122, the one after 96 is
  // 123. Plain k + 1 would land before the index (k = 96) or behind the
  // indexes 91 to 96 (k = 122).
  int32_t folded = view->number;
  if (folded >= 'a' && folded <= 'z') folded -= 'a' - 'A';
  int32_t after = folded + 1;
  if (after >= 'a' && after <= 'z') after = 'z' + 1;
  uint8_t next_index[1] = {static_cast<uint8_t>(after)};
  int32_t address = 0;
  if (bt_find(view->tree, next_index, 1, &address) == -1) {
    db_error = DB_INDEX_LAYER_ERROR;
    return -1;
  }
  int16_t r = bt_previous(view->tree, &address);
  if (r == 1) {
    int16_t b = db_belongs(view);
    if (b < 0) return -1;
    view->state = b == 1 ? 1 : -2;
    if (b == 1) db_remember_cursor(view, address);
    return view->state;
  }
  if (r == -2 || r == -3) {
    view->state = r;
    return r;
  }
  db_error = DB_INDEX_LAYER_ERROR;
  return -1;
}

int16_t db_insert(Database* db, IndexView* view, char* const* fields) {
  if (!db_prologue(db)) return -1;
  // The view is used below; one that is not this database's would be a
  // stray pointer, so it is refused before anything is stored.
  if (view != nullptr && !registry_contains(db->views, view)) {
    db_error = DB_BAD_INDEX;
    return -1;
  }
  RecordAddress address = db_store_record(db, fields);
  if (address == 0) return -1;
  const bool no_free_blocks = db_known_no_free_blocks(db);

  int16_t result = 1;
  for (RegistryNode* n = db->views; n != nullptr; n = n->next) {
    IndexView* v = reinterpret_cast<IndexView*>(n);
    if (v->number == 0) continue;
    if (!db_key_from_record(v, fields)) {
      result = -1;
      continue;
    }
    if (bt_insert(v->tree, db_key_buffer, db_key_length, address, 1) != 1) {
      db_error = DB_INDEX_LAYER_ERROR;
      result = -1;
    }
  }
  // The inserts above added index keys only: a store that found no free
  // block before them need not look again after them. After a failure the
  // next store looks again.
  if (result == 1 && no_free_blocks) {
    db->free_space_stamp = db->free_space->tree->changes;
  } else {
    db->no_free_blocks = false;
  }
  if (view == nullptr || result != 1) return result;

  view->state = 1;
  if (view->number == 0) {
    view->physical_address = address;
    return 1;
  }
  if (!db_key_from_record(view, fields)) return -1;
  int32_t found = address;
  if (bt_find_entry(view->tree, db_key_buffer, db_key_length, &found) != 2) return -1;
  return 1;
}
