// The read-only data-file walk (see walk.h).
#include "engine/db/walk.h"

#include <cstring>

#include "platform/dosfs.h"
#include "platform/le.h"

namespace {

// Only the bytes a to z are folded, by subtracting 32, so "Name" equals "NAME" while accented
// letters must match byte for byte, whatever the locale.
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

// Reads exactly n bytes; false when the file ends first or a read fails.
bool read_exact(PlatStream* s, uint8_t* out, int32_t n) {
  int32_t got = 0;
  // A single read may deliver fewer bytes than asked, so the loop continues from out + got until n
  // have arrived.
  while (got < n) {
    const int32_t r = plat_stream_read(s, out + got, n - got);
    if (r <= 0) return false;
    got += r;
  }
  return true;
}

// Always returns false, so a caller can return its result directly; names and header bytes already
// read stay in *w.
bool fail_open(DbWalk* w, std::string* error, const std::string& why) {
  *error = why;
  db_walk_close(w);
  return false;
}

// Splits a record's n bytes into its `count` texts; "" when they hold a
// record, else why not.
std::string split_record(const uint8_t* p, int32_t n, size_t count, DbStretch* s) {
  // The texts are pointers into p, not copies, so they last only as long as that buffer keeps its
  // bytes.
  s->texts.resize(count);
  s->lengths.resize(count);
  int32_t pos = 0;
  size_t fields = 0;
  while (fields < count && pos < n) {
    // The search is bounded by the bytes left, so a text without its terminator ends the loop
    // uncounted. With count 2 and the six bytes "ab\0c\0\0", the lengths are 2 and 1, pos ends at
    // 5, and the one byte left over is accepted.
    const void* z = std::memchr(p + pos, 0, static_cast<size_t>(n - pos));
    if (z == nullptr) break;
    const int32_t end = static_cast<int32_t>(static_cast<const uint8_t*>(z) - p);
    s->texts[fields] = reinterpret_cast<const char*>(p + pos);
    s->lengths[fields] = end - pos;
    pos = end + 1;
    ++fields;
  }
  if (fields < count) {
    return "holds " + std::to_string(fields) + " of its " + std::to_string(count) + " fields";
  }
  if (n - pos > 2) return "has " + std::to_string(n - pos) + " bytes after its last field";
  return "";
}

}  // namespace

// *w is overwritten without closing a stream it may hold, so a walk in use must be closed first.
bool db_walk_open(const char* host_path, DbWalk* w, std::string* error) {
  *w = DbWalk{};
  w->stream = plat_stream_open_host(host_path);
  if (w->stream == nullptr) return fail_open(w, error, "the data file cannot be opened for reading");
  const int32_t end = plat_stream_size(w->stream);
  if (end < 0) return fail_open(w, error, "the data file is larger than a data file can be");
  w->file_length = end;
  uint8_t head[4];
  if (end < 4 || !read_exact(w->stream, head, 4)) {
    return fail_open(w, error, "the data file is shorter than its header");
  }
  const int32_t block = le_get_i16(head);
  const int32_t count = le_get_i16(head + 2);
  // Each name takes at least one character and its zero, so a block of 10 bytes can hold at most 5
  // names. The words are signed: a block length above 32767 reads as negative and is refused here.
  if (block < 0 || count < 1 || 4 + block > end || count > block / 2) {
    return fail_open(w, error,
                     "the data-file header is damaged (" + std::to_string(block) + " name bytes, " +
                         std::to_string(count) + " fields, a file of " + std::to_string(end) +
                         " bytes)");
  }
  w->header.assign(head, head + 4);
  // The first four bytes are kept in front, so offsets in header equal offsets in the file.
  w->header.resize(static_cast<size_t>(4 + block));
  if (!read_exact(w->stream, w->header.data() + 4, block)) {
    return fail_open(w, error, "the data-file header cannot be read");
  }
  int32_t pos = 4;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t start = pos;
    while (pos < 4 + block && w->header[static_cast<size_t>(pos)] != 0) ++pos;
    // Either the block ended before a terminator was found, or the name is empty.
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
  // 32768 is the largest size a 16-bit length word can give (-32768), so every stretch fits and
  // the buffer never has to grow.
  w->body.resize(32768);
  return true;
}

// Reads run on from where the last one stopped, without seeking, so nothing else may move the
// stream between calls.
int16_t db_walk_next(DbWalk* w, DbStretch* s) {
  if (w->stream == nullptr || w->ended || w->position >= w->file_length) return 0;
  s->texts.clear();
  s->lengths.clear();
  s->fault.clear();
  s->body = nullptr;
  s->address = w->position;
  const int32_t rest = w->file_length - w->position;
  uint8_t word_bytes[2] = {0, 0};
  if (rest >= 2 && !read_exact(w->stream, word_bytes, 2)) {
    s->fault = "the data file cannot be read at " + std::to_string(w->position);
    return -1;
  }
  const int16_t word = le_get_i16(word_bytes);
  // Widened before negating, because 32768 does not fit in 16 bits.
  const int32_t n = word < 0 ? -static_cast<int32_t>(word) : word;
  // With rest 10, a length of 8 just fits and 9 is torn.
  if (rest < 2 || word == 0 || n > rest - 2) {
    s->kind = DB_STRETCH_TORN;
    s->size = rest;
    s->fault = rest < 2   ? "a single byte where a length word should begin"
               : word == 0 ? "a zero length word"
                           : std::string(word > 0 ? "a record" : "a free block") + " of " +
                                 std::to_string(n) + " bytes running past the end of the file";
    // The position stays put here, so this flag is what makes the next call return 0.
    w->ended = true;
    return 1;
  }
  if (!read_exact(w->stream, w->body.data(), n)) {
    s->fault = "the data file cannot be read at " + std::to_string(w->position + 2);
    return -1;
  }
  s->size = n;
  s->body = w->body.data();
  s->kind = word < 0 ? DB_STRETCH_FREE : DB_STRETCH_RECORD;
  if (s->kind == DB_STRETCH_RECORD) {
    s->fault = split_record(s->body, n, w->field_names.size(), s);
    if (!s->fault.empty()) {
      // Size and body stay set and the extent is sound, so the walk goes on after it; only the
      // partly filled field lists are dropped.
      s->kind = DB_STRETCH_BROKEN;
      s->texts.clear();
      s->lengths.clear();
    }
  }
  w->position += 2 + n;
  return 1;
}

// Clearing the stream makes a second close do nothing and db_walk_next return 0; the dictionary
// and the read buffer remain.
void db_walk_close(DbWalk* w) {
  if (w->stream != nullptr) plat_stream_close(w->stream);
  w->stream = nullptr;
}
