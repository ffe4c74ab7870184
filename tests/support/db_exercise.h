// What fuzz_db does with a database it opened, as one function, so that an
// input it found can be replayed by an ordinary test: a walk of every view
// reading each record, the last record and a find by the key of a record
// read on each view, then one insertion of a record of short texts, which
// every index of the file receives. Nothing is required of the results; the
// walk must only end, without touching memory it does not own.
#ifndef VORNA_TESTS_SUPPORT_DB_EXERCISE_H_
#define VORNA_TESTS_SUPPORT_DB_EXERCISE_H_

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/db/engine.h"

namespace db_exercise_detail {

// Reads the view's current record into `buffer`; the field pointers in
// `fields` (field count + 1 entries). False when it cannot be read.
inline bool read_current(Database* db, IndexView* view, std::vector<char>* buffer,
                         std::vector<char*>* fields) {
  int16_t length = 0;
  if (db_record_length(db, view, &length) != 1 || length <= 0) return false;
  buffer->assign(static_cast<size_t>(length) + 1, '\0');
  return db_read(db, view, fields->data(), buffer->data(), static_cast<int16_t>(length + 1)) == 1;
}

}  // namespace db_exercise_detail

// Exercises the open database `db` as described above; leaves it open.
inline void exercise_database(Database* db) {
  using db_exercise_detail::read_current;
  const int16_t field_count = db_field_count(db);
  if (field_count <= 0) return;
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
}

#endif  // VORNA_TESTS_SUPPORT_DB_EXERCISE_H_
