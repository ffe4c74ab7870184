// The platform calls recovery relies on: opening only regular files and
// never through a symbolic link, renaming without ever replacing a file,
// read-only opens, and whether a directory may be changed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/dosfs.h"
#include "platform/durable.h"
#include "tests/support/temp_drive.h"

namespace {

class SafeOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    drive_.write("file", {'a', 'b', 'c'});
    // The link points at a regular file that exists, so a plain open through it would succeed. The
    // ELOOP expected below therefore comes from refusing the link itself.
    ASSERT_EQ(symlink(drive_.host("file").c_str(), drive_.host("link").c_str()), 0);
    ASSERT_EQ(mkdir(drive_.host("dir").c_str(), 0755), 0);
    // A blocking read-only open of a FIFO waits until a writer appears, and none ever does here.
    // An open that looked at the file type only after such a wait would hang the test.
    ASSERT_EQ(mkfifo(drive_.host("fifo").c_str(), 0644), 0);
  }
  TempDrive drive_{'T'};
};

TEST_F(SafeOpen, RegularFilesOnlyNeverThroughALink) {
  struct Case {
    const char* name;
    int error;  // 0: opens
  } cases[] = {{"file", 0}, {"link", ELOOP}, {"dir", EINVAL}, {"fifo", EINVAL}, {"none", ENOENT}};
  for (const Case& c : cases) {
    for (int16_t writable : {0, 1}) {
      if (std::string(c.name) == "dir" && writable == 1) continue;  // EISDIR from the host
      const int16_t fd = plat_open_regular_host(drive_.host(c.name).c_str(), writable);
      if (c.error == 0) {
        EXPECT_GE(fd, 0) << c.name;
        plat_close(fd);
      } else {
        EXPECT_EQ(fd, -1) << c.name;
        EXPECT_EQ(errno, c.error) << c.name << " writable " << writable;
      }
    }
  }
  // The file was opened once read-only and once writable; neither may truncate it.
  EXPECT_TRUE(drive_.read("file") == std::vector<uint8_t>({'a', 'b', 'c'}));
}

TEST_F(SafeOpen, ReadOnlyOpenReadsAndRefusesWrites) {
  const int16_t fd = plat_open_dos("T:\\file", 0);
  ASSERT_GE(fd, 0);
  uint8_t b[3];
  EXPECT_EQ(plat_read(fd, b, 3), 3);
  // Back to offset 0, so a write that got through would replace the 'a' and show in the comparison
  // below.
  EXPECT_EQ(plat_seek(fd, 0), 0);
  EXPECT_EQ(plat_write(fd, "x", 1), -1);
  plat_close(fd);
  EXPECT_TRUE(drive_.read("file") == std::vector<uint8_t>({'a', 'b', 'c'}));
}

TEST_F(SafeOpen, RenameNeverReplacesAFile) {
  drive_.write("new", {'n'});
  // 0 means the target exists and nothing was moved: both names keep their contents. 1, further
  // down, means the rename was done.
  EXPECT_EQ(plat_rename_new_host(drive_.host("new").c_str(), drive_.host("file").c_str()), 0);
  EXPECT_TRUE(drive_.read("file") == std::vector<uint8_t>({'a', 'b', 'c'}));
  EXPECT_TRUE(drive_.exists("new"));
  EXPECT_EQ(plat_rename_new_host(drive_.host("new").c_str(), drive_.host("kept").c_str()), 1);
  EXPECT_FALSE(drive_.exists("new"));
  EXPECT_TRUE(drive_.read("kept") == std::vector<uint8_t>({'n'}));
}

TEST_F(SafeOpen, ParentWritable) {
  EXPECT_EQ(plat_parent_writable(drive_.host("file").c_str()), 1);
  if (getuid() == 0) return;  // root may write anywhere
  chmod(drive_.host("dir").c_str(), 0555);
  // The file dir/x does not exist; the answer depends on the mode of its parent directory alone.
  EXPECT_EQ(plat_parent_writable(drive_.host("dir/x").c_str()), 0);
  chmod(drive_.host("dir").c_str(), 0755);
}

}  // namespace
