#include "platform/dosfs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_drive.h"

namespace {

// Sets or unsets an environment variable for the life of the object.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvVar() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Changes the working directory for the life of the object.
class WorkingDir {
 public:
  explicit WorkingDir(const std::string& dir) {
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof(buf)) == nullptr) std::abort();
    old_ = buf;
    if (chdir(dir.c_str()) != 0) std::abort();
  }
  ~WorkingDir() {
    if (chdir(old_.c_str()) != 0) std::abort();
  }

 private:
  std::string old_;
};

std::string dos_to_host(const std::string& dos) {
  char host[PLAT_MAX_HOST_PATH];
  if (plat_dos_to_host(dos.c_str(), host, sizeof(host)) != 1) return "<fail>";
  return host;
}

std::string resolve_host(const std::string& path) {
  char out[PLAT_MAX_HOST_PATH];
  if (plat_resolve_host(path.c_str(), out, sizeof(out)) != 1) return "<fail>";
  return out;
}

std::string current_dir(char drive) {
  char out[PLAT_MAX_HOST_PATH];
  if (plat_current_dir(drive, out, sizeof(out)) != 1) return "<fail>";
  return out;
}

void make_dirs(const TempDrive& d, const std::string& rel) {
  std::filesystem::create_directories(d.host(rel));
}

class DosFs : public ::testing::Test {
 protected:
  void TearDown() override { plat_fault_clear(); }
};

// ---- Drives and names ---------------------------------------------------------------

TEST_F(DosFs, DriveLetterMapsToItsHostRoot) {
  TempDrive d('D');
  EnvVar no_q("VORNA_DRIVE_Q", nullptr);
  EnvVar no_c("VORNA_DRIVE_C", nullptr);
  struct Case {
    std::string dos;
    std::string host;
  } cases[] = {
      {"D:\\X.IDX", d.root() + "/X.IDX"},
      {"d:\\x.idx", d.root() + "/x.idx"},    // lower-case drive letter
      {"D:/A/B", d.root() + "/A/B"},         // '/' accepted as separator
      {"D:\\\\A\\\\B\\", d.root() + "/A/B"},  // empty components dropped
      {"D:\\", d.root()},
      {"D:\\.\\A\\.\\B", d.root() + "/A/B"},
      {"D:\\A\\..\\B", d.root() + "/B"},
      {"D:\\..\\..\\B", d.root() + "/B"},  // never above the root
      {"C:\\etc", "/etc"},                  // unmapped C: is the host root
      {"Q:\\X", "<fail>"},                  // unmapped drive
  };
  for (const Case& c : cases) EXPECT_EQ(dos_to_host(c.dos), c.host) << c.dos;
}

TEST_F(DosFs, RootWithTrailingSlashAndEmptyMapping) {
  TempDrive d('E');
  EnvVar slash("VORNA_DRIVE_E", (d.root() + "//").c_str());
  EXPECT_EQ(dos_to_host("E:\\F"), d.root() + "/F");
  EnvVar empty("VORNA_DRIVE_E", "");
  EXPECT_EQ(dos_to_host("E:\\F"), "<fail>");
  EnvVar root("VORNA_DRIVE_E", "/");
  EXPECT_EQ(dos_to_host("E:\\F"), "/F");

  // A relative mapping counts from the working directory, and the result is
  // absolute. Inside the mapped directory it is the current drive.
  make_dirs(d, "rel/cat");
  WorkingDir wd(d.root());
  EnvVar rel("VORNA_DRIVE_E", "rel/cat");
  EXPECT_EQ(dos_to_host("E:\\F"), d.root() + "/rel/cat/F");
  WorkingDir inside(d.host("rel/cat"));
  EnvVar no_c("VORNA_DRIVE_C", nullptr);
  EnvVar rel_here("VORNA_DRIVE_E", ".");
  EXPECT_EQ(plat_current_drive(), 'E');
  EXPECT_EQ(current_dir('E'), "");
  d.write("rel/cat/F", {1});
  EXPECT_EQ(plat_exists_dos("E:\\f"), 1);
  EXPECT_EQ(plat_exists_dos("f"), 1);
}

