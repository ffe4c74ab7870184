// Encoding and decoding of the journal files (see journal_format.h).
// Everything read from a journal is checked before use: paths must fit,
// stretches must check out and lie inside the original length of their
// file.
#include "engine/journal/journal_format.h"

#include <cerrno>
#include <cstring>

#include "platform/durable.h"
#include "platform/le.h"

namespace {

// The two magics differ from their third letter pair on, so a run journal opened as a database
// journal, or the reverse, is classed as damaged instead of being misread.
const uint8_t kJournalMagic[8] = {'V', 'R', 'N', 'J', 'N', 'L', 0x1a, 0x01};
const uint8_t kRunMagic[8] = {'V', 'R', 'N', 'R', 'U', 'N', 0x1a, 0x01};

// The low half goes first: run number 0x0000000100000002 is stored as 02 00 00 00 01 00 00 00.
// get_run_number reverses exactly this split, so the two must change together.
void put_run_number(uint8_t* p, uint64_t n) {
  le_put_u32(p, static_cast<uint32_t>(n));
  le_put_u32(p + 4, static_cast<uint32_t>(n >> 32));
}

uint64_t get_run_number(const uint8_t* p) {
  return static_cast<uint64_t>(le_get_u32(p)) | (static_cast<uint64_t>(le_get_u32(p + 4)) << 32);
}

// Reads exactly n bytes at `offset`: true when all arrived.
bool read_at(int16_t fd, int32_t offset, void* buf, int32_t n) {
  // The && stops the read when the seek did not land on `offset`, so bytes are not taken from
  // wherever the file position was before. A short read counts as failure too.
  return plat_seek(fd, offset) == offset && plat_read(fd, buf, n) == n;
}

bool write_at(int16_t fd, int32_t offset, const void* buf, int32_t n) {
  return plat_seek(fd, offset) == offset && plat_write(fd, buf, n) == n;
}

}  // namespace

// Seeding with the run number ties stretches and run entries to their run: bytes left over from
// another run do not normally check out, even when they are intact.
uint32_t jnl_checksum_start(uint64_t run_number) {
  uint8_t bytes[8];
  put_run_number(bytes, run_number);
  return jnl_checksum(2166136261u, bytes, 8);
}

// This is 32-bit FNV-1a, which relies on unsigned wraparound. Feeding a block in pieces gives the
// same sum as feeding it whole, which the readers use to add the length, the path and the data in
// turn.
uint32_t jnl_checksum(uint32_t sum, const uint8_t* bytes, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    sum ^= bytes[i];
    sum *= 16777619u;
  }
  return sum;
}

int32_t jnl_encode_header(const JnlHeader& h, uint8_t* out, int32_t size) {
  const size_t lengths[3] = {std::strlen(h.run_path), std::strlen(h.file_path[0]),
                             std::strlen(h.file_path[1])};
  const int64_t total = JNL_HEADER_FIXED + static_cast<int64_t>(lengths[0]) +
                        static_cast<int64_t>(lengths[1]) + static_cast<int64_t>(lengths[2]) + 4;
  // The size is settled before the first byte is written, so on -1 `out` is untouched. Paths of
  // 20, 18 and 0 bytes need 30 + 38 + 4 = 72 bytes, with the checksum at offset 68.
  if (total > size) return -1;
  std::memcpy(out, kJournalMagic, 8);
  put_run_number(out + 8, h.run_number);
  le_put_i32(out + 16, h.length[0]);
  le_put_i32(out + 20, h.length[1]);
  int32_t pos = JNL_HEADER_FIXED;
  const char* paths[3] = {h.run_path, h.file_path[0], h.file_path[1]};
  for (int i = 0; i < 3; ++i) {
    le_put_u16(out + 24 + 2 * i, static_cast<uint16_t>(lengths[i]));
    std::memcpy(out + pos, paths[i], lengths[i]);
    pos += static_cast<int32_t>(lengths[i]);
  }
  // The header is summed from the plain starting value, not from jnl_checksum_start, because the
  // run number is already among its own bytes.
  le_put_u32(out + pos, jnl_checksum(2166136261u, out, pos));
  return pos + 4;
}

