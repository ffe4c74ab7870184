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
// How the files are read (in large transfers, not one small read per entry):
// check_internal.h.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/btree/check_report.h"
#include "engine/db/check_internal.h"
#include "platform/dosfs.h"
#include "platform/le.h"

namespace db_check_internal {

void Checker::report(const char* format, ...) {
  ++problems;
  if (sink == nullptr) return;
  va_list args;
  va_start(args, format);
  bt_check_line(sink, context, format, args);
  va_end(args);
}

Checker::~Checker() {
  plat_free(record_buffer);
  plat_free(fields);
  plat_free(key);
  plat_free(expected);
  plat_free(views);
  plat_free(fields_needed);
  plat_free(seen);
  plat_free(pending);
  plat_free(key_area);
  plat_free(order);
  plat_free(span_start);
  plat_free(span_longest);
}

namespace {

void check_header(Checker& c) {
  Database* db = c.db;
  uint8_t header[4];
  if (plat_read_at(db->fd, 0, header, 4) != 4) {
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

}  // namespace

// Checks a catalog entry (key in c.key, `length` bytes, value `value`).
void check_catalog_entry(Checker& c, int16_t length, int32_t value) {
  bool* numbers = c.numbers;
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
  FreeBlock& block = c.free_blocks.items[f];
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

namespace {

void tree_line(void* context, const char* message) {
  Checker* c = static_cast<Checker*>(context);
  if (c->sink == nullptr) return;
  char line[256];
  std::snprintf(line, sizeof line, "index tree: %s", message);
  c->sink(c->context, line);
}

void check_index_file(Checker& c) {
  Database* db = c.db;
  BTreeHandle* h = db_open_tree(db);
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

  // One view per index number (the first in the list), with its marks, and
  // the batch of entries waiting for their records.
  c.views = static_cast<IndexView**>(
      plat_alloc(sizeof(IndexView*) * static_cast<size_t>(db->view_count + 1)));
  c.fields_needed =
      static_cast<int16_t*>(plat_alloc(sizeof(int16_t) * static_cast<size_t>(db->view_count + 1)));
  const size_t marks =
      (static_cast<size_t>(db->view_count) * static_cast<size_t>(c.stretches.count)) / 8 + 1;
  c.seen = static_cast<uint8_t*>(plat_alloc(marks));
  c.pending = static_cast<PendingEntry*>(plat_alloc(sizeof(PendingEntry) * kBatchEntries));
  c.key_area = static_cast<uint8_t*>(plat_alloc(kBatchKeyBytes));
  c.order = static_cast<int32_t*>(plat_alloc(sizeof(int32_t) * kBatchEntries));
  c.span_start =
      static_cast<int32_t*>(plat_alloc(sizeof(int32_t) * (static_cast<size_t>(c.spans) + 1)));
  if (c.views == nullptr || c.fields_needed == nullptr || c.seen == nullptr ||
      c.pending == nullptr || c.key_area == nullptr ||
      c.order == nullptr || c.span_start == nullptr) {
    c.report("check: out of memory; the index entries were not checked");
    bt_close(h);
    return;
  }
  std::memset(c.seen, 0, marks);
  for (RegistryNode* n = db->views; n != nullptr; n = n->next) {
    IndexView* v = reinterpret_cast<IndexView*>(n);
    if (v->number == 0) continue;
    bool known = false;
    for (int32_t i = 0; i < c.view_count; ++i) known = known || c.views[i]->number == v->number;
    if (!known) c.views[c.view_count++] = v;
  }
  // A key is built from the fields its index names; the fields of a record
  // behind the last of them are not split.
  for (int32_t i = 0; i < c.view_count; ++i) {
    int16_t wanted = 0;
    for (int16_t k = 0; k < c.views[i]->key_field_count; ++k) {
      const int16_t f = c.views[i]->key_fields[k];
      if (f >= wanted) wanted = static_cast<int16_t>(f + 1);
    }
    c.fields_needed[i] = wanted < db->field_count ? wanted : db->field_count;
  }

  const bool complete = check_entries(c, h);
  bt_close(h);
  // Entries past a stopped walk were not seen: what they would have covered
  // is not missing.
  if (!complete) return;

  for (int32_t i = 0; i < c.free_blocks.count; ++i) {
    const FreeBlock& b = c.free_blocks.items[i];
    if (b.by_size == 0) c.report("free space: free block at %d of %d bytes has no by-size entry", b.address, b.size);
    if (b.by_address == 0) {
      c.report("free space: free block at %d of %d bytes has no by-address entry", b.address, b.size);
    }
  }
  for (int32_t v = 0; v < c.view_count; ++v) {
    for (int32_t r = 0; r < c.stretches.count; ++r) {
      const size_t bit =
          static_cast<size_t>(v) * static_cast<size_t>(c.stretches.count) + static_cast<size_t>(r);
      if (c.stretches.is_record(r) && (c.seen[bit / 8] & (1u << (bit % 8))) == 0) {
        c.report("index \"%.40s\": the record at %d has no entry", c.views[v]->name,
                 c.stretches.address(r));
      }
    }
  }
}

}  // namespace
}  // namespace db_check_internal

using db_check_internal::Checker;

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
  c.data.fd = db->fd;
  c.data.bytes = static_cast<uint8_t*>(plat_alloc(db_check_internal::kWindowBytes));
  if (c.record_buffer == nullptr || c.fields == nullptr || c.key == nullptr ||
      c.expected == nullptr || c.data.bytes == nullptr) {
    db_error = DB_NO_MEMORY;
    return -1;
  }
  // The checker reads the data file itself: the records gathered for it go
  // out first.
  if (db_write_gathered(db) != 1) c.report("data file: records stored for it could not be written");
  db_check_internal::check_header(c);
  if (!db_check_internal::check_tiling(c)) {
    db_error = DB_NO_MEMORY;
    return -1;
  }
  if (db->index_name == nullptr) {
    c.report("index: the database runs without its index file; only the data file was checked");
  } else {
    db_check_internal::check_index_file(c);
  }
  db_error = DB_OK;
  return c.problems;
}