TEST_F(DosFs, ResultThatDoesNotFitFails) {
  TempDrive d('D');
  std::string exact = d.root() + "/ABC";
  std::vector<char> buf(exact.size() + 1);
  EXPECT_EQ(plat_dos_to_host("D:\\ABC", buf.data(), static_cast<int32_t>(buf.size())), 1);
  EXPECT_EQ(std::string(buf.data()), exact);
  EXPECT_EQ(plat_dos_to_host("D:\\ABCD", buf.data(), static_cast<int32_t>(buf.size())), -1);
  EXPECT_EQ(plat_dos_to_host(nullptr, buf.data(), 10), -1);
  EXPECT_EQ(plat_resolve_host("/x", buf.data(), 2), -1);

  // A very long DOS name does not overflow anything.
  std::string longname = "D:\\" + std::string(PLAT_MAX_HOST_PATH * 2, 'A');
  char host[PLAT_MAX_HOST_PATH];
  EXPECT_EQ(plat_dos_to_host(longname.c_str(), host, sizeof(host)), -1);
}

TEST_F(DosFs, CurrentDriveIsTheDeepestRootHoldingTheWorkingDirectory) {
  TempDrive t('T');
  make_dirs(t, "Sub/Deep");
  EnvVar no_c("VORNA_DRIVE_C", nullptr);
  WorkingDir wd(t.host("Sub/Deep"));

  EXPECT_EQ(plat_current_drive(), 'T');
  EXPECT_EQ(current_dir('T'), "Sub\\Deep");
  EXPECT_EQ(current_dir('t'), "Sub\\Deep");
  EXPECT_EQ(current_dir('C'), "");  // other drives stand at their root
  EXPECT_EQ(current_dir('Q'), "<fail>");

  char small[4];
  EXPECT_EQ(plat_current_dir('T', small, sizeof(small)), -1);

  // Relative names start at the current directory, ".." climbs but stops at
  // the root; a rooted name without drive is on the current drive.
  std::string root = t.root();
  EXPECT_EQ(dos_to_host("X.DB"), root + "/Sub/Deep/X.DB");
  EXPECT_EQ(dos_to_host("T:X.DB"), root + "/Sub/Deep/X.DB");
  EXPECT_EQ(dos_to_host("..\\Y"), root + "/Sub/Y");
  EXPECT_EQ(dos_to_host("..\\..\\..\\..\\Z"), root + "/Z");
  EXPECT_EQ(dos_to_host("\\W"), root + "/W");
  EXPECT_EQ(dos_to_host(""), root + "/Sub/Deep");

  // A deeper mapping of the same directory tree takes over.
  {
    EnvVar e("VORNA_DRIVE_E", t.host("Sub").c_str());
    EXPECT_EQ(plat_current_drive(), 'E');
    EXPECT_EQ(current_dir('E'), "Deep");
    EXPECT_EQ(current_dir('T'), "");
    EXPECT_EQ(dos_to_host("T:REL"), root + "/REL");  // T: now stands at its root
  }

  // At the root itself the current directory is empty.
  WorkingDir at_root(t.root());
  EXPECT_EQ(plat_current_drive(), 'T');
  EXPECT_EQ(current_dir('T'), "");
}

TEST_F(DosFs, RootsOnlyContainWholeComponents) {
  // /tmp/x-AB is not inside a drive mapped at /tmp/x-A.
  TempDrive t('T');
  make_dirs(t, "A");
  make_dirs(t, "AB");
  EnvVar no_c("VORNA_DRIVE_C", nullptr);
  EnvVar f("VORNA_DRIVE_F", t.host("A").c_str());
  WorkingDir wd(t.host("AB"));
  EXPECT_EQ(plat_current_drive(), 'T');
  EXPECT_EQ(current_dir('T'), "AB");
}

TEST_F(DosFs, UnmappedWorkingDirectoryGivesNoCurrentDirectory) {
  // With C: mapped away from "/", a working directory outside every mapped
  // root has no DOS location: relative names fail instead of guessing.
  TempDrive t('T');
  TempDrive c('C');
  make_dirs(t, "inside");
  EnvVar unmap_t("VORNA_DRIVE_T", nullptr);
  WorkingDir wd(t.host("inside"));
  EXPECT_EQ(plat_current_drive(), 'C');
  EXPECT_EQ(current_dir('C'), "<fail>");
  EXPECT_EQ(dos_to_host("REL"), "<fail>");
  EXPECT_EQ(dos_to_host("\\ABS"), c.root() + "/ABS");
}