namespace {

// How the `length` bytes of the open file `fd` begin: 1 they are all zero,
// 2 they begin with `magic` (or with its beginning, in a file shorter than
// it), 0 neither, -1 read failure. A file that is all zero, or shorter than
// its head and starting like it, was cut short while it was written.
int16_t start_kind(int16_t fd, int32_t length, const uint8_t magic[8]) {
  uint8_t bytes[8];
  const int32_t n = length < 8 ? length : 8;
  if (n > 0 && !read_at(fd, 0, bytes, n)) return -1;
  // An empty file gives n = 0, where memcmp reports equality; the n > 0 test sends it on to the
  // zero scan, which has nothing to read and returns 1. A 5-byte file holding the first five magic
  // bytes returns 2.
  if (std::memcmp(bytes, magic, static_cast<size_t>(n)) == 0 && n > 0) return 2;
  static uint8_t block[4096];
  for (int32_t at = 0; at < length;) {
    const int32_t k = length - at < 4096 ? length - at : 4096;
    if (!read_at(fd, at, block, k)) return -1;
    for (int32_t i = 0; i < k; ++i) {
      if (block[i] != 0) return 0;
    }
    at += k;
  }
  return 1;
}

}  // namespace

int16_t jnl_read_header(int16_t fd, JnlHeader* h, int32_t* end) {
  const int32_t length = plat_file_length(fd);
  if (length < 0) return JNL_HEADER_READ_FAILED;
  const int16_t kind = start_kind(fd, length, kJournalMagic);
  if (kind < 0) return JNL_HEADER_READ_FAILED;
  // Unfinished and damaged must stay apart: recovery removes an unfinished journal of the run, but
  // keeps a damaged one under another name.
  if (kind == 1 || (kind == 2 && length < JNL_HEADER_FIXED)) return JNL_HEADER_UNFINISHED;
  if (kind == 0) return JNL_HEADER_DAMAGED;
  uint8_t fixed[JNL_HEADER_FIXED];
  if (!read_at(fd, 0, fixed, JNL_HEADER_FIXED)) return JNL_HEADER_READ_FAILED;
  if (std::memcmp(fixed, kJournalMagic, 8) != 0) return JNL_HEADER_DAMAGED;
  int64_t total = JNL_HEADER_FIXED + 4;
  for (int i = 0; i < 3; ++i) total += le_get_u16(fixed + 24 + 2 * i);
  if (total > length) return JNL_HEADER_UNFINISHED;  // cut short while written
  // From here on *h is filled in before the checksum has been compared, so a caller may use it
  // only when the result is JNL_HEADER_VALID.
  h->run_number = get_run_number(fixed + 8);
  h->length[0] = le_get_i32(fixed + 16);
  h->length[1] = le_get_i32(fixed + 20);
  uint32_t sum = jnl_checksum(2166136261u, fixed, JNL_HEADER_FIXED);
  char* paths[3] = {h->run_path, h->file_path[0], h->file_path[1]};
  int32_t pos = JNL_HEADER_FIXED;
  for (int i = 0; i < 3; ++i) {
    const uint16_t n = le_get_u16(fixed + 24 + 2 * i);
    // Tested before the read because `n` comes from the file and the path buffers hold
    // PLAT_MAX_HOST_PATH bytes, one of them for the terminator.
    if (n >= PLAT_MAX_HOST_PATH) return JNL_HEADER_DAMAGED;
    if (n > 0 && !read_at(fd, pos, paths[i], n)) return JNL_HEADER_READ_FAILED;
    paths[i][n] = '\0';
    // A name holds no zero byte: one would hide what follows it.
    if (std::strlen(paths[i]) != n) return JNL_HEADER_DAMAGED;
    sum = jnl_checksum(sum, reinterpret_cast<const uint8_t*>(paths[i]), n);
    pos += n;
  }
  uint8_t stored[4];
  if (!read_at(fd, pos, stored, 4)) return JNL_HEADER_READ_FAILED;
  if (le_get_u32(stored) != sum) return JNL_HEADER_DAMAGED;
  // A data file is always named; lengths below -1 are never written.
  if (h->file_path[0][0] == '\0' || h->run_path[0] == '\0' || h->length[0] < 0 ||
      h->length[1] < -1) {
    return JNL_HEADER_DAMAGED;
  }
  // Index length and index name must agree: -1 goes with an empty name, and 0 or more with a name.
  // An index file that was empty at the start has length 0 and is still named.
  if ((h->length[1] >= 0) != (h->file_path[1][0] != '\0')) return JNL_HEADER_DAMAGED;
  *end = pos + 4;
  return JNL_HEADER_VALID;
}

