// db_open and a full walk of every view on arbitrary .DB and .IDX bytes (the
// input holds both, see fuzz_split; the seeds are real Vorna databases), then
// the reads a converter makes - the last record of each view, a find by the
// key of a record read - and one insertion, which every index of the damaged
// file receives.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/db/engine.h"
#include "fuzz/harness.h"

namespace {

// Reads the view's current record into `buffer`; the field pointers in
// `fields` (field count + 1 entries). False when it cannot be read.
bool read_current(Database* db, IndexView* view, std::vector<char>* buffer,
                  std::vector<char*>* fields) {
  int16_t length = 0;
  if (db_record_length(db, view, &length) != 1 || length <= 0) return false;
  buffer->assign(static_cast<size_t>(length) + 1, '\0');
  return db_read(db, view, fields->data(), buffer->data(), static_cast<int16_t>(length + 1)) == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input;
  Database* db = fuzz_open_database(data, size);
  if (db == nullptr) return 0;
  const int16_t field_count = db_field_count(db);
  if (field_count <= 0) return 0;
  std::vector<char*> fields(static_cast<size_t>(field_count) + 1, nullptr);
  std::vector<char> buffer;

  // The names are copied: the listing array is the engine's and is reused.
  std::vector<std::vector<char>> names;
  for (char** n = db_index_names(db); n != nullptr && *n != nullptr; ++n) {
    names.emplace_back(*n, *n + std::strlen(*n) + 1);
  }
  std::vector<std::vector<char>> found_key;  // the fields of one record read
  for (const std::vector<char>& name : names) {
    IndexView* view = db_index(db, name.data());
    if (view == nullptr) continue;
    db_key_field_names(db, view);
    while (db_next(db, view) == 1) {
      db_current_address(db, view);
      if (read_current(db, view, &buffer, &fields) && found_key.empty()) {
        for (int16_t i = 0; i < field_count && fields[static_cast<size_t>(i)] != nullptr; ++i) {
          const char* f = fields[static_cast<size_t>(i)];
          found_key.emplace_back(f, f + std::strlen(f) + 1);
        }
      }
    }
    if (db_last(db, view) == 1) read_current(db, view, &buffer, &fields);
    if (!found_key.empty()) {
      std::vector<const char*> values;
      for (const std::vector<char>& v : found_key) values.push_back(v.data());
      values.push_back(nullptr);
      if (db_find(db, view, values.data()) > 0) read_current(db, view, &buffer, &fields);
    }
  }

  // One record of short texts, added to every index.
  std::vector<char*> record(static_cast<size_t>(field_count) + 1, nullptr);
  char text[] = "FUZZ";
  for (int16_t i = 0; i < field_count; ++i) record[static_cast<size_t>(i)] = text;
  db_insert(db, nullptr, record.data());
  db_close_all();
  return 0;
}