TEST_F(DosFs, CaseInsensitiveResolutionPrefersExactThenSmallest) {
  TempDrive d('D');
  make_dirs(d, "Catalog/Sub");
  d.write("Catalog/Sub/VrnCat.DB", {1});
  // Three spellings of one name in one directory.
  d.write("Catalog/abc", {1});
  d.write("Catalog/ABC", {2});
  d.write("Catalog/Abc", {3});

  std::string r = d.root();
  struct Case {
    const char* dos;
    std::string host;
  } cases[] = {
      {"D:\\CATALOG\\SUB\\VRNCAT.DB", r + "/Catalog/Sub/VrnCat.DB"},
      {"D:\\catalog\\sub\\vrncat.db", r + "/Catalog/Sub/VrnCat.DB"},
      {"D:\\Catalog\\Sub\\VrnCat.DB", r + "/Catalog/Sub/VrnCat.DB"},
      {"D:\\CATALOG\\abc", r + "/Catalog/abc"},  // exact match wins
      {"D:\\CATALOG\\Abc", r + "/Catalog/Abc"},
      {"D:\\CATALOG\\aBC", r + "/Catalog/ABC"},  // smallest byte-wise: 'A' < 'a'
      // Missing components are kept as written, and so is all below them.
      {"D:\\CATALOG\\NEW.IDX", r + "/Catalog/NEW.IDX"},
      {"D:\\NOPE\\SUB\\X", r + "/NOPE/SUB/X"},
      {"D:\\CATALOG\\SUB\\VRNCAT.DB\\X", r + "/Catalog/Sub/VrnCat.DB/X"},
  };
  for (const Case& c : cases) EXPECT_EQ(dos_to_host(c.dos), c.host) << c.dos;

  EXPECT_EQ(plat_exists_dos("D:\\CATALOG\\SUB\\VRNCAT.DB"), 1);
  EXPECT_EQ(plat_exists_dos("D:\\CATALOG\\SUB"), 1);  // directories exist too
  EXPECT_EQ(plat_exists_dos("D:\\CATALOG\\MISSING"), 0);
  EXPECT_EQ(plat_exists_dos("Q:\\X"), 0);
}

TEST_F(DosFs, NonAsciiBytesMatchOnlyExactly) {
  TempDrive d('D');
  d.write("\xC4x", {1});
  EXPECT_EQ(dos_to_host("D:\\\xC4X"), d.root() + "/\xC4x");
  EXPECT_EQ(dos_to_host("D:\\\xE4X"), d.root() + "/\xE4X");  // not a case variant
}

TEST_F(DosFs, HostPathsResolveRelativeToTheWorkingDirectory) {
  TempDrive d('D');
  make_dirs(d, "Work");
  d.write("Work/Vorna.Cfg", {1});
  d.write("Work/cat.DB", {1});
  WorkingDir wd(d.host("Work"));
  EXPECT_EQ(resolve_host("vorna.cfg"), "Vorna.Cfg");
  EXPECT_EQ(resolve_host("./VORNA.CFG"), "./Vorna.Cfg");
  EXPECT_EQ(resolve_host("CAT.db"), "cat.DB");
  EXPECT_EQ(resolve_host("../WORK//cat.db"), "../Work/cat.DB");
  EXPECT_EQ(resolve_host("missing.db"), "missing.db");
  EXPECT_EQ(resolve_host(d.root() + "/work/VORNA.CFG"), d.root() + "/Work/Vorna.Cfg");
  EXPECT_EQ(resolve_host("/"), "/");
  EXPECT_EQ(plat_exists_host("VORNA.CFG"), 1);
  EXPECT_EQ(plat_exists_host("VORNA.CF"), 0);
  EXPECT_EQ(resolve_host("a\\b"), "a\\b");  // a backslash is part of a host name
}

