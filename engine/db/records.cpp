// Data file records and free blocks.
//
// Records and free blocks tile the data file from the end of the header
// (4 + L) to the end of the file:
//   record at A      n (16 bits, positive), then n bytes: the N field texts in
//                    dictionary order, each with its zero byte, and up to 2
//                    left-over bytes when the record took a whole free block
//   free block at A  minus s (16 bits), then s bytes without meaning
// Every free block has two free-space entries in the index file, kept through
// the byte-comparator handle so that their big-endian numbers sort
// numerically:
//   by size     0xFF, s (16 bits)   value A
//   by address  0xFE, A (32 bits)   value s
// The by-size entries are the last entries of the whole index, so the last
// entry names the largest free block. A new record goes into that block only
// (split when n + 2 < s, whole when n <= s <= n + 2) or is appended.
//
// Nothing read from the data file is trusted: a length word must be positive
// for a record, lie behind the header and end inside the file.
#include <cstring>

#include "engine/db/db_internal.h"
#include "engine/journal/journal.h"
#include "platform/dosfs.h"
#include "platform/le.h"

void db_by_address_key(uint8_t* key, RecordAddress address) {
  key[0] = DB_FREE_BY_ADDRESS;
  be_put_u32(key + 1, static_cast<uint32_t>(address));
}

void db_by_size_key(uint8_t* key, int16_t size) {
  key[0] = DB_FREE_BY_SIZE;
  be_put_u16(key + 1, static_cast<uint16_t>(size));
}

int16_t db_write_length_word(Database* db, RecordAddress address, int16_t word) {
  uint8_t bytes[2];
  le_put_i16(bytes, word);
  if (db_write_gathered(db) != 1) return -1;
  db_forget_window(db);
  if (jnl_before_write(db->fd, address, 2, bytes) != 1 || plat_seek(db->fd, address) != address ||
      plat_write(db->fd, bytes, 2) != 2) {
    db_error = DB_IO_ERROR;
    return -1;
  }
  return 1;
}

