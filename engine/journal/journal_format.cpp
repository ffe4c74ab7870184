// Encoding and decoding of the journal files, and the rollback of one
// database journal (see journal_format.h). Everything read from a journal is
// checked before use: paths must fit, stretches must check out and lie
// inside the original length of their file.
#include "engine/journal/journal_format.h"

#include <cstring>

#include "platform/durable.h"
#include "platform/le.h"

namespace {

const uint8_t kJournalMagic[8] = {'V', 'R', 'N', 'J', 'N', 'L', 0x1a, 0x01};
const uint8_t kRunMagic[8] = {'V', 'R', 'N', 'R', 'U', 'N', 0x1a, 0x01};

void put_run_number(uint8_t* p, uint64_t n) {
  le_put_u32(p, static_cast<uint32_t>(n));
  le_put_u32(p + 4, static_cast<uint32_t>(n >> 32));
}

uint64_t get_run_number(const uint8_t* p) {
  return static_cast<uint64_t>(le_get_u32(p)) | (static_cast<uint64_t>(le_get_u32(p + 4)) << 32);
}

// Reads exactly n bytes at `offset`: true when all arrived.
bool read_at(int16_t fd, int32_t offset, void* buf, int32_t n) {
  return plat_seek(fd, offset) == offset && plat_read(fd, buf, n) == n;
}

bool write_at(int16_t fd, int32_t offset, const void* buf, int32_t n) {
  return plat_seek(fd, offset) == offset && plat_write(fd, buf, n) == n;
}

}  // namespace

uint32_t jnl_checksum_start(uint64_t run_number) {
  uint8_t bytes[8];
  put_run_number(bytes, run_number);
  return jnl_checksum(2166136261u, bytes, 8);
}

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
  le_put_u32(out + pos, jnl_checksum(2166136261u, out, pos));
  return pos + 4;
}

int16_t jnl_read_header(int16_t fd, JnlHeader* h, int32_t* end) {
  uint8_t fixed[JNL_HEADER_FIXED];
  if (plat_seek(fd, 0) != 0) return -1;
  const int32_t got = plat_read(fd, fixed, JNL_HEADER_FIXED);
  if (got < 0) return -1;
  if (got != JNL_HEADER_FIXED || std::memcmp(fixed, kJournalMagic, 8) != 0) return 0;
  h->run_number = get_run_number(fixed + 8);
  h->length[0] = le_get_i32(fixed + 16);
  h->length[1] = le_get_i32(fixed + 20);
  uint32_t sum = jnl_checksum(2166136261u, fixed, JNL_HEADER_FIXED);
  char* paths[3] = {h->run_path, h->file_path[0], h->file_path[1]};
  int32_t pos = JNL_HEADER_FIXED;
  for (int i = 0; i < 3; ++i) {
    const uint16_t n = le_get_u16(fixed + 24 + 2 * i);
    if (n >= PLAT_MAX_HOST_PATH) return 0;
    if (n > 0) {
      const int32_t r = plat_read(fd, paths[i], n);
      if (r < 0) return -1;
      if (r != n) return 0;
    }
    paths[i][n] = '\0';
    sum = jnl_checksum(sum, reinterpret_cast<const uint8_t*>(paths[i]), n);
    pos += n;
  }
  uint8_t stored[4];
  const int32_t r = plat_read(fd, stored, 4);
  if (r < 0) return -1;
  if (r != 4 || le_get_u32(stored) != sum) return 0;
  // A data file is always named; lengths below -1 are never written.
  if (h->file_path[0][0] == '\0' || h->length[0] < 0 || h->length[1] < -1) return 0;
  if ((h->length[1] >= 0) != (h->file_path[1][0] != '\0')) return 0;
  *end = pos + 4;
  return 1;
}

void jnl_encode_record_head(uint8_t head[JNL_RECORD_HEAD], uint64_t run_number, int16_t file,
                            int32_t offset, int32_t n, const uint8_t* bytes) {
  std::memset(head, 0, JNL_RECORD_HEAD);
  head[0] = static_cast<uint8_t>(file);
  le_put_i32(head + 4, offset);
  le_put_i32(head + 8, n);
  uint32_t sum = jnl_checksum(jnl_checksum_start(run_number), head, 12);
  le_put_u32(head + 12, jnl_checksum(sum, bytes, n));
}

void jnl_encode_run_head(uint8_t head[JNL_RUN_HEAD], uint64_t run_number) {
  std::memcpy(head, kRunMagic, 8);
  put_run_number(head + 8, run_number);
}

int32_t jnl_encode_run_entry(uint64_t run_number, const char* path, uint8_t* out, int32_t size) {
  const size_t n = std::strlen(path);
  if (n >= static_cast<size_t>(PLAT_MAX_HOST_PATH) || static_cast<int64_t>(n) + 6 > size) {
    return -1;
  }
  le_put_u16(out, static_cast<uint16_t>(n));
  std::memcpy(out + 2, path, n);
  const int32_t body = static_cast<int32_t>(n) + 2;
  le_put_u32(out + body, jnl_checksum(jnl_checksum_start(run_number), out, body));
  return body + 4;
}

