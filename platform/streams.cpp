// Read streams of the DOS file layer (see dosfs.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/dosfs.h"
#include "platform/platform_internal.h"

using namespace plat_internal;

// ---- Read streams ----------------------------------------------------------------
//
// A stream reads through a buffer of its own with pread, at a position it
// keeps itself: a seek is no system call, and a seek that lands inside the
// bytes already buffered reads nothing again. The readers of the foreign
// catalogs seek before nearly every field, so this is their hot path.

namespace {

constexpr int32_t kStreamBuffer = 64 * 1024;

}  // namespace

struct PlatStream {
  int hfd;
  int64_t position;    // of the next byte to read
  int64_t buf_start;   // file offset of buf[0]
  int32_t buf_length;  // bytes valid in buf
  uint8_t buf[kStreamBuffer];
};

namespace {

// Opens a resolved host path as a read stream; a directory can be opened but
// not read, so it is refused here.
PlatStream* open_stream_resolved(const char* path) {
  int hfd;
  // O_NONBLOCK keeps a FIFO from blocking the open; only a file that is not
  // a directory, FIFO or socket is read, in blocking mode.
  do {
    hfd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (hfd < 0 && errno == EINTR);
  if (hfd < 0) return nullptr;
  struct stat st;
  if (fstat(hfd, &st) != 0 || S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode) ||
      S_ISSOCK(st.st_mode) || fcntl(hfd, F_SETFL, fcntl(hfd, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(hfd);
    return nullptr;
  }
  PlatStream* s = new (std::nothrow) PlatStream;
  if (s == nullptr) {
    close(hfd);
    return nullptr;
  }
  s->hfd = hfd;
  s->position = 0;
  s->buf_start = 0;
  s->buf_length = 0;
  return s;
}

// Makes the byte at the stream's position available in the buffer: the
// number of bytes from there on that are buffered (0 at the end of the file),
// or -1 when the host read fails.
int32_t buffered_ahead(PlatStream* s) {
  const int64_t offset = s->position - s->buf_start;
  if (offset >= 0 && offset < s->buf_length) return static_cast<int32_t>(s->buf_length - offset);
  s->buf_start = s->position;
  s->buf_length = 0;
  const int32_t got = read_at(s->hfd, s->position, s->buf, kStreamBuffer);
  if (got < 0) return -1;
  s->buf_length = got;
  return got;
}

// Copies up to n bytes from the stream's position: the count (short at the
// end of the file), or -1 when a host read failed. Large reads bypass the
// buffer.
int32_t stream_take(PlatStream* s, uint8_t* out, int32_t n) {
  int32_t total = 0;
  while (total < n) {
    if (n - total >= kStreamBuffer && !(s->position >= s->buf_start &&
                                        s->position < s->buf_start + s->buf_length)) {
      const int32_t got = read_at(s->hfd, s->position, out + total, n - total);
      if (got < 0) return -1;
      s->position += got;
      total += got;
      break;
    }
    const int32_t ahead = buffered_ahead(s);
    if (ahead < 0) return -1;
    if (ahead == 0) break;
    const int32_t chunk = ahead < n - total ? ahead : n - total;
    std::memcpy(out + total, s->buf + (s->position - s->buf_start), static_cast<size_t>(chunk));
    s->position += chunk;
    total += chunk;
  }
  return total;
}

}  // namespace

PlatStream* plat_stream_open_host(const char* host_path) {
  if (fault(PLAT_OP_OPEN) != FAULT_NONE) return nullptr;
  char resolved[PLAT_MAX_HOST_PATH];
  if (plat_resolve_host(host_path, resolved, sizeof(resolved)) != 1) return nullptr;
  return open_stream_resolved(resolved);
}

PlatStream* plat_stream_open_dos(const char* dos_name) {
  if (fault(PLAT_OP_OPEN) != FAULT_NONE) return nullptr;
  char resolved[PLAT_MAX_HOST_PATH];
  if (plat_dos_to_host(dos_name, resolved, sizeof(resolved)) != 1) return nullptr;
  return open_stream_resolved(resolved);
}

int32_t plat_stream_read(PlatStream* s, void* buf, int32_t n) {
  FaultResult f = fault(PLAT_OP_READ);
  if (s == nullptr || n < 0 || (n > 0 && buf == nullptr) || f == FAULT_FAIL) return -1;
  if (f == FAULT_SHORT && n > 0) --n;
  return stream_take(s, static_cast<uint8_t*>(buf), n);
}

int32_t plat_stream_gets(PlatStream* s, char* buf, int32_t size) {
  FaultResult f = fault(PLAT_OP_READ);
  // A buffer of one byte could only ever hold the terminator, which would be
  // indistinguishable from the end of the file.
  if (s == nullptr || buf == nullptr || size < 2 || f == FAULT_FAIL) return -1;
  int32_t limit = size - 1;
  if (f == FAULT_SHORT) --limit;
  int32_t count = 0;
  while (count < limit) {
    const int32_t ahead = buffered_ahead(s);
    if (ahead < 0) {
      buf[count] = '\0';
      return -1;
    }
    if (ahead == 0) break;
    const char c = static_cast<char>(s->buf[s->position - s->buf_start]);
    ++s->position;
    buf[count++] = c;
    if (c == '\n') break;
  }
  buf[count] = '\0';
  return count;
}

int32_t plat_stream_seek(PlatStream* s, int32_t offset) {
  FaultResult f = fault(PLAT_OP_SEEK);
  if (s == nullptr || offset < 0 || f != FAULT_NONE) return -1;
  s->position = offset;
  return offset;
}

int32_t plat_stream_tell(PlatStream* s) {
  if (s == nullptr) return -1;
  return s->position > INT32_MAX ? -1 : static_cast<int32_t>(s->position);
}

int32_t plat_stream_size(PlatStream* s) {
  if (s == nullptr) return -1;
  struct stat st;
  if (fstat(s->hfd, &st) != 0 || st.st_size > kMaxPosition) return -1;
  return static_cast<int32_t>(st.st_size);
}

int16_t plat_stream_close(PlatStream* s) {
  FaultResult f = fault(PLAT_OP_CLOSE);
  if (s == nullptr) return -1;
  int rc = close(s->hfd);
  delete s;
  return (rc != 0 || f != FAULT_NONE) ? -1 : 0;
}
