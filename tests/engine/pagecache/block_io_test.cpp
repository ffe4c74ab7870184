/*
 * Exercises block reads and writes on a real file in a temporary drive, checking both the bytes
 * moved and the refusal of bad requests. Each test fills B.DAT with counting bytes, calls
 * pc_read_block or pc_write_block on its descriptor, then compares the buffer or the whole file
 * with an expected image. The failure tests run a table of cases, some with an injected platform
 * fault, and expect -1 from each.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/pagecache/pagecache.h"
#include "platform/dosfs.h"
#include "tests/support/temp_drive.h"

namespace {

class BlockIoTest : public ::testing::Test {
 protected:
  // Runs even when an ASSERT ends a test early, so a fault still armed is cleared before the close
  // and cannot carry over into the next test.
  void TearDown() override {
    plat_fault_clear();
    if (fd_ >= 0) plat_close(fd_);
  }

  // Opens B.DAT holding `bytes`.
  void open_with(const std::vector<uint8_t>& bytes) {
    drive_.write("B.DAT", bytes);
    fd_ = plat_open_rw_dos(drive_.dos("B.DAT").c_str());
    ASSERT_GE(fd_, 0);
  }

  std::vector<uint8_t> on_disk() const { return drive_.read("B.DAT"); }

  TempDrive drive_{'T'};
  int16_t fd_ = -1;
};

// From 0, each byte below 256 equals its own offset, so a misplaced block shows at once: block 2
// of size 16 must start with 32.
std::vector<uint8_t> counting(size_t n, uint8_t from = 0) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(from + i);
  return v;
}

TEST_F(BlockIoTest, BlockNLiesAtNTimesTheSize) {
  open_with(counting(64));
  std::vector<uint8_t> got(16, 0xEE);
  ASSERT_EQ(pc_read_block(fd_, 2, 16, got.data()), 1);
  EXPECT_EQ(got, counting(16, 32));

  const std::vector<uint8_t> block = counting(16, 200);
  ASSERT_EQ(pc_write_block(fd_, 1, 16, block.data()), 1);
  std::vector<uint8_t> want = counting(64);
  std::copy(block.begin(), block.end(), want.begin() + 16);
  EXPECT_EQ(on_disk(), want);
}

TEST_F(BlockIoTest, WritePastTheEndExtendsTheFile) {
  open_with(counting(8));
  const std::vector<uint8_t> block = counting(8, 100);
  ASSERT_EQ(pc_write_block(fd_, 3, 8, block.data()), 1);
  std::vector<uint8_t> want = counting(8);
  // Block 3 of 8 bytes starts at offset 24, so the gap from 8 to 23 must read as zeros.
  want.resize(24, 0);
  want.insert(want.end(), block.begin(), block.end());
  EXPECT_EQ(on_disk(), want);

  std::vector<uint8_t> got(8);
  ASSERT_EQ(pc_read_block(fd_, 3, 8, got.data()), 1);
  EXPECT_EQ(got, block);
}

TEST_F(BlockIoTest, ReadFailures) {
  struct Case {
    const char* name;
    size_t file_size;
    int32_t block;
    int16_t size;
    int16_t fault_op;  // -1: none
    PlatFaultMode mode;
  };
  // A partial block counts as a failure: with 56 bytes, block 3 of size 16 spans 48 to 63 and only
  // 8 bytes exist.
  const Case cases[] = {
      {"block wholly past the end", 64, 4, 16, -1, PLAT_FAULT_FAIL},
      {"block partly past the end", 56, 3, 16, -1, PLAT_FAULT_FAIL},
      {"empty file", 0, 0, 2, -1, PLAT_FAULT_FAIL},
      {"seek fails", 64, 1, 16, PLAT_OP_SEEK, PLAT_FAULT_FAIL},
      {"read fails", 64, 1, 16, PLAT_OP_READ, PLAT_FAULT_FAIL},
      {"read transfers short", 64, 1, 16, PLAT_OP_READ, PLAT_FAULT_SHORT},
      {"negative block", 64, -1, 16, -1, PLAT_FAULT_FAIL},
      {"negative size", 64, 0, -16, -1, PLAT_FAULT_FAIL},
      // 2^27 * 16 is one past the largest 32-bit offset; (2^28 + 1) * 16
      // wraps to 16 in 32 bits, which is block 1 and must not be read.
      {"offset beyond 32 bits", 64, 134217728, 16, -1, PLAT_FAULT_FAIL},
      {"offset that wraps onto block 1", 64, 268435457, 16, -1, PLAT_FAULT_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_with(counting(c.file_size));
    // Armed after the open, so the count of 1 refers to the block call's own seek or read.
    if (c.fault_op >= 0) plat_fault_arm(static_cast<PlatFaultOp>(c.fault_op), 1, c.mode);
    std::vector<uint8_t> got(64, 0xEE);
    EXPECT_EQ(pc_read_block(fd_, c.block, c.size, got.data()), -1);
    plat_fault_clear();
    plat_close(fd_);
    // Keeps TearDown from closing the same descriptor twice.
    fd_ = -1;
  }
}

TEST_F(BlockIoTest, WriteFailures) {
  struct Case {
    const char* name;
    int32_t block;
    int16_t size;
    int16_t fault_op;
    PlatFaultMode mode;
    // False for the short write, where some bytes may already be in the file.
    bool file_untouched;  // nothing may reach the file
  };
  const Case cases[] = {
      {"seek fails", 1, 16, PLAT_OP_SEEK, PLAT_FAULT_FAIL, true},
      {"write fails", 1, 16, PLAT_OP_WRITE, PLAT_FAULT_FAIL, true},
      {"write transfers short", 1, 16, PLAT_OP_WRITE, PLAT_FAULT_SHORT, false},
      {"negative block", -1, 16, -1, PLAT_FAULT_FAIL, true},
      {"offset beyond 32 bits", 134217728, 16, -1, PLAT_FAULT_FAIL, true},
      {"offset that wraps onto block 1", 268435457, 16, -1, PLAT_FAULT_FAIL, true},
  };
  // Values 150 to 213 never match the file's 0 to 63, so any stray byte is visible.
  const std::vector<uint8_t> block = counting(64, 150);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_with(counting(64));
    // Leave the position somewhere else, so a write without a proper seek
    // would land there.
    std::vector<uint8_t> scratch(8);
    // Leaves the position at 48, where a stray 16-byte write would alter bytes 48 to 63.
    ASSERT_EQ(pc_read_block(fd_, 5, 8, scratch.data()), 1);
    if (c.fault_op >= 0) plat_fault_arm(static_cast<PlatFaultOp>(c.fault_op), 1, c.mode);
    EXPECT_EQ(pc_write_block(fd_, c.block, c.size, block.data()), -1);
    plat_fault_clear();
    if (c.file_untouched) {
      EXPECT_EQ(on_disk(), counting(64));
    }
    plat_close(fd_);
    fd_ = -1;
  }
}

}  // namespace
