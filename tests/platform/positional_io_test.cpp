// Descriptor positions kept by the layer: positional transfers behave exactly
// like a seek followed by a read or write, descriptors on one file keep
// positions of their own, and the fault switch sees the same calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dosfs.h"
#include "tests/support/temp_drive.h"

namespace {

std::vector<uint8_t> bytes_of(const char* text) {
  return std::vector<uint8_t>(text, text + std::strlen(text));
}

class PositionalIo : public ::testing::Test {
 protected:
  void SetUp() override {
    drive_.write("F", bytes_of("0123456789"));
    fd_ = plat_open_rw_dos("D:\\F");
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    plat_fault_clear();
    if (fd_ >= 0) plat_close(fd_);
  }
  TempDrive drive_{'D'};
  int16_t fd_ = -1;
};

TEST_F(PositionalIo, TransferAtAnOffsetLeavesThePositionPastIt) {
  char buf[8] = {};
  EXPECT_EQ(plat_read_at(fd_, 6, buf, 3), 3);
  EXPECT_STREQ(buf, "678");
  EXPECT_EQ(plat_tell(fd_), 9);
  EXPECT_EQ(plat_read(fd_, buf, 8), 1);  // goes on from there
  EXPECT_EQ(buf[0], '9');

  EXPECT_EQ(plat_write_at(fd_, 2, "ab", 2), 2);
  EXPECT_EQ(plat_tell(fd_), 4);
  EXPECT_EQ(plat_write(fd_, "c", 1), 1);
  // Past the end: the file grows, the gap reads as zeros.
  EXPECT_EQ(plat_write_at(fd_, 12, "Z", 1), 1);
  EXPECT_EQ(plat_seek_end(fd_), 13);
  EXPECT_EQ(plat_tell(fd_), 13);
  std::vector<uint8_t> want = bytes_of("01abc56789");
  want.insert(want.end(), {0, 0, 'Z'});
  EXPECT_EQ(drive_.read("F"), want);

  EXPECT_EQ(plat_read_at(fd_, 20, buf, 4), 0);  // at or past the end: nothing
  EXPECT_EQ(plat_tell(fd_), 20);
  EXPECT_EQ(plat_read_at(fd_, -1, buf, 1), -1);
  EXPECT_EQ(plat_tell(fd_), 20);  // a refused offset does not move
  EXPECT_EQ(plat_read_at(99, 0, buf, 1), -1);
  EXPECT_EQ(plat_write_at(99, 0, buf, 1), -1);
}

TEST_F(PositionalIo, EveryDescriptorHasItsOwnPosition) {
  const int16_t other = plat_open_rw_dos("D:\\F");
  ASSERT_GE(other, 0);
  char a[4] = {}, b[4] = {};
  ASSERT_EQ(plat_seek(fd_, 7), 7);
  ASSERT_EQ(plat_read(other, b, 2), 2);
  ASSERT_EQ(plat_read(fd_, a, 2), 2);
  EXPECT_STREQ(a, "78");
  EXPECT_STREQ(b, "01");
  // A write through one is seen by a read through the other.
  ASSERT_EQ(plat_write(fd_, "X", 1), 1);
  ASSERT_EQ(plat_read_at(other, 9, b, 1), 1);
  EXPECT_EQ(b[0], 'X');
  EXPECT_EQ(plat_seek_end(other), 10);
  EXPECT_EQ(plat_tell(fd_), 10);
  // A closed number reopened starts at 0 again.
  EXPECT_EQ(plat_close(other), 0);
  const int16_t again = plat_open_rw_dos("D:\\F");
  EXPECT_EQ(again, other);
  EXPECT_EQ(plat_tell(again), 0);
  EXPECT_EQ(plat_close(again), 0);
}

TEST_F(PositionalIo, TheEndFollowsTheLayersOwnWritesAndIsAskedAgainWhenTold) {
  EXPECT_EQ(plat_seek_end(fd_), 10);
  EXPECT_EQ(plat_write_at(fd_, 10, "ab", 2), 2);
  EXPECT_EQ(plat_seek_end(fd_), 12);
  EXPECT_EQ(plat_write_at(fd_, 3, "c", 1), 1);  // inside: the size stays
  EXPECT_EQ(plat_seek_end(fd_), 12);

  // A write that comes back short leaves the size to be asked again.
  plat_fault_arm(PLAT_OP_WRITE, 1, PLAT_FAULT_SHORT);
  EXPECT_EQ(plat_write_at(fd_, 12, "de", 2), 1);
  plat_fault_clear();
  EXPECT_EQ(plat_seek_end(fd_), 13);

  // Changed behind the layer's back: right again once it is told.
  drive_.write("F", bytes_of("0123"));
  plat_file_changed(fd_);
  EXPECT_EQ(plat_seek_end(fd_), 4);

  // Two descriptors on one file: each sees the other's appends.
  const int16_t other = plat_open_rw_dos("d:\\f");  // the same file, spelt otherwise
  ASSERT_GE(other, 0);
  EXPECT_EQ(plat_seek_end(other), 4);
  EXPECT_EQ(plat_write_at(fd_, 4, "xyz", 3), 3);
  EXPECT_EQ(plat_seek_end(other), 7);
  EXPECT_EQ(plat_write_at(other, 7, "w", 1), 1);
  EXPECT_EQ(plat_seek_end(fd_), 8);
  EXPECT_EQ(plat_close(other), 0);
  EXPECT_EQ(drive_.read("F"), bytes_of("0123xyzw"));
}

TEST_F(PositionalIo, SmallReadsAlwaysSeeWhatTheFileHolds) {
  std::vector<uint8_t> bytes(10000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i % 251);
  drive_.write("F", bytes);
  plat_file_changed(fd_);
  auto read = [&](int16_t fd, int32_t at, int32_t n) {
    std::vector<uint8_t> got(static_cast<size_t>(n));
    const int32_t count = plat_read_at(fd, at, got.data(), n);
    got.resize(count < 0 ? 0 : static_cast<size_t>(count));
    return got;
  };
  auto slice = [&](int32_t at, int32_t n) {
    const int32_t end = std::min<int32_t>(at + n, static_cast<int32_t>(bytes.size()));
    return at >= end ? std::vector<uint8_t>{}
                     : std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + end);
  };
  // Within a block, across the edge of one, at and past the end.
  for (int32_t at : {0, 2, 4094, 4095, 4096, 8190, 9990, 9999, 10000, 12000}) {
    for (int32_t n : {1, 2, 300, 512}) {
      SCOPED_TRACE(std::to_string(at) + "+" + std::to_string(n));
      EXPECT_EQ(read(fd_, at, n), slice(at, n));
    }
  }
  // A write through the descriptor is seen at once, inside and past the end.
  ASSERT_EQ(read(fd_, 100, 2), slice(100, 2));
  ASSERT_EQ(plat_write_at(fd_, 101, "\xAA", 1), 1);
  bytes[101] = 0xAA;
  EXPECT_EQ(read(fd_, 100, 4), slice(100, 4));
  ASSERT_EQ(read(fd_, 9998, 2), slice(9998, 2));
  ASSERT_EQ(plat_write_at(fd_, 10000, "\xBB\xCC", 2), 2);
  bytes.push_back(0xBB);
  bytes.push_back(0xCC);
  EXPECT_EQ(read(fd_, 9999, 3), slice(9999, 3));