namespace {

// Opens the run journal and checks its head: the descriptor, or -1 (with
// *status 0 when it is missing or belongs to another run, -1 on a failure).
int16_t open_run(const char* run_path, uint64_t run_number, int16_t* status) {
  *status = 0;
  if (plat_exists_host(run_path) != 1) return -1;
  const int16_t fd = plat_open_rw_host(run_path);
  if (fd < 0) {
    *status = -1;
    return -1;
  }
  uint8_t head[JNL_RUN_HEAD];
  const int32_t got = plat_seek(fd, 0) == 0 ? plat_read(fd, head, JNL_RUN_HEAD) : -1;
  if (got < 0) *status = -1;
  if (got != JNL_RUN_HEAD || std::memcmp(head, kRunMagic, 8) != 0 ||
      get_run_number(head + 8) != run_number) {
    plat_close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int16_t jnl_run_number(const char* run_path, uint64_t* run_number) {
  if (plat_exists_host(run_path) != 1) return 0;
  const int16_t fd = plat_open_rw_host(run_path);
  if (fd < 0) return -1;
  uint8_t head[JNL_RUN_HEAD];
  const int32_t got = plat_seek(fd, 0) == 0 ? plat_read(fd, head, JNL_RUN_HEAD) : -1;
  plat_close(fd);
  if (got < 0) return -1;
  if (got != JNL_RUN_HEAD || std::memcmp(head, kRunMagic, 8) != 0) return 0;
  *run_number = get_run_number(head + 8);
  return 1;
}

int16_t jnl_run_is_live(const char* run_path, uint64_t run_number) {
  int16_t status = 0;
  const int16_t fd = open_run(run_path, run_number, &status);
  if (fd < 0) return status;
  plat_close(fd);
  return 1;
}

int16_t jnl_run_entries(const char* run_path, uint64_t run_number,
                        void (*each)(const char* path, void* context), void* context) {
  int16_t status = 0;
  const int16_t fd = open_run(run_path, run_number, &status);
  if (fd < 0) return status < 0 ? -1 : 1;
  char path[PLAT_MAX_HOST_PATH];
  for (;;) {
    uint8_t length[2];
    if (plat_read(fd, length, 2) != 2) break;
    const uint16_t n = le_get_u16(length);
    uint8_t stored[4];
    if (n >= PLAT_MAX_HOST_PATH || plat_read(fd, path, n) != n || plat_read(fd, stored, 4) != 4) {
      break;
    }
    uint32_t sum = jnl_checksum(jnl_checksum_start(run_number), length, 2);
    sum = jnl_checksum(sum, reinterpret_cast<const uint8_t*>(path), n);
    if (le_get_u32(stored) != sum) break;
    path[n] = '\0';
    each(path, context);
  }
  plat_close(fd);
  return 1;
}

namespace {

// Writes the journal's saved stretches back into `files` and returns true
// when every one that checks out was written.
bool restore_stretches(int16_t journal, int32_t pos, const JnlHeader& h, const int16_t files[2]) {
  uint8_t* buffer = nullptr;
  int32_t capacity = 0;
  bool ok = true;
  for (;;) {
    uint8_t head[JNL_RECORD_HEAD];
    if (!read_at(journal, pos, head, JNL_RECORD_HEAD)) break;
    const int16_t file = head[0];
    const int32_t offset = le_get_i32(head + 4);
    const int32_t n = le_get_i32(head + 8);
    if (file > 1 || head[1] != 0 || head[2] != 0 || head[3] != 0 || n <= 0 ||
        n > JNL_MAX_STRETCH || offset < 0 || files[file] < 0 ||
        static_cast<int64_t>(offset) + n > h.length[file]) {
      break;
    }
    if (n > capacity) {
      plat_free(buffer);
      buffer = static_cast<uint8_t*>(plat_alloc(static_cast<size_t>(n)));
      capacity = buffer != nullptr ? n : 0;
      if (buffer == nullptr) {
        ok = false;
        break;
      }
    }
    if (plat_read(journal, buffer, n) != n) break;
    uint32_t sum = jnl_checksum(jnl_checksum_start(h.run_number), head, 12);
    if (le_get_u32(head + 12) != jnl_checksum(sum, buffer, n)) break;
    if (!write_at(files[file], offset, buffer, n)) {
      ok = false;
      break;
    }
    pos += JNL_RECORD_HEAD + n;
  }
  plat_free(buffer);
  return ok;
}

}  // namespace

int16_t jnl_rollback_file(const char* journal_path) {
  const int16_t journal = plat_open_rw_host(journal_path);
  if (journal < 0) return plat_exists_host(journal_path) == 1 ? -1 : 1;
  static JnlHeader h;  // large; the rollback is never re-entered
  int32_t pos = 0;
  const int16_t header = jnl_read_header(journal, &h, &pos);
  if (header < 0) {
    plat_close(journal);
    return -1;
  }
  bool ok = true;
  if (header == 1) {
    int16_t files[2] = {-1, -1};
    for (int i = 0; i < 2 && ok; ++i) {
      if (h.length[i] < 0) continue;
      files[i] = plat_open_rw_host(h.file_path[i]);
      if (files[i] < 0) ok = false;
    }
    ok = ok && restore_stretches(journal, pos, h, files);
    for (int i = 0; i < 2; ++i) {
      if (files[i] < 0) continue;
      if (ok && (plat_truncate(files[i], h.length[i]) != 1 || plat_sync(files[i]) != 1)) {
        ok = false;
      }
      if (plat_close(files[i]) != 0) ok = false;
    }
  }
  plat_close(journal);
  if (!ok) return -1;
  if (plat_remove_host(journal_path) < 0 || plat_sync_parent(journal_path) != 1) return -1;
  return 1;
}