// ---- Opening ----------------------------------------------------------------------

TEST_F(DosFs, OpenNeverCreatesAndCreateIsExclusive) {
  TempDrive d('D');
  EXPECT_EQ(plat_open_rw_dos("D:\\NEW.DB"), -1);
  EXPECT_FALSE(d.exists("NEW.DB"));
  EXPECT_EQ(plat_open_rw_host(d.host("NEW.DB").c_str()), -1);
  EXPECT_FALSE(d.exists("NEW.DB"));

  int16_t fd = plat_create_dos("D:\\NEW.DB");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(plat_write(fd, "abc", 3), 3);
  EXPECT_EQ(plat_close(fd), 0);
  EXPECT_EQ(d.read("NEW.DB"), (std::vector<uint8_t>{'a', 'b', 'c'}));

  // Creating again fails, in any spelling, and leaves the file alone.
  EXPECT_EQ(plat_create_dos("D:\\NEW.DB"), -1);
  EXPECT_EQ(plat_create_dos("D:\\new.db"), -1);
  EXPECT_EQ(plat_create_host(d.host("NEW.DB").c_str()), -1);
  EXPECT_EQ(d.read("NEW.DB").size(), 3u);

  // Opening an existing file does not truncate it, and finds it in any case.
  fd = plat_open_rw_dos("d:\\new.db");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(plat_seek_end(fd), 3);
  EXPECT_EQ(plat_close(fd), 0);

  make_dirs(d, "DIR");
  EXPECT_EQ(plat_open_rw_dos("D:\\DIR"), -1);
  EXPECT_EQ(plat_open_rw_dos("Q:\\X"), -1);
  EXPECT_EQ(plat_create_dos("Q:\\X"), -1);
  EXPECT_EQ(plat_open_rw_dos(nullptr), -1);
}

TEST_F(DosFs, DescriptorsAreSmallReusedAndValidated) {
  TempDrive d('D');
  d.write("A", {});
  int16_t a = plat_open_rw_dos("D:\\A");
  int16_t b = plat_open_rw_dos("D:\\A");
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_NE(a, b);
  EXPECT_GT(a, 0);  // a zero-filled descriptor never names an open file
  EXPECT_EQ(plat_close(a), 0);
  EXPECT_EQ(plat_open_rw_dos("D:\\A"), a);  // the freed number comes back
  EXPECT_EQ(plat_close(a), 0);
  EXPECT_EQ(plat_close(b), 0);

  uint8_t byte = 0;
  for (int16_t bad : {int16_t{-1}, int16_t{0}, int16_t{4}, a, b, int16_t{255}, int16_t{INT16_MAX}}) {
    EXPECT_EQ(plat_read(bad, &byte, 1), -1) << bad;
    EXPECT_EQ(plat_write(bad, &byte, 1), -1) << bad;
    EXPECT_EQ(plat_seek(bad, 0), -1) << bad;
    EXPECT_EQ(plat_seek_end(bad), -1) << bad;
    EXPECT_EQ(plat_tell(bad), -1) << bad;
    EXPECT_EQ(plat_close(bad), -1) << bad;
  }
}

TEST_F(DosFs, FullDescriptorTableFailsCleanly) {
  TempDrive d('D');
  d.write("A", {});
  std::vector<int16_t> open;
  for (int i = 0; i < 1000; ++i) {
    int16_t fd = plat_open_rw_dos("D:\\A");
    if (fd < 0) break;
    open.push_back(fd);
  }
  EXPECT_LT(open.size(), 1000u);
  EXPECT_GE(open.size(), 20u);
  for (int16_t fd : open) EXPECT_EQ(plat_close(fd), 0);
  int16_t fd = plat_open_rw_dos("D:\\A");
  EXPECT_GE(fd, 0);
  EXPECT_EQ(plat_close(fd), 0);
}

// ---- Descriptor I/O -----------------------------------------------------------------

