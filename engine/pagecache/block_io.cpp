// Block I/O: block n of a file of `size`-byte blocks lies at byte offset
// n * size. Both calls leave pc_error alone.
#include <cstdint>

#include "engine/pagecache/journal.h"
#include "engine/pagecache/pagecache.h"
#include "platform/dosfs.h"

namespace {

// Seeks `fd` to the start of block `block`. 1 when the file position is now
// exactly that offset, else -1.
//
// The offset is the product of the block number and the size. A product that
// does not fit a non-negative 32-bit offset is refused instead of being
// wrapped: a wrapped offset would name some other block of the file and a
// write there would overwrite it. A negative size is refused for the same
// reason (and because it would be a negative transfer count).
int16_t seek_to_block(int16_t fd, int32_t block, int16_t size) {
  if (size < 0 || block < 0) return -1;
  const int64_t offset = static_cast<int64_t>(block) * size;
  if (offset > INT32_MAX) return -1;
  const int32_t want = static_cast<int32_t>(offset);
  // A failed seek reports -1, which can never equal a valid offset.
  if (plat_seek(fd, want) != want) return -1;
  return 1;
}

}  // namespace

int16_t pc_read_block(int16_t fd, int32_t block, int16_t size, uint8_t* dst) {
  if (seek_to_block(fd, block, size) != 1) return -1;
  if (plat_read(fd, dst, size) != size) return -1;
  return 1;
}

int16_t pc_write_block(int16_t fd, int32_t block, int16_t size, const uint8_t* src) {
  if (jnl_before_write(fd, static_cast<int64_t>(block) * size, size, src) != 1) return -1;
  if (seek_to_block(fd, block, size) != 1) return -1;
  if (plat_write(fd, src, size) != size) return -1;
  return 1;
}