  // Through two descriptors on the file, each sees the other's writes.
  const int16_t other = plat_open_rw_dos("D:\\F");
  ASSERT_GE(other, 0);
  ASSERT_EQ(read(fd_, 50, 2), slice(50, 2));
  ASSERT_EQ(read(other, 50, 2), slice(50, 2));
  ASSERT_EQ(plat_write_at(other, 51, "\x01", 1), 1);
  ASSERT_EQ(plat_write_at(fd_, 50, "\x02", 1), 1);
  bytes[50] = 0x02;
  bytes[51] = 0x01;
  EXPECT_EQ(read(fd_, 50, 2), slice(50, 2));
  EXPECT_EQ(read(other, 50, 2), slice(50, 2));
  EXPECT_EQ(plat_close(other), 0);

  // Changed behind the layer's back: right again once it is told.
  ASSERT_EQ(read(fd_, 7000, 1), slice(7000, 1));
  bytes[7000] ^= 0xFF;
  drive_.write("F", bytes);
  plat_file_changed(fd_);
  EXPECT_EQ(read(fd_, 7000, 1), slice(7000, 1));
}

TEST_F(PositionalIo, FaultsSeeASeekThenATransfer) {
  struct Case {
    const char* name;
    PlatFaultOp op;
    PlatFaultMode mode;
    int32_t result;    // of the write of "ab" at offset 4
    int32_t position;  // afterwards
    const char* file;
  };
  const Case cases[] = {
      {"seek fails: nothing is written, nothing moves", PLAT_OP_SEEK, PLAT_FAULT_FAIL, -1, 1,
       "0123456789"},
      {"write fails after the seek", PLAT_OP_WRITE, PLAT_FAULT_FAIL, -1, 4, "0123456789"},
      {"write comes back short", PLAT_OP_WRITE, PLAT_FAULT_SHORT, 1, 5, "0123a56789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drive_.write("F", bytes_of("0123456789"));
    ASSERT_EQ(plat_seek(fd_, 1), 1);
    plat_fault_arm(c.op, 1, c.mode);
    EXPECT_EQ(plat_write_at(fd_, 4, "ab", 2), c.result);
    plat_fault_clear();
    EXPECT_EQ(plat_tell(fd_), c.position);
    EXPECT_EQ(drive_.read("F"), bytes_of(c.file));
  }
  plat_fault_count_only();
  char buf[2];
  plat_read_at(fd_, 0, buf, 2);
  plat_write_at(fd_, 0, buf, 2);
  EXPECT_EQ(plat_fault_calls(PLAT_OP_SEEK), 2);
  EXPECT_EQ(plat_fault_calls(PLAT_OP_READ), 1);
  EXPECT_EQ(plat_fault_calls(PLAT_OP_WRITE), 1);
}

TEST_F(PositionalIo, StreamsReadTheSameBytesAcrossTheirBufferAndAfterAnySeek) {
  // Larger than a stream's buffer, so reads cross its edges and large reads
  // go around it.
  std::vector<uint8_t> bytes(200000);
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    if (bytes[i] == '\n') bytes[i] = 'x';  // line ends only where put below
  }
  for (size_t i = 999; i < bytes.size(); i += 1000) bytes[i] = '\n';
  drive_.write("S", bytes);
  PlatStream* s = plat_stream_open_dos("D:\\S");
  ASSERT_NE(s, nullptr);
  struct Step {
    int32_t seek;  // -1: read on from where the last step ended
    int32_t length;
  };
  const Step steps[] = {{0, 10},      {-1, 65526},  {-1, 20},    {65530, 12}, {100, 5},
                        {-1, 150000}, {199990, 50}, {65535, 1},  {131000, 70000},
                        {5, 65536},   {-1, 0},      {300000, 4}};
  int32_t at = 0;
  for (const Step& st : steps) {
    SCOPED_TRACE(std::to_string(st.seek) + " " + std::to_string(st.length));
    if (st.seek >= 0) {
      ASSERT_EQ(plat_stream_seek(s, st.seek), st.seek);
      at = st.seek;
    }
    std::vector<uint8_t> got(static_cast<size_t>(st.length) + 1);
    const int32_t n = plat_stream_read(s, got.data(), st.length);
    const int32_t want = std::max(0, std::min(st.length, static_cast<int32_t>(bytes.size()) - at));
    ASSERT_EQ(n, want);
    EXPECT_TRUE(
        std::equal(got.begin(), got.begin() + n, bytes.begin() + std::min<int32_t>(at, 200000)));
    at += n;
    EXPECT_EQ(plat_stream_tell(s), at);
  }
  // Lines across the buffer's edge.
  ASSERT_EQ(plat_stream_seek(s, 65000), 65000);
  char line[2048];
  EXPECT_EQ(plat_stream_gets(s, line, sizeof line), 1000);
  EXPECT_EQ(line[999], '\n');
  const uint8_t* got_line = reinterpret_cast<const uint8_t*>(line);
  EXPECT_TRUE(std::equal(got_line, got_line + 1000, bytes.begin() + 65000));
  EXPECT_EQ(plat_stream_size(s), 200000);
  EXPECT_EQ(plat_stream_close(s), 0);
}

}  // namespace