TEST_F(DosFs, ReadWriteSeekTellEnd) {
  TempDrive d('D');
  int16_t fd = plat_create_dos("D:\\F.DAT");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(plat_write(fd, "0123456789", 10), 10);
  EXPECT_EQ(plat_tell(fd), 10);
  EXPECT_EQ(plat_seek(fd, 3), 3);
  char buf[16] = {};
  EXPECT_EQ(plat_read(fd, buf, 4), 4);
  EXPECT_STREQ(buf, "3456");
  EXPECT_EQ(plat_tell(fd), 7);
  EXPECT_EQ(plat_read(fd, buf, 16), 3);  // short at the end
  EXPECT_EQ(plat_read(fd, buf, 16), 0);  // then nothing
  EXPECT_EQ(plat_read(fd, buf, 0), 0);
  EXPECT_EQ(plat_seek_end(fd), 10);

  // Writing past the end extends the file with zeros.
  EXPECT_EQ(plat_seek(fd, 12), 12);
  EXPECT_EQ(plat_write(fd, "X", 1), 1);
  EXPECT_EQ(plat_seek_end(fd), 13);

  EXPECT_EQ(plat_seek(fd, -1), -1);
  EXPECT_EQ(plat_tell(fd), 13);  // a refused seek does not move
  EXPECT_EQ(plat_read(fd, buf, -1), -1);
  EXPECT_EQ(plat_write(fd, buf, -1), -1);
  EXPECT_EQ(plat_read(fd, nullptr, 1), -1);
  EXPECT_EQ(plat_close(fd), 0);

  std::vector<uint8_t> want = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 0, 0, 'X'};
  EXPECT_EQ(d.read("F.DAT"), want);
}

// ---- Streams -------------------------------------------------------------------------

TEST_F(DosFs, StreamGetsHonoursTheLimit) {
  TempDrive d('D');
  std::string text = std::string("ab\nlonger line\n\n") + '\0' + "z\nlast";
  d.write("t.txt", std::vector<uint8_t>(text.begin(), text.end()));
  PlatStream* s = plat_stream_open_dos("D:\\T.TXT");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(plat_stream_size(s), static_cast<int32_t>(text.size()));

  char buf[8];
  struct Step {
    int32_t size;
    int32_t count;
    std::string text;
  } steps[] = {
      {8, 3, "ab\n"},      // a whole line with its line feed
      {4, 3, "lon"},       // at most size - 1 bytes
      {8, 7, "ger lin"},
      {8, 2, "e\n"},
      {8, 1, "\n"},        // an empty line
      {8, 3, std::string("\0z\n", 3)},  // the count tells about a zero byte
      {8, 4, "last"},      // the last line needs no line feed
      {8, 0, ""},          // end of file
      {8, 0, ""},
  };
  for (const Step& st : steps) {
    std::memset(buf, '#', sizeof(buf));
    int32_t got = plat_stream_gets(s, buf, st.size);
    ASSERT_EQ(got, st.count) << st.text;
    EXPECT_EQ(std::string(buf, static_cast<size_t>(got)), st.text);
    EXPECT_EQ(buf[got], '\0');
  }
  EXPECT_EQ(plat_stream_gets(s, buf, 1), -1);  // no room for any byte
  EXPECT_EQ(plat_stream_gets(s, nullptr, 8), -1);
  EXPECT_EQ(plat_stream_close(s), 0);
}

TEST_F(DosFs, StreamReadSeekTellSize) {
  TempDrive d('D');
  d.write("Bin.Dat", {1, 2, 3, 4, 5});
  PlatStream* s = plat_stream_open_host(d.host("BIN.DAT").c_str());
  ASSERT_NE(s, nullptr);
  uint8_t buf[8] = {};
  EXPECT_EQ(plat_stream_read(s, buf, 2), 2);
  EXPECT_EQ(plat_stream_tell(s), 2);
  EXPECT_EQ(plat_stream_read(s, buf, 8), 3);
  EXPECT_EQ(buf[0], 3);
  EXPECT_EQ(plat_stream_read(s, buf, 8), 0);
  EXPECT_EQ(plat_stream_seek(s, 1), 1);
  EXPECT_EQ(plat_stream_read(s, buf, 1), 1);
  EXPECT_EQ(buf[0], 2);
  EXPECT_EQ(plat_stream_seek(s, -1), -1);
  EXPECT_EQ(plat_stream_size(s), 5);
  EXPECT_EQ(plat_stream_read(s, buf, -1), -1);
  EXPECT_EQ(plat_stream_close(s), 0);

  EXPECT_EQ(plat_stream_open_host(d.host("missing").c_str()), nullptr);
  EXPECT_EQ(plat_stream_open_host(d.root().c_str()), nullptr);  // a directory
  EXPECT_EQ(plat_stream_open_dos("Q:\\X"), nullptr);
  EXPECT_EQ(plat_stream_read(nullptr, buf, 1), -1);
  EXPECT_EQ(plat_stream_seek(nullptr, 0), -1);
  EXPECT_EQ(plat_stream_tell(nullptr), -1);
  EXPECT_EQ(plat_stream_size(nullptr), -1);
  EXPECT_EQ(plat_stream_close(nullptr), -1);
}