namespace {

int32_t records_start(const Database* db) { return 4 + static_cast<int32_t>(db->name_block_length); }

// Reads the signed length word at `address`: 1, or -1 with DB_IO_ERROR.
int16_t read_length_word(Database* db, int32_t address, int16_t* word) {
  uint8_t bytes[2];
  if (db_read_data(db, address, bytes, 2, true) != 1) return -1;
  *word = le_get_i16(bytes);
  return 1;
}

// Size of the data file with the records gathered for it, or -1 with
// DB_IO_ERROR.
int32_t file_size(Database* db) { return db_data_end(db); }

// The largest free block: 1 with *address and *size, 0 when there is none,
// -1 on failure (code set).
int16_t largest_free_block(Database* db, RecordAddress* address, int16_t* size) {
  int32_t value = 0;
  int16_t r = bt_last(db->free_space, &value);
  if (r == -2 || r == -3) return 0;
  if (r != 1) {
    db_error = DB_INDEX_LAYER_ERROR;
    return -1;
  }
  uint8_t key[10];
  int16_t length = 0;
  if (bt_read_key(db->free_space, key, sizeof key) != 1 ||
      bt_key_length(db->free_space, &length) != 1) {
    db_error = DB_INDEX_LAYER_ERROR;
    return -1;
  }
  if (length < 1 || key[0] != DB_FREE_BY_SIZE) return 0;
  int16_t s = static_cast<int16_t>(be_get_u16(key + 1));
  // A by-size entry must name a free block of its size inside the data
  // file; otherwise storing there would overwrite live data.
  if (length != DB_BY_SIZE_KEY || s <= 0 || value < records_start(db)) {
    db_error = DB_IO_ERROR;
    return -1;
  }
  int32_t end = file_size(db);
  if (end < 0) return -1;
  int16_t word = 0;
  if (static_cast<int64_t>(value) + 2 + s > end) {
    db_error = DB_IO_ERROR;
    return -1;
  }
  if (read_length_word(db, value, &word) != 1) return -1;
  if (word != -s) {
    db_error = DB_IO_ERROR;
    return -1;
  }
  *address = value;
  *size = s;
  return 1;
}

int16_t replace_entry(BTreeHandle* h, const uint8_t* old_key, int16_t old_len, int32_t old_value,
                      const uint8_t* new_key, int16_t new_len, int32_t new_value) {
  if (bt_replace(h, old_key, old_len, old_value, new_key, new_len, new_value, 1) != 1) {
    db_error = DB_INDEX_LAYER_ERROR;
    return -1;
  }
  return 1;
}

// Replaces both entries of the free block (address, size) by those of
// (new_address, new_size).
int16_t move_free_block(Database* db, RecordAddress address, int16_t size,
                        RecordAddress new_address, int16_t new_size) {
  uint8_t old_key[DB_BY_ADDRESS_KEY];
  uint8_t new_key[DB_BY_ADDRESS_KEY];
  db_by_size_key(old_key, size);
  db_by_size_key(new_key, new_size);
  if (replace_entry(db->free_space, old_key, DB_BY_SIZE_KEY, address, new_key, DB_BY_SIZE_KEY,
                    new_address) != 1) {
    return -1;
  }
  db_by_address_key(old_key, address);
  db_by_address_key(new_key, new_address);
  return replace_entry(db->free_space, old_key, DB_BY_ADDRESS_KEY, size, new_key,
                       DB_BY_ADDRESS_KEY, new_size);
}

// Removes both entries of the free block (address, size), by size first.
int16_t drop_free_block(Database* db, RecordAddress address, int16_t size) {
  uint8_t key[DB_BY_ADDRESS_KEY];
  db_by_size_key(key, size);
  if (bt_delete(db->free_space, key, DB_BY_SIZE_KEY, address) != 1) {
    db_error = DB_INDEX_LAYER_ERROR;
    return -1;
  }
  db_by_address_key(key, address);
  if (bt_delete(db->free_space, key, DB_BY_ADDRESS_KEY, size) != 1) {
    db_error = DB_INDEX_LAYER_ERROR;
    return -1;
  }
  return 1;
}

// Where the record of n bytes goes and the length word it gets, and whether
// it goes at the end of the file (*appended): 1, or -1.
int16_t place_record(Database* db, int32_t n, RecordAddress* address, int16_t* length_word,
                     bool* appended) {
  *appended = false;
  if (db->free_space != nullptr && !db_known_no_free_blocks(db)) {
    RecordAddress a = 0;
    int16_t s = 0;
    int16_t r = largest_free_block(db, &a, &s);
    if (r < 0) return -1;
    db->no_free_blocks = r == 0;
    db->free_space_stamp = db->free_space->tree->changes;
    if (r == 1 && n <= s) {
      if (n + 2 < s) {
        RecordAddress rest = a + 2 + n;
        int16_t rest_size = static_cast<int16_t>(s - n - 2);
        if (db_write_length_word(db, rest, static_cast<int16_t>(-rest_size)) != 1) return -1;
        if (move_free_block(db, a, s, rest, rest_size) != 1) return -1;
        *length_word = static_cast<int16_t>(n);
      } else {
        if (drop_free_block(db, a, s) != 1) return -1;
        *length_word = s;
      }
      *address = a;
      return 1;
    }
  }
  int32_t end = file_size(db);
  if (end < 0) return -1;
  // The record must end at a 32-bit offset; addresses are signed 32-bit.
  if (end < records_start(db) || static_cast<int64_t>(end) + 2 + n > INT32_MAX) {
    db_error = DB_IO_ERROR;
    return -1;
  }
  *address = end;
  *length_word = static_cast<int16_t>(n);
  *appended = true;
  return 1;
}

}  // namespace

RecordAddress db_store_record(Database* db, char* const* fields) {
  if (fields == nullptr) {
    db_error = DB_BAD_RECORD;
    return 0;
  }
  // The length word and all fields go out in one write from this buffer;
  // each field is measured once, and copied as it is measured.
  uint8_t record[DB_MAX_RECORD + 2];
  int32_t n = 0;
  for (int16_t i = 0; i < db->field_count; ++i) {
    if (fields[i] == nullptr) {
      db_error = DB_BAD_RECORD;
      return 0;
    }
    const size_t len = std::strlen(fields[i]) + 1;
    if (len > static_cast<size_t>(DB_MAX_RECORD - n)) {
      db_error = DB_BAD_RECORD;
      return 0;
    }
    std::memcpy(record + 2 + n, fields[i], len);
    n += static_cast<int32_t>(len);
  }
  RecordAddress address = 0;
  int16_t length_word = 0;
  bool appended = false;
  if (place_record(db, n, &address, &length_word, &appended) != 1) return 0;
  le_put_i16(record, length_word);
  const int32_t size = n + 2;
  if (jnl_before_write(db->fd, address, size, record) != 1) {
    db_error = DB_IO_ERROR;
    return 0;
  }
  // An append is gathered with the ones before it; a record placed in a
  // free block is written at once, once the gathered bytes are out.
  if (appended) return db_append_bytes(db, address, record, size) == 1 ? address : 0;
  if (db_write_gathered(db) != 1) return 0;
  db_forget_window(db);
  if (plat_seek(db->fd, address) != address || plat_write(db->fd, record, size) != size) {
    db_error = DB_IO_ERROR;
    return 0;
  }
  return address;
}

