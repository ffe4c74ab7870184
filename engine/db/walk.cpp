// The read-only data-file walk (see walk.h).
#include "engine/db/walk.h"

#include <cstring>

#include "platform/dosfs.h"
#include "platform/durable.h"
#include "platform/le.h"

namespace {

constexpr int32_t kWindow = 128 * 1024;

bool same_name(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// The n bytes at `at` (n at most 2 + 32768; they must lie inside the file),
// read into the window when they are not in it; null when they cannot be
// read.
const uint8_t* bytes_at(DbWalk* w, int32_t at, int32_t n) {
  if (at >= w->window_start && at + n <= w->window_start + w->window_length) {
    return w->window.data() + (at - w->window_start);
  }
  int32_t want = kWindow;
  if (want > w->file_length - at) want = w->file_length - at;
  if (want < n) return nullptr;
  w->window_start = at;
  w->window_length = 0;
  const int32_t got = plat_read_at(w->fd, at, w->window.data(), want);
  if (got < n) return nullptr;
  w->window_length = got;
  return w->window.data();
}

bool fail_open(DbWalk* w, std::string* error, const std::string& why) {
  *error = why;
  db_walk_close(w);
  return false;
}

// Splits a record's n bytes into its `count` texts; "" when they hold a
// record, else why not.
std::string split_record(const uint8_t* p, int32_t n, size_t count, DbStretch* s) {
  s->texts.resize(count);
  s->lengths.resize(count);
  int32_t pos = 0;
  size_t fields = 0;
  while (fields < count && pos < n) {
    const void* z = std::memchr(p + pos, 0, static_cast<size_t>(n - pos));
    if (z == nullptr) break;
    const int32_t end = static_cast<int32_t>(static_cast<const uint8_t*>(z) - p);
    s->texts[fields] = reinterpret_cast<const char*>(p + pos);
    s->lengths[fields] = end - pos;
    pos = end + 1;
    ++fields;
  }
  s->fields_found = static_cast<int32_t>(fields);
  s->trailing = n - pos;
  if (fields < count) {
    return "holds " + std::to_string(fields) + " of its " + std::to_string(count) + " fields";
  }
  if (n - pos > 2) return "has " + std::to_string(n - pos) + " bytes after its last field";
  return "";
}

// The header's dictionary; false with *error.
bool read_header(DbWalk* w, std::string* error) {
  const int32_t end = w->file_length;
  const uint8_t* head = end >= 4 ? bytes_at(w, 0, 4) : nullptr;
  if (head == nullptr) return fail_open(w, error, "the data file is shorter than its header");
  const int32_t block = le_get_i16(head);
  const int32_t count = le_get_i16(head + 2);
  if (block < 0 || count < 1 || 4 + block > end || count > block / 2) {
    return fail_open(w, error,
                     "the data-file header is damaged (" + std::to_string(block) + " name bytes, " +
                         std::to_string(count) + " fields, a file of " + std::to_string(end) +
                         " bytes)");
  }
  const uint8_t* all = bytes_at(w, 0, 4 + block);
  if (all == nullptr) return fail_open(w, error, "the data-file header cannot be read");
  w->header.assign(all, all + 4 + block);
  int32_t pos = 4;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t start = pos;
    while (pos < 4 + block && w->header[static_cast<size_t>(pos)] != 0) ++pos;
    if (pos >= 4 + block || pos == start) {
      return fail_open(w, error,
                       "the data-file header is damaged (its name block holds " +
                           std::to_string(i) + " usable names of " + std::to_string(count) + ")");
    }
    std::string name(reinterpret_cast<const char*>(w->header.data() + start),
                     static_cast<size_t>(pos - start));
    for (const std::string& other : w->field_names) {
      if (same_name(other, name)) {
        return fail_open(w, error,
                         "the data-file header is damaged (field name \"" + name +
                             "\" appears twice)");
      }
    }
    w->field_names.push_back(std::move(name));
    ++pos;
  }
  w->header_end = 4 + block;
  w->position = w->header_end;
  w->field_count = static_cast<int16_t>(count);
  return true;
}

}  // namespace

bool db_walk_open(const char* host_path, DbWalk* w, std::string* error) {
  *w = DbWalk{};
  w->fd = plat_open_regular_host(host_path, 0);
  if (w->fd < 0) return fail_open(w, error, "the data file cannot be opened for reading");
  w->own_fd = true;
  w->file_length = plat_file_length(w->fd);
  if (w->file_length < 0) return fail_open(w, error, "the data file is larger than a data file can be");
  w->window.resize(kWindow);
  return read_header(w, error);
}

void db_walk_attach(int16_t fd, int32_t file_length, int32_t header_end, int16_t field_count,
                    DbWalk* w) {
  *w = DbWalk{};
  w->fd = fd;
  w->file_length = file_length < 0 ? 0 : file_length;
  w->header_end = header_end;
  w->position = header_end;
  w->field_count = field_count;
  w->ended = header_end > w->file_length;
  w->window.resize(kWindow);
}

int16_t db_walk_next(DbWalk* w, DbStretch* s) {
  if (w->fd < 0 || w->ended || w->position >= w->file_length) return 0;
  s->texts.clear();
  s->lengths.clear();
  s->fault.clear();
  s->body = nullptr;
  s->fields_found = s->trailing = 0;
  s->address = w->position;
  const int32_t rest = w->file_length - w->position;
  const uint8_t* word_bytes = rest >= 2 ? bytes_at(w, w->position, 2) : nullptr;
  if (rest >= 2 && word_bytes == nullptr) {
    s->fault = "the data file cannot be read at " + std::to_string(w->position);
    return -1;
  }
  const int16_t word = rest >= 2 ? le_get_i16(word_bytes) : 0;
  const int32_t n = word < 0 ? -static_cast<int32_t>(word) : word;
  if (rest < 2 || word == 0 || n > rest - 2) {
    s->kind = DB_STRETCH_TORN;
    s->size = rest;
    s->word = word;
    s->torn = rest < 2 ? DB_TORN_STRAY_BYTE : word == 0 ? DB_TORN_ZERO_WORD : DB_TORN_PAST_END;
    s->fault = rest < 2   ? "a single byte where a length word should begin"
               : word == 0 ? "a zero length word"
                           : std::string(word > 0 ? "a record" : "a free block") + " of " +
                                 std::to_string(n) + " bytes running past the end of the file";
    w->ended = true;
    return 1;
  }
  const uint8_t* stretch = bytes_at(w, w->position, 2 + n);
  if (stretch == nullptr) {
    s->fault = "the data file cannot be read at " + std::to_string(w->position + 2);
    return -1;
  }
  s->size = n;
  s->body = stretch + 2;
  s->kind = word < 0 ? DB_STRETCH_FREE : DB_STRETCH_RECORD;
  if (s->kind == DB_STRETCH_RECORD) {
    s->fault = split_record(s->body, n, static_cast<size_t>(w->field_count), s);
    if (!s->fault.empty()) {
      s->kind = DB_STRETCH_BROKEN;
      s->texts.clear();
      s->lengths.clear();
    }
  }
  w->position += 2 + n;
  return 1;
}

void db_walk_close(DbWalk* w) {
  if (w->fd >= 0 && w->own_fd) plat_close(w->fd);
  w->fd = -1;
  w->own_fd = false;
}