// ---- Memory --------------------------------------------------------------------------

TEST_F(DosFs, AllocGivesUsableDistinctBlocks) {
  void* a = plat_alloc(0);
  void* b = plat_alloc(64);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  std::memset(b, 0xAB, 64);
  plat_free(a);
  plat_free(b);
  plat_free(nullptr);
}

TEST_F(DosFs, LargeBlocksStartOnALargeBoundaryAndAreUsableToTheirEnd) {
  // Below, at and past the large-block size, and one not a multiple of it.
  for (const size_t n : {size_t{4096}, PLAT_LARGE_BLOCK, PLAT_LARGE_BLOCK * 2 + 100}) {
    SCOPED_TRACE(n);
    uint8_t* p = static_cast<uint8_t*>(plat_alloc_large(n));
    ASSERT_NE(p, nullptr);
    if (n >= PLAT_LARGE_BLOCK) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % PLAT_LARGE_BLOCK, 0u);
    }
    std::memset(p, 0x5A, n);
    EXPECT_EQ(p[n - 1], 0x5A);
    plat_free(p);
  }
  // Both sizes fail as plat_alloc does under an injected fault.
  for (const size_t n : {size_t{64}, PLAT_LARGE_BLOCK}) {
    plat_fault_arm(PLAT_OP_ALLOC, 1, PLAT_FAULT_FAIL);
    EXPECT_EQ(plat_alloc_large(n), nullptr) << n;
    plat_fault_clear();
  }
}

// ---- Fault injection -----------------------------------------------------------------

// One call of each kind of operation, on a file "F" of ten bytes; returns
// whether the call succeeded in full.
struct FaultFixture {
  TempDrive drive{'D'};
  int16_t fd = -1;
  PlatStream* stream = nullptr;
  FaultFixture() {
    drive.write("F", std::vector<uint8_t>(10, 'x'));
    drive.write("L", {'a', 'b', 'c', '\n'});
    fd = plat_open_rw_dos("D:\\F");
    stream = plat_stream_open_dos("D:\\L");
  }
  ~FaultFixture() {
    plat_fault_clear();
    if (fd >= 0) plat_close(fd);
    if (stream) plat_stream_close(stream);
  }
};

