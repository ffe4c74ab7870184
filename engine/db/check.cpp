// The database checker: the index file's tree, the tiling of the data file,
// the free-space entries, the catalog and every keyed index, each problem
// reported as one line. It only reads: the database and its files are left as
// they were (its own index handle is opened and closed again).
//
// What a sound database satisfies:
//   - the header read from the file matches the open dictionary, and the name
//     block holds exactly N distinct, non-empty names;
//   - records and free blocks tile the data file from 4 + L to its end; every
//     record holds its N field texts with at most 2 left-over bytes;
//   - each free block has exactly one by-size and one by-address entry with
//     its size and address, and no other entry begins with 0xFE or 0xFF;
//   - every catalog entry is well formed, has a number from 0 to 127 used by
//     no other entry and names existing fields;
//   - every keyed index has exactly one entry per record, equal to the key
//     built from that record, and no entry pointing anywhere else.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/btree/walk.h"
#include "engine/db/db_internal.h"
#include "platform/dosfs.h"
#include "platform/le.h"

namespace {

struct Stretch {
  int32_t address;
  int32_t size;
  uint8_t by_size;     // free blocks: entries seen
  uint8_t by_address;
};

// A growable array on the engine heap.
struct Stretches {
  Stretch* items = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
  bool push(const Stretch& s) {
    if (count == capacity) {
      int32_t grown = capacity == 0 ? 64 : capacity * 2;
      Stretch* bigger = static_cast<Stretch*>(plat_alloc(sizeof(Stretch) * static_cast<size_t>(grown)));
      if (bigger == nullptr) return false;
      if (count > 0) std::memcpy(bigger, items, sizeof(Stretch) * static_cast<size_t>(count));
      plat_free(items);
      items = bigger;
      capacity = grown;
    }
    items[count++] = s;
    return true;
  }
  // Index of the stretch at `address` (sorted by address), or -1.
  int32_t find(int32_t address) const {
    int32_t lo = 0, hi = count - 1;
    while (lo <= hi) {
      int32_t mid = lo + (hi - lo) / 2;
      if (items[mid].address == address) return mid;
      if (items[mid].address < address) {
        lo = mid + 1;
      } else {
        hi = mid - 1;
      }
    }
    return -1;
  }
  ~Stretches() { plat_free(items); }
};

struct Checker {
  Database* db;
  DbCheckSink sink;
  void* context;
  int32_t problems = 0;
  Stretches records;
  Stretches free_blocks;
  char* record_buffer = nullptr;  // DB_MAX_RECORD + 1 bytes
  char** fields = nullptr;        // N + 1 entries
  uint8_t* key = nullptr;         // one page + 1
  int32_t key_size = 0;
  uint8_t* expected = nullptr;    // one page
  IndexView** views = nullptr;    // keyed views, one per index number
  int32_t view_count = 0;
  uint8_t* seen = nullptr;        // view_count x records.count

  void report(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    ++problems;
    if (sink == nullptr) return;
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    sink(context, line);
  }