RecordAddress db_write_record(Database* db, char* const* fields) {
  if (!db_prologue(db)) return 0;
  return db_store_record(db, fields);
}

int16_t db_record_header(Database* db, RecordAddress address, int16_t* n) {
  if (address < records_start(db)) {
    db_error = DB_IO_ERROR;
    return -1;
  }
  int16_t word = 0;
  if (read_length_word(db, address, &word) != 1) return -1;
  int32_t end = file_size(db);
  if (end < 0) return -1;
  if (word <= 0 || static_cast<int64_t>(address) + 2 + word > end) {
    db_error = DB_IO_ERROR;
    return -1;
  }
  *n = word;
  db_note_record_end(db, address + 2 + word);
  return 1;
}

int16_t db_freeable_record(Database* db, RecordAddress address, int16_t* n) {
  if (db->free_space == nullptr) {
    db_error = DB_INDEX_FILE_ERROR;
    return -1;
  }
  return db_record_header(db, address, n);
}

namespace {

// Splits `count` bytes at `buffer` (followed by a zero byte) into `fields`.
void split_fields(const Database* db, char* buffer, int32_t count, char** fields) {
  int32_t pos = 0;
  int16_t i = 0;
  while (i < db->field_count && pos < count) {
    fields[i++] = buffer + pos;
    pos += static_cast<int32_t>(std::strlen(buffer + pos)) + 1;
  }
  while (i <= db->field_count) fields[i++] = nullptr;
}

// Reads `count` bytes of the record at `address` into `buffer` and puts a
// zero byte after them: 1, or -1 with DB_IO_ERROR.
int16_t read_record_bytes(Database* db, RecordAddress address, int32_t count, char* buffer) {
  if (db_read_data(db, address + 2, buffer, count, false) != 1) return -1;
  buffer[count] = '\0';
  return 1;
}

// The view's current record, shared by db_read and db_record_length: 1 with
// its *address and length word *n, the state -2 or -3, or -1 (code set).
int16_t current_record_header(Database* db, IndexView* view, RecordAddress* address,
                              int16_t* n) {
  if (view->state != 1) return view->state;
  if (view->number == 0) {
    if (view->physical_address == 0) {
      db_error = DB_NO_CURRENT_RECORD;
      return -1;
    }
    *address = view->physical_address;
  } else if (db_cursor_unmoved(view)) {
    // The step that put the cursor there read the entry and found that it
    // belongs to this view.
    *address = view->cursor_address;
  } else {
    int32_t a = 0;
    int16_t r = bt_current_address(view->tree, &a);
    if (r == -2 || r == -3) {
      view->state = r;
      return r;
    }
    if (r != 1) {
      db_error = DB_INDEX_LAYER_ERROR;
      return -1;
    }
    // A deletion moves the cursor on to the following entry, which may be a
    // key of the next index or a free-space entry: its value is no record of
    // this view, which stands past its last record then.
    const int16_t b = db_belongs(view);
    if (b == -1) return -1;
    if (b == 0) {
      view->state = -3;
      return -3;
    }
    *address = a;
  }
  view->state = 1;
  return db_record_header(db, *address, n) == 1 ? 1 : -1;
}

// The free-space entry under the cursor of `h`, whose value is `value`:
// when it is a by-address entry with a size a record can have, sets *found
// and gives its block's address and size; any other entry leaves *found
// false. 1, or -1 with DB_INDEX_LAYER_ERROR when the key cannot be read.
int16_t free_block_under_cursor(BTreeHandle* h, int32_t value, bool* found,
                                RecordAddress* address, int32_t* size) {
  uint8_t key[10];
  int16_t length = 0;
  if (bt_read_key(h, key, sizeof key) != 1 || bt_key_length(h, &length) != 1) {
    db_error = DB_INDEX_LAYER_ERROR;
    return -1;
  }
  if (length == DB_BY_ADDRESS_KEY && key[0] == DB_FREE_BY_ADDRESS && value > 0 &&
      value <= DB_MAX_RECORD) {
    *found = true;
    *address = static_cast<RecordAddress>(be_get_u32(key + 1));
    *size = value;
  }
  return 1;
}

}  // namespace

int16_t db_load_record(Database* db, RecordAddress address, int16_t n, char* buffer,
                       char** fields) {
  if (read_record_bytes(db, address, n, buffer) != 1) return -1;
  split_fields(db, buffer, n, fields);
  return 1;
}