TEST_F(DosFs, FailModeMakesTheNthCallFailAndOnlyThat) {
  struct Case {
    const char* name;
    PlatFaultOp op;
    // Performs one call; returns 1 on success, 0 on failure.
    int (*call)(FaultFixture&);
  } cases[] = {
      {"open_rw_dos", PLAT_OP_OPEN,
       [](FaultFixture&) {
         int16_t f = plat_open_rw_dos("D:\\F");
         if (f >= 0) plat_close(f);
         return f >= 0 ? 1 : 0;
       }},
      {"open_rw_host", PLAT_OP_OPEN,
       [](FaultFixture& x) {
         int16_t f = plat_open_rw_host(x.drive.host("F").c_str());
         if (f >= 0) plat_close(f);
         return f >= 0 ? 1 : 0;
       }},
      {"stream_open", PLAT_OP_OPEN,
       [](FaultFixture&) {
         PlatStream* s = plat_stream_open_dos("D:\\F");
         if (s) plat_stream_close(s);
         return s ? 1 : 0;
       }},
      {"read", PLAT_OP_READ,
       [](FaultFixture& x) {
         uint8_t b[2];
         plat_seek(x.fd, 0);
         return plat_read(x.fd, b, 2) == 2 ? 1 : 0;
       }},
      {"stream_read", PLAT_OP_READ,
       [](FaultFixture& x) {
         uint8_t b[2];
         plat_stream_seek(x.stream, 0);
         return plat_stream_read(x.stream, b, 2) == 2 ? 1 : 0;
       }},
      {"stream_gets", PLAT_OP_READ,
       [](FaultFixture& x) {
         char b[8];
         plat_stream_seek(x.stream, 0);
         return plat_stream_gets(x.stream, b, 8) == 4 ? 1 : 0;
       }},
      {"write", PLAT_OP_WRITE,
       [](FaultFixture& x) {
         plat_seek(x.fd, 0);
         return plat_write(x.fd, "yy", 2) == 2 ? 1 : 0;
       }},
      {"seek", PLAT_OP_SEEK, [](FaultFixture& x) { return plat_seek(x.fd, 4) == 4 ? 1 : 0; }},
      {"seek_end", PLAT_OP_SEEK,
       [](FaultFixture& x) { return plat_seek_end(x.fd) == 10 ? 1 : 0; }},
      {"stream_seek", PLAT_OP_SEEK,
       [](FaultFixture& x) { return plat_stream_seek(x.stream, 1) == 1 ? 1 : 0; }},
      {"close", PLAT_OP_CLOSE,
       [](FaultFixture&) {
         int16_t f = plat_open_rw_dos("D:\\F");
         return plat_close(f) == 0 ? 1 : 0;
       }},
      {"stream_close", PLAT_OP_CLOSE,
       [](FaultFixture&) {
         PlatStream* s = plat_stream_open_dos("D:\\F");
         return plat_stream_close(s) == 0 ? 1 : 0;
       }},
      {"alloc", PLAT_OP_ALLOC,
       [](FaultFixture&) {
         void* p = plat_alloc(8);
         plat_free(p);
         return p ? 1 : 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultFixture x;
    ASSERT_GE(x.fd, 0);
    ASSERT_NE(x.stream, nullptr);

    plat_fault_arm(c.op, 3, PLAT_FAULT_FAIL);
    std::vector<int> got;
    for (int i = 0; i < 5; ++i) got.push_back(c.call(x));
    EXPECT_EQ(got, (std::vector<int>{1, 1, 0, 1, 1}));
    EXPECT_GE(plat_fault_calls(c.op), 5);

    plat_fault_arm(c.op, 2, PLAT_FAULT_FAIL, 1);
    got.clear();
    for (int i = 0; i < 4; ++i) got.push_back(c.call(x));
    EXPECT_EQ(got, (std::vector<int>{1, 0, 0, 0}));

    plat_fault_clear();
    EXPECT_EQ(c.call(x), 1);
    EXPECT_EQ(plat_fault_calls(c.op), 0);  // not counted while off
  }
}

TEST_F(DosFs, FailedCallsHaveNoEffect) {
  FaultFixture x;
  // A failed create makes no file.
  plat_fault_arm(PLAT_OP_OPEN, 1, PLAT_FAULT_FAIL);
  EXPECT_EQ(plat_create_dos("D:\\NEW"), -1);
  EXPECT_FALSE(x.drive.exists("NEW"));

  // A failed write writes nothing; a failed seek does not move.
  plat_fault_clear();
  ASSERT_EQ(plat_seek(x.fd, 2), 2);
  plat_fault_arm(PLAT_OP_WRITE, 1, PLAT_FAULT_FAIL);
  EXPECT_EQ(plat_write(x.fd, "yy", 2), -1);
  EXPECT_EQ(plat_tell(x.fd), 2);
  plat_fault_arm(PLAT_OP_SEEK, 1, PLAT_FAULT_FAIL);
  EXPECT_EQ(plat_seek(x.fd, 7), -1);
  EXPECT_EQ(plat_seek_end(x.fd), 10);  // second call: fine again
  EXPECT_EQ(x.drive.read("F"), std::vector<uint8_t>(10, 'x'));

  // A failed close still frees the descriptor.
  plat_fault_arm(PLAT_OP_CLOSE, 1, PLAT_FAULT_FAIL);
  int16_t fd = x.fd;
  EXPECT_EQ(plat_close(fd), -1);
  x.fd = -1;
  EXPECT_EQ(plat_tell(fd), -1);
  EXPECT_EQ(plat_open_rw_dos("D:\\F"), fd);
  x.fd = fd;
}

TEST_F(DosFs, ShortModeTransfersOneByteLess) {
  FaultFixture x;
  uint8_t b[4] = {};
  plat_fault_arm(PLAT_OP_WRITE, 1, PLAT_FAULT_SHORT);
  EXPECT_EQ(plat_write(x.fd, "abc", 3), 2);
  EXPECT_EQ(plat_write(x.fd, "c", 1), 1);  // next one in full
  plat_fault_arm(PLAT_OP_WRITE, 1, PLAT_FAULT_SHORT);
  EXPECT_EQ(plat_write(x.fd, "", 0), 0);  // never below zero
  EXPECT_EQ(x.drive.read("F"), (std::vector<uint8_t>{'a', 'b', 'c', 'x', 'x', 'x', 'x', 'x',
                                                     'x', 'x'}));

  plat_fault_arm(PLAT_OP_READ, 1, PLAT_FAULT_SHORT);
  plat_seek(x.fd, 0);
  EXPECT_EQ(plat_read(x.fd, b, 4), 3);
  EXPECT_EQ(plat_tell(x.fd), 3);

  plat_fault_arm(PLAT_OP_READ, 1, PLAT_FAULT_SHORT);
  EXPECT_EQ(plat_stream_read(x.stream, b, 4), 3);

  char line[8];
  plat_fault_arm(PLAT_OP_READ, 1, PLAT_FAULT_SHORT, 1);
  plat_stream_seek(x.stream, 0);
  EXPECT_EQ(plat_stream_gets(x.stream, line, 4), 2);  // limit 3 - 1
  EXPECT_STREQ(line, "ab");

  // Operations that move no data fail when armed short.
  plat_fault_arm(PLAT_OP_SEEK, 1, PLAT_FAULT_SHORT);
  EXPECT_EQ(plat_seek(x.fd, 0), -1);
  plat_fault_arm(PLAT_OP_ALLOC, 1, PLAT_FAULT_SHORT);
  EXPECT_EQ(plat_alloc(4), nullptr);
}

TEST_F(DosFs, CountOnlyMeasuresWithoutFailing) {
  FaultFixture x;
  plat_fault_count_only();
  uint8_t b[2];
  plat_seek(x.fd, 0);
  plat_read(x.fd, b, 1);
  plat_read(x.fd, b, 1);
  plat_stream_gets(x.stream, reinterpret_cast<char*>(b), 2);
  EXPECT_EQ(plat_read(99, b, 1), -1);  // a call on a bad descriptor is a call too
  plat_free(plat_alloc(1));
  EXPECT_EQ(plat_fault_calls(PLAT_OP_READ), 4);
  EXPECT_EQ(plat_fault_calls(PLAT_OP_SEEK), 1);
  EXPECT_EQ(plat_fault_calls(PLAT_OP_ALLOC), 1);
  EXPECT_EQ(plat_fault_calls(PLAT_OP_WRITE), 0);

  // Arming one op restarts only its counter; the others go on counting.
  plat_fault_arm(PLAT_OP_READ, 1, PLAT_FAULT_FAIL);
  EXPECT_EQ(plat_fault_calls(PLAT_OP_READ), 0);
  EXPECT_EQ(plat_fault_calls(PLAT_OP_SEEK), 1);
  EXPECT_EQ(plat_read(x.fd, b, 1), -1);
  EXPECT_EQ(plat_read(x.fd, b, 1), 1);
  EXPECT_EQ(plat_fault_calls(PLAT_OP_READ), 2);

  plat_fault_clear();
  EXPECT_EQ(plat_fault_calls(PLAT_OP_SEEK), 0);
  EXPECT_EQ(plat_fault_calls(static_cast<PlatFaultOp>(42)), 0);
}

}  // namespace