void jnl_encode_record_head(uint8_t head[JNL_RECORD_HEAD], uint64_t run_number, int16_t file,
                            int32_t offset, int32_t n, const uint8_t* bytes) {
  // Clearing the head also zeroes bytes 1 to 3, which jnl_walk_stretches requires to be zero.
  std::memset(head, 0, JNL_RECORD_HEAD);
  head[0] = static_cast<uint8_t>(file);
  le_put_i32(head + 4, offset);
  le_put_i32(head + 8, n);
  // Only the first 12 bytes of the head are summed, since the sum itself is stored in the last
  // four.
  uint32_t sum = jnl_checksum(jnl_checksum_start(run_number), head, 12);
  le_put_u32(head + 12, jnl_checksum(sum, bytes, n));
}

void jnl_encode_run_head(uint8_t head[JNL_RUN_HEAD], uint64_t run_number) {
  std::memcpy(head, kRunMagic, 8);
  put_run_number(head + 8, run_number);
}

int32_t jnl_encode_run_entry(uint64_t run_number, const char* path, uint8_t* out, int32_t size) {
  const size_t n = std::strlen(path);
  // The 6 is the 2-byte length plus the 4-byte checksum: a 20-byte path makes a 26-byte entry with
  // its checksum at offset 22.
  if (n >= static_cast<size_t>(PLAT_MAX_HOST_PATH) || static_cast<int64_t>(n) + 6 > size) {
    return -1;
  }
  le_put_u16(out, static_cast<uint16_t>(n));
  std::memcpy(out + 2, path, n);
  const int32_t body = static_cast<int32_t>(n) + 2;
  le_put_u32(out + body, jnl_checksum(jnl_checksum_start(run_number), out, body));
  return body + 4;
}

int16_t jnl_read_run(const char* run_path, JnlRun* run) {
  run->count = 0;
  run->run_number = 0;
  const int16_t fd = plat_open_regular_host(run_path, 0);
  if (fd < 0) {
    // errno is examined before plat_exists_host is called, since a further platform call could
    // overwrite it.
    if (errno == ELOOP || errno == EINVAL) return JNL_RUN_REFUSED;
    return plat_exists_host(run_path) == 1 ? JNL_RUN_READ_FAILED : JNL_RUN_MISSING;
  }
  const int32_t length = plat_file_length(fd);
  int16_t result = JNL_RUN_VALID;
  uint8_t head[JNL_RUN_HEAD];
  if (length < 0) {
    result = JNL_RUN_READ_FAILED;
  } else {
    const int16_t kind = start_kind(fd, length, kRunMagic);
    if (kind < 0) {
      result = JNL_RUN_READ_FAILED;
    } else if (kind == 1 || (kind == 2 && length < JNL_RUN_HEAD)) {
      result = JNL_RUN_UNFINISHED;
    } else if (kind == 0) {
      result = JNL_RUN_DAMAGED;
    }
  }
  if (result == JNL_RUN_VALID && !read_at(fd, 0, head, JNL_RUN_HEAD)) {
    result = JNL_RUN_READ_FAILED;
  }
  if (result != JNL_RUN_VALID) {
    plat_close(fd);
    return result;
  }
  run->run_number = get_run_number(head + 8);
  int32_t pos = JNL_RUN_HEAD;
  for (;;) {
    uint8_t n_bytes[2];
    // Leaving the loop here or at a failed checksum keeps JNL_RUN_VALID and the entries counted so
    // far; a head with no entries is therefore valid with count 0.
    if (!read_at(fd, pos, n_bytes, 2)) break;
    const uint16_t n = le_get_u16(n_bytes);
    uint8_t stored[4];
    if (n >= PLAT_MAX_HOST_PATH || run->count >= JNL_MAX_RUN_ENTRIES + 1) break;
    // With the array full, one more entry is read into `spare`, so that a torn tail still just
    // ends the list while an intact 17th entry makes the run journal damaged.
    char* path = run->count < JNL_MAX_RUN_ENTRIES ? run->entry[run->count] : nullptr;
    static char spare[PLAT_MAX_HOST_PATH];
    if (path == nullptr) path = spare;
    if (!read_at(fd, pos + 2, path, n) || !read_at(fd, pos + 2 + n, stored, 4)) break;
    uint32_t sum = jnl_checksum(jnl_checksum_start(run->run_number), n_bytes, 2);
    sum = jnl_checksum(sum, reinterpret_cast<const uint8_t*>(path), n);
    if (le_get_u32(stored) != sum) break;
    path[n] = '\0';
    if (path == spare || std::strlen(path) != n || n == 0) {
      result = JNL_RUN_DAMAGED;  // more than a run lists, or a name no run writes
      break;
    }
    ++run->count;
    // An entry at offset 16 with a 20-byte path puts the next one at 16 + 2 + 20 + 4 = 42.
    pos += 2 + n + 4;
  }
  plat_close(fd);
  return result;
}