int16_t db_read(Database* db, IndexView* view, FieldVector fields, char* buffer, int16_t size) {
  if (!db_prologue(db, view)) return -1;
  if (fields == nullptr || buffer == nullptr || size < 1) {
    db_error = DB_BAD_RECORD;
    return -1;
  }
  RecordAddress address = 0;
  int16_t n = 0;
  int16_t r = current_record_header(db, view, &address, &n);
  if (r != 1) return r;
  int32_t count = n < size ? n : size - 1;
  if (read_record_bytes(db, address, count, buffer) != 1) return -1;
  split_fields(db, buffer, count, fields);
  return 1;
}

int16_t db_record_length(Database* db, IndexView* view, int16_t* length) {
  if (length != nullptr) *length = 0;
  if (!db_prologue(db, view)) return -1;
  if (length == nullptr) {
    db_error = DB_BAD_RECORD;
    return -1;
  }
  RecordAddress address = 0;
  int16_t n = 0;
  int16_t r = current_record_header(db, view, &address, &n);
  if (r != 1) return r;
  *length = n;
  return 1;
}

int16_t db_release_record(Database* db, RecordAddress address, int16_t size) {
  if (!db_prologue(db)) return -1;
  // Whatever happens below, the next store looks for a free block again.
  db->no_free_blocks = false;
  // Only a live record of exactly this length word may be released.
  int16_t n = 0;
  if (db_freeable_record(db, address, &n) != 1) return -1;
  if (n != size) {
    db_error = DB_IO_ERROR;
    return -1;
  }
  BTreeHandle* h = db->free_space;
  uint8_t key[10];
  db_by_address_key(key, address);
  int32_t value = 0;
  int16_t r = bt_find(h, key, DB_BY_ADDRESS_KEY, &value);
  if (r == -1) {
    db_error = DB_INDEX_LAYER_ERROR;
    return -1;
  }
  if (r == 2) {  // the index already lists a free block here
    db_error = DB_IO_ERROR;
    return -1;
  }
  // The free block after the record (Q, q) and the one before it (P, p),
  // each when it is a by-address entry.
  bool after = false, before = false;
  RecordAddress q_address = 0, p_address = 0;
  int32_t q_size = 0, p_size = 0;
  if (r == 3 && free_block_under_cursor(h, value, &after, &q_address, &q_size) != 1) return -1;
  r = bt_previous(h, &value);
  if (r == -1) {
    db_error = DB_INDEX_LAYER_ERROR;
    return -1;
  }
  if (r == 1 && free_block_under_cursor(h, value, &before, &p_address, &p_size) != 1) return -1;
  const int64_t s = size;
  bool touch_before = before && static_cast<int64_t>(p_address) + 2 + p_size == address;
  bool touch_after = after && static_cast<int64_t>(address) + 2 + s == q_address;
  // A merged block must still fit a 16-bit length word; merge with fewer
  // neighbours when it would not.
  if (touch_before && touch_after && p_size + s + q_size + 4 > DB_MAX_RECORD) {
    if (p_size + s + 2 <= DB_MAX_RECORD) {
      touch_after = false;
    } else {
      touch_before = false;
    }
  }
  if (touch_before && p_size + s + 2 > DB_MAX_RECORD) touch_before = false;
  if (touch_after && s + q_size + 2 > DB_MAX_RECORD) touch_after = false;

  if (touch_before && touch_after) {
    int16_t merged = static_cast<int16_t>(p_size + s + q_size + 4);
    if (db_write_length_word(db, p_address, static_cast<int16_t>(-merged)) != 1) return -1;
    if (drop_free_block(db, q_address, static_cast<int16_t>(q_size)) != 1) return -1;
    return move_free_block(db, p_address, static_cast<int16_t>(p_size), p_address, merged);
  }
  if (touch_before) {
    int16_t merged = static_cast<int16_t>(p_size + s + 2);
    if (db_write_length_word(db, p_address, static_cast<int16_t>(-merged)) != 1) return -1;
    return move_free_block(db, p_address, static_cast<int16_t>(p_size), p_address, merged);
  }
  if (touch_after) {
    int16_t merged = static_cast<int16_t>(s + q_size + 2);
    if (db_write_length_word(db, address, static_cast<int16_t>(-merged)) != 1) return -1;
    return move_free_block(db, q_address, static_cast<int16_t>(q_size), address, merged);
  }
  if (db_write_length_word(db, address, static_cast<int16_t>(-size)) != 1) return -1;
  db_by_size_key(key, size);
  if (bt_insert(h, key, DB_BY_SIZE_KEY, address, 1) != 1) {
    db_error = DB_INDEX_LAYER_ERROR;
    return -1;
  }
  db_by_address_key(key, address);
  if (bt_insert(h, key, DB_BY_ADDRESS_KEY, size, 0) != 1) {
    db_error = DB_INDEX_LAYER_ERROR;
    return -1;
  }
  return 1;
}
