// Block I/O: block n of a file of `size`-byte blocks lies at byte offset
// n * size. Both calls leave pc_error alone.
#include <cstdint>

#include "engine/journal/journal.h"
#include "engine/pagecache/pagecache.h"
#include "platform/dosfs.h"

namespace {

// The byte offset of block `block`: 1 with *offset, else -1.
//
// The offset is the product of the block number and the size. A product that
// does not fit a non-negative 32-bit offset is refused instead of being
// wrapped: a wrapped offset would name some other block of the file and a
// write there would overwrite it. A negative size is refused for the same
// reason (and because it would be a negative transfer count).
int16_t block_offset(int32_t block, int16_t size, int32_t* offset) {
  if (size < 0 || block < 0) return -1;
  const int64_t product = static_cast<int64_t>(block) * size;
  if (product > INT32_MAX) return -1;
  *offset = static_cast<int32_t>(product);
  return 1;
}

}  // namespace

// Each transfer is one positional call of the platform layer: the seek that
// places it costs no system call, and a failed seek transfers nothing.
int16_t pc_read_block(int16_t fd, int32_t block, int16_t size, uint8_t* dst) {
  int32_t offset = 0;
  if (block_offset(block, size, &offset) != 1) return -1;
  if (plat_read_at(fd, offset, dst, size) != size) return -1;
  return 1;
}

int16_t pc_write_block(int16_t fd, int32_t block, int16_t size, const uint8_t* src) {
  int32_t offset = 0;
  if (block_offset(block, size, &offset) != 1) return -1;
  // The journal saves what the write overwrites first, when a run needs it.
  if (jnl_before_write(fd, offset, size, src) != 1) return -1;
  if (plat_write_at(fd, offset, src, size) != size) return -1;
  return 1;
}