  ~Checker() {
    plat_free(record_buffer);
    plat_free(fields);
    plat_free(key);
    plat_free(expected);
    plat_free(views);
    plat_free(seen);
  }
};

// Reads `n` bytes at `offset` from the data file: true when all arrived.
bool read_at(Database* db, int32_t offset, void* buffer, int32_t n) {
  return plat_seek(db->fd, offset) == offset && plat_read(db->fd, buffer, n) == n;
}

void check_header(Checker& c) {
  Database* db = c.db;
  uint8_t header[4];
  if (!read_at(db, 0, header, 4)) {
    c.report("data file: header cannot be read");
    return;
  }
  int16_t length = le_get_i16(header);
  int16_t count = le_get_i16(header + 2);
  if (length != db->name_block_length || count != db->field_count) {
    c.report("data file: header announces %d name bytes and %d fields, the open database %d and %d",
             length, count, db->name_block_length, db->field_count);
  }
  const char* end_of_names = db->field_names[db->field_count - 1];
  int32_t used = static_cast<int32_t>(end_of_names - db->name_block) +
                 static_cast<int32_t>(std::strlen(end_of_names)) + 1;
  if (used != db->name_block_length) {
    c.report("data file: name block holds %d bytes after its %d names",
             db->name_block_length - used, db->field_count);
  }
  for (int16_t i = 0; i < db->field_count; ++i) {
    if (db->field_names[i][0] == '\0') c.report("data file: field %d has an empty name", i);
    for (int16_t j = 0; j < i; ++j) {
      if (db_name_equal(db->field_names[i], db->field_names[j])) {
        c.report("data file: field name \"%.40s\" appears twice", db->field_names[i]);
        break;
      }
    }
  }
}

// Walks records and free blocks from the end of the header to the end of
// the file. False when the check cannot go on (out of memory).
bool check_tiling(Checker& c) {
  Database* db = c.db;
  int32_t end = plat_seek_end(db->fd);
  if (end < 0) {
    c.report("data file: its size cannot be found");
    return true;
  }
  int64_t pos = 4 + static_cast<int64_t>(db->name_block_length);
  if (pos > end) {
    c.report("data file: shorter than its header");
    return true;
  }
  while (pos < end) {
    int32_t at = static_cast<int32_t>(pos);
    uint8_t word_bytes[2];
    if (end - pos < 2 || !read_at(db, at, word_bytes, 2)) {
      c.report("data file: %d stray bytes at %d where a length word should begin",
               static_cast<int32_t>(end - pos), at);
      return true;
    }
    int16_t word = le_get_i16(word_bytes);
    int32_t size = word < 0 ? -static_cast<int32_t>(word) : word;
    if (word == 0) {
      c.report("data file: zero length word at %d; the rest of the file is not tiled", at);
      return true;
    }
    if (pos + 2 + size > end) {
      c.report("data file: %s at %d of %d bytes runs past the end of the file (%d)",
               word > 0 ? "record" : "free block", at, size, end);
      return true;
    }
    Stretch s{at, size, 0, 0};
    if (word > 0) {
      if (!c.records.push(s)) return false;
      if (!read_at(db, at + 2, c.record_buffer, size)) {
        c.report("data file: record at %d cannot be read", at);
      } else {
        int32_t p = 0;
        int16_t f = 0;
        while (f < db->field_count && p < size) {
          const void* z = std::memchr(c.record_buffer + p, '\0', static_cast<size_t>(size - p));
          if (z == nullptr) break;
          p = static_cast<int32_t>(static_cast<const char*>(z) - c.record_buffer) + 1;
          ++f;
        }
        if (f < db->field_count) {
          c.report("data file: record at %d holds %d of its %d fields", at, f, db->field_count);
        } else if (size - p > 2) {
          c.report("data file: record at %d has %d bytes after its last field", at, size - p);
        }
      }
    } else {
      if (!c.free_blocks.push(s)) return false;
    }
    pos += 2 + size;
  }
  return true;
}

// Checks a catalog entry (key in c.key, `length` bytes, value `value`).
void check_catalog_entry(Checker& c, int16_t length, int32_t value, bool* numbers) {
  const char* key = reinterpret_cast<const char*>(c.key);
  const void* name_end = std::memchr(key + 1, '\0', static_cast<size_t>(length - 1));
  if (name_end == nullptr) {
    c.report("catalog: entry without a terminated index name");
    return;
  }
  const char* name = key + 1;
  int32_t pos = static_cast<int32_t>(static_cast<const char*>(name_end) - key) + 1;
  int16_t number = static_cast<int16_t>(value & 0xFFFF);
  if (number < 0 || number > 127) {
    c.report("catalog: index \"%.40s\" has the number %d, outside 0 to 127", name, number);
  } else if (numbers[number]) {
    c.report("catalog: index \"%.40s\" reuses the number %d", name, number);
  } else {
    numbers[number] = true;
  }
  if (pos < length && key[length - 1] != '\0') {
    c.report("catalog: index \"%.40s\" has an unterminated key field name", name);
    return;
  }
  int32_t fields = 0;
  while (pos < length) {
    int32_t n = static_cast<int32_t>(std::strlen(key + pos));
    if (db_field_position(c.db, key + pos, n) < 0) {
      c.report("catalog: index \"%.40s\" names the unknown field \"%.40s\"", name, key + pos);
    }
    ++fields;
    pos += n + 1;
  }
  if (number > 0 && number <= 127 && fields == 0) {
    c.report("catalog: keyed index \"%.40s\" has no key fields", name);
  }
}

// Checks an entry of index k against the record it points at.
void check_index_entry(Checker& c, int16_t length, int32_t address) {
  int32_t k = c.key[0];
  int32_t v = 0;
  while (v < c.view_count && c.views[v]->number != k) ++v;
  if (v == c.view_count) {
    c.report("index: entry of index number %d, which the catalog does not define (record %d)", k,
             address);
    return;
  }
  IndexView* view = c.views[v];
  int32_t r = c.records.find(address);
  if (r < 0) {
    c.report("index \"%.40s\": entry points at %d, where no record begins", view->name, address);
    return;
  }
  int16_t n = static_cast<int16_t>(c.records.items[r].size);
  if (db_load_record(c.db, address, n, c.record_buffer, c.fields) != 1) {
    c.report("index \"%.40s\": record at %d cannot be read", view->name, address);
    return;
  }
  // Adjacent keys that are equal under the comparator share one copy of
  // their bytes, so a stored key matches its record up to letter case.
  int32_t built = db_build_record_key(view, c.fields, c.expected, c.key_size - 1);
  if (built != length ||
      bt_default_compare(c.expected, static_cast<int16_t>(built), c.key, length) != 0) {
    c.report("index \"%.40s\": entry for the record at %d does not match the record's fields",
             view->name, address);
    return;
  }
  uint8_t& mark = c.seen[static_cast<size_t>(v) * static_cast<size_t>(c.records.count) +
                         static_cast<size_t>(r)];
  if (mark != 0) {
    c.report("index \"%.40s\": the record at %d has more than one entry", view->name, address);
  }
  mark = 1;
}

void check_free_entry(Checker& c, int16_t length, int32_t value) {
  bool by_size = c.key[0] == DB_FREE_BY_SIZE;
  if (length != (by_size ? DB_BY_SIZE_KEY : DB_BY_ADDRESS_KEY)) {
    c.report("free space: %s entry with a key of %d bytes", by_size ? "by-size" : "by-address",
             length);
    return;
  }
  int32_t address = by_size ? value : static_cast<int32_t>(be_get_u32(c.key + 1));
  int32_t size = by_size ? be_get_u16(c.key + 1) : value;
  int32_t f = c.free_blocks.find(address);
  if (f < 0) {
    c.report("free space: %s entry names a free block of %d bytes at %d, where none begins",
             by_size ? "by-size" : "by-address", size, address);
    return;
  }
  Stretch& block = c.free_blocks.items[f];
  if (block.size != size) {
    c.report("free space: %s entry gives the free block at %d %d bytes; it has %d",
             by_size ? "by-size" : "by-address", address, size, block.size);
    return;
  }
  uint8_t& mark = by_size ? block.by_size : block.by_address;
  if (mark != 0) {
    c.report("free space: free block at %d has more than one %s entry", address,
             by_size ? "by-size" : "by-address");
  }
  mark = 1;
}

// Walks every entry of the index file once, in leaf-chain order. A leaf chain
// that leads back to a leaf already walked is reported once and ends the walk
// (the index layer stops such a walk itself, though not always at the first
// leaf met again). False when the walk stopped before the end of the index.
bool check_entries(Checker& c, BTreeHandle* h) {
  bool numbers[128] = {};
  BtPageSet leaves;
  const int32_t pages = bt_file_pages(h->tree);
  if (!bt_page_set_init(&leaves, pages)) {
    c.report("check: out of memory; the index entries were not checked");
    return false;
  }
  bool complete = false;
  int32_t leaf = 0;
  for (;;) {
    int32_t value = 0;
    int16_t r = bt_next(h, &value);
    if (r == -3) {
      complete = true;
      break;
    }
    int16_t length = 0;
    if (r == 1 && h->cursor_page != leaf) {
      leaf = h->cursor_page;
      if (bt_page_set_add(&leaves, leaf) == 0) {
        c.report("index: the leaf chain returns to page %d; the walk stopped", leaf);
        break;
      }
    }
    if (r != 1 || bt_key_length(h, &length) != 1 ||
        bt_read_key(h, c.key, static_cast<int16_t>(c.key_size)) != 1) {
      if (r == -1 && bt_error == BT_E_DAMAGED && bt_error_class == 16) {
        c.report("index: the leaf chain returns to a leaf after page %d; the walk stopped",
                 h->cursor_page);
      } else {
        c.report("index: walk stopped, the index layer failed (error %d, class %d)", bt_error,
                 bt_error_class);
      }
      break;
    }
    if (length <= 0 || length >= c.key_size) {
      c.report("index: entry with a key of %d bytes", length);
      continue;
    }
    uint8_t first = c.key[0];
    if (first == 0) {
      check_catalog_entry(c, length, value, numbers);
    } else if (first <= 127) {
      check_index_entry(c, length, value);
    } else if (first >= DB_FREE_BY_ADDRESS) {
      check_free_entry(c, length, value);
    } else {
      c.report("index: entry with the first key byte %d belongs to nothing", first);
    }
  }
  bt_page_set_release(&leaves);
  return complete;
}

void tree_line(void* context, const char* message) {
  Checker* c = static_cast<Checker*>(context);
  if (c->sink == nullptr) return;
  char line[256];
  std::snprintf(line, sizeof line, "index tree: %s", message);
  c->sink(c->context, line);
}

void check_index_file(Checker& c) {
  Database* db = c.db;
  BTreeHandle* h = bt_open(db->index_name, db_key_order);
  if (h == nullptr) {
    c.report("index: the index file cannot be opened for checking (error %d)", bt_error);
    return;
  }
  int32_t tree_problems = bt_check_tree(h, tree_line, &c);
  if (tree_problems < 0) {
    c.report("index tree: the check could not run");
  } else {
    c.problems += tree_problems;
  }

  // One view per index number (the first in the list), with its marks.
  c.views = static_cast<IndexView**>(
      plat_alloc(sizeof(IndexView*) * static_cast<size_t>(db->view_count + 1)));
  size_t marks = static_cast<size_t>(db->view_count) * static_cast<size_t>(c.records.count);
  c.seen = static_cast<uint8_t*>(plat_alloc(marks + 1));
  if (c.views == nullptr || c.seen == nullptr) {
    c.report("check: out of memory; the index entries were not checked");
    bt_close(h);
    return;
  }
  std::memset(c.seen, 0, marks + 1);
  for (RegistryNode* n = db->views; n != nullptr; n = n->next) {
    IndexView* v = reinterpret_cast<IndexView*>(n);
    if (v->number == 0) continue;
    bool known = false;
    for (int32_t i = 0; i < c.view_count; ++i) known = known || c.views[i]->number == v->number;
    if (!known) c.views[c.view_count++] = v;
  }

  const bool complete = check_entries(c, h);
  bt_close(h);
  // Entries past a stopped walk were not seen: what they would have covered
  // is not missing.
  if (!complete) return;

  for (int32_t i = 0; i < c.free_blocks.count; ++i) {
    const Stretch& b = c.free_blocks.items[i];
    if (b.by_size == 0) c.report("free space: free block at %d of %d bytes has no by-size entry", b.address, b.size);
    if (b.by_address == 0) {
      c.report("free space: free block at %d of %d bytes has no by-address entry", b.address, b.size);
    }
  }
  for (int32_t v = 0; v < c.view_count; ++v) {
    for (int32_t r = 0; r < c.records.count; ++r) {
      if (c.seen[static_cast<size_t>(v) * static_cast<size_t>(c.records.count) +
                 static_cast<size_t>(r)] == 0) {
        c.report("index \"%.40s\": the record at %d has no entry", c.views[v]->name,
                 c.records.items[r].address);
      }
    }
  }
}

}  // namespace

int32_t db_check(Database* db, DbCheckSink sink, void* context) {
  if (!db_prologue(db)) return -1;
  Checker c;
  c.db = db;
  c.sink = sink;
  c.context = context;
  c.key_size = (bt_page_size() > 0 ? bt_page_size() : 512) + 1;
  c.record_buffer = static_cast<char*>(plat_alloc(DB_MAX_RECORD + 1));
  c.fields = static_cast<char**>(
      plat_alloc(sizeof(char*) * (static_cast<size_t>(db->field_count) + 1)));
  c.key = static_cast<uint8_t*>(plat_alloc(static_cast<size_t>(c.key_size)));
  c.expected = static_cast<uint8_t*>(plat_alloc(static_cast<size_t>(c.key_size)));
  if (c.record_buffer == nullptr || c.fields == nullptr || c.key == nullptr ||
      c.expected == nullptr) {
    db_error = DB_NO_MEMORY;
    return -1;
  }
  check_header(c);
  if (!check_tiling(c)) {
    db_error = DB_NO_MEMORY;
    return -1;
  }
  if (db->index_name == nullptr) {
    c.report("index: the database runs without its index file; only the data file was checked");
  } else {
    check_index_file(c);
  }
  db_error = DB_OK;
  return c.problems;
}