int16_t jnl_read_journal_header(const char* journal_path, JnlHeader* h) {
  const int16_t fd = plat_open_regular_host(journal_path, 0);
  if (fd < 0) {
    if (errno == ELOOP || errno == EINVAL) return JNL_HEADER_REFUSED;
    if (plat_exists_host(journal_path) == 1) return JNL_HEADER_READ_FAILED;
    return JNL_HEADER_MISSING;
  }
  // The offset of the first stretch is dropped here; check_journal and carry_out open the journal
  // again and call jnl_read_header to get it.
  int32_t end = 0;
  const int16_t result = jnl_read_header(fd, h, &end);
  plat_close(fd);
  return result;
}

bool jnl_same_name(const char* stored, const char* derived) {
  const char* a = std::strrchr(stored, '/');
  const char* b = std::strrchr(derived, '/');
  a = a != nullptr ? a + 1 : stored;
  b = b != nullptr ? b + 1 : derived;
  // A stored path that is empty or ends in '/' has no last component and matches nothing, not even
  // another empty name.
  if (*a == '\0') return false;
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    const char x = *a >= 'a' && *a <= 'z' ? static_cast<char>(*a - 32) : *a;
    const char y = *b >= 'a' && *b <= 'z' ? static_cast<char>(*b - 32) : *b;
    if (x != y) return false;
  }
  // The loop stops at the end of the shorter name, so both must have ended: "/a/orders.jnl"
  // matches "/b/ORDERS.JNL", but "ORDERS.JN" does not.
  return *a == *b;
}

int16_t jnl_walk_stretches(int16_t journal, int32_t pos, const JnlHeader& h,
                           const int16_t* files) {
  uint8_t* buffer = nullptr;
  int32_t capacity = 0;
  // A journal without stretches counts as sound. Recovery walks twice, first with `files` null and
  // then writing, so damage is found before this journal changes a file.
  int16_t result = 1;
  for (;;) {
    uint8_t head[JNL_RECORD_HEAD];
    const int32_t got = plat_seek(journal, pos) == pos ? plat_read(journal, head, JNL_RECORD_HEAD)
                                                       : -1;
    if (got < 0) {
      result = -1;
      break;
    }
    if (got != JNL_RECORD_HEAD) break;
    const int32_t n = le_get_i32(head + 8);
    // The length decides how much is read; the checksum then vouches for the
    // rest of the head.
    if (n <= 0 || n > JNL_MAX_STRETCH) break;
    // The buffer is kept between stretches and replaced only by a larger one; its old contents are
    // not needed, so it is freed before the new allocation.
    if (n > capacity) {
      plat_free(buffer);
      buffer = static_cast<uint8_t*>(plat_alloc(static_cast<size_t>(n)));
      capacity = buffer != nullptr ? n : 0;
      if (buffer == nullptr) {
        result = -1;
        break;
      }
    }
    // No seek is needed, as the file position stands right after the head just read.
    const int32_t body = plat_read(journal, buffer, n);
    if (body < 0) {
      result = -1;
      break;
    }
    if (body != n) break;
    uint32_t sum = jnl_checksum(jnl_checksum_start(h.run_number), head, 12);
    if (le_get_u32(head + 12) != jnl_checksum(sum, buffer, n)) break;
    const int16_t file = head[0];
    const int32_t offset = le_get_i32(head + 4);
    // `file` is tested first because it indexes h.length. The sum is taken in 64 bits so that a
    // large offset cannot wrap: with an original length of 1000, offset 900 allows 100 bytes, and
    // 101 makes the journal damaged.
    if (file > 1 || head[1] != 0 || head[2] != 0 || head[3] != 0 || offset < 0 ||
        h.length[file] < 0 || static_cast<int64_t>(offset) + n > h.length[file]) {
      result = 0;
      break;
    }
    if (files != nullptr && (files[file] < 0 || !write_at(files[file], offset, buffer, n))) {
      result = -1;
      break;
    }
    pos += JNL_RECORD_HEAD + n;
  }
  plat_free(buffer);
  return result;
}
