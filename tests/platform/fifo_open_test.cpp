// A FIFO where a file is expected (a database, vorna.cfg, a foreign
// catalog) never blocks an open: every way of opening a file refuses it at
// once, and a regular file still opens and reads as before.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/dosfs.h"
#include "platform/durable.h"
#include "tests/support/temp_drive.h"

namespace {

TEST(FifoOpen, RefusedAtOnceByEveryOpen) {
  TempDrive drive('T');
  drive.write("file", {'a', 'b', 'c'});
  ASSERT_EQ(mkfifo(drive.host("fifo").c_str(), 0644), 0);
  // A blocked open would hang the test: the alarm ends it instead.
  alarm(20);
  for (const char* name : {"file", "fifo"}) {
    SCOPED_TRACE(name);
    const bool regular = std::string(name) == "file";
    const std::string host = drive.host(name);
    const std::string dos = std::string("T:\\") + name;
    for (int16_t fd : {plat_open_dos(dos.c_str(), 0), plat_open_dos(dos.c_str(), 1),
                       plat_open_rw_dos(dos.c_str()), plat_open_rw_host(host.c_str())}) {
      EXPECT_EQ(fd >= 0, regular);
      if (fd >= 0) {
        uint8_t b[3];
        EXPECT_EQ(plat_read(fd, b, 3), 3);
        plat_close(fd);
      }
    }
    PlatStream* s = plat_stream_open_host(host.c_str());
    EXPECT_EQ(s != nullptr, regular);
    if (s != nullptr) {
      uint8_t b[3];
      EXPECT_EQ(plat_stream_read(s, b, 3), 3);
      plat_stream_close(s);
    }
    // The lock's own open does not block either.
    const int32_t lock = plat_lock_host(host.c_str(), 1);
    if (lock >= 0) plat_unlock(lock);
  }
  alarm(0);
}

}  // namespace
