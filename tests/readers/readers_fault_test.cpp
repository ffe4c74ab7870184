// The three readers under failing file operations: a catalog file that
// exists but cannot be opened, and reads that fail or come back short at
// every point of a conversion. Each case runs in a child process (the
// readers end the run through cat_exit) and must end with a code of the
// exit table, never with a crash.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>

#include "catalog/catalog.h"
#include "gtest/gtest.h"
#include "platform/dosfs.h"
#include "platform/durable.h"
#include "tests/support/temp_drive.h"
#include "tools/writers/foreign_writers.h"
#include "tools/writers/vorna_schema.h"

namespace {

class ReaderFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The children's syncs need not reach the disk: only their results count.
    plat_sync_skip(1);
    ASSERT_EQ(vorna_engine_setup(), 1);
    ASSERT_EQ(vorna_create_catalog("T:", "T:"), 1);
    db_close_all();
    for (const char* name : kFiles) pristine_.push_back(drive_.read(name));
    VornaConfig config;
    config.files_db_dir = "T:";
    config.catalog_dir = "T:";
    const std::vector<uint8_t> bytes = vorna_config_bytes(config);
    memcpy(cat_config.block1, bytes.data(), CAT_BLOCK1_SIZE);
    memcpy(cat_config.block2, bytes.data() + CAT_BLOCK1_SIZE, CAT_BLOCK2_SIZE);
    base_ = drive_.host("OLD");
    argv_[0] = const_cast<char*>("reader");
    argv_[1] = base_.data();
    argv_[2] = nullptr;
    cat_argc = 2;
    cat_argv = argv_;

    KalmetrixCatalog k;
    k.directories = {"\\", "\\UTIL"};
    k.categories = {"One"};
    k.entries = {kalmetrix_disk("K1", 0, 1, 0), kalmetrix_file("A", "ZIP", 1, 1, 0),
                 kalmetrix_member("M", "TXT", 1, 0), kalmetrix_disk("K2", 0, -1, 0),
                 kalmetrix_file("B", "", 0, 1, 0)};
    ASSERT_TRUE(kalmetrix_write(base_, k));

    DurmondCatalog d;
    DurmondDisk disk;
    disk.volume = "D1";
    d.disks = {disk};
    DurmondFile file;
    file.volume = "D1";
    file.name_field = durmond_name("F", "TXT");
    file.description = "Text";
    DurmondFile member = file;
    member.kind = DURMOND_ZIP;
    member.archive = "ARC.ZIP";
    d.files = {file, member};
    ASSERT_TRUE(durmond_write(base_, d));

    TelvantoCatalog t;
    TelvantoDisk tdisk;
    tdisk.volume = "T1         ";
    tdisk.files = {{"README.DOC  ", true, "Read me", -1, -1}, {"X.TXT       ", false, "", -1, -1}};
    t.disks = {tdisk, tdisk};
    t.disks[1].volume = "T2         ";
    ASSERT_TRUE(telvanto_write(base_, t));
  }

  // Every case starts from the empty catalog: the children write to it.
  // Journals a failed child could not roll back are dropped with it.
  void restore() const {
    for (size_t i = 0; i < pristine_.size(); ++i) drive_.write(kFiles[i], pristine_[i]);
    for (const char* base : {"VRNDESC", "VRNCAT", "VRNDISK", "VRNMEMB"}) {
      for (const char* ext : {".JNL", ".JNR"}) unlink(drive_.host(std::string(base) + ext).c_str());
    }
  }

  // Opens the program's databases as its main sequence does; the child's
  // own output is not wanted here.
  static void open_for(CatProgram program) {
    if (freopen("/dev/null", "w", stdout) == nullptr) return;
    cat_program = program;
    db_setup(1, 2048);
    if (program != CAT_KALMCONV) cat_open_description();
    bt_add_buffers(20);
    cat_open_catalog();
  }

  static void convert(CatProgram program) {
    if (program == CAT_KALMCONV) cat_convert_kalmetrix();
    if (program == CAT_DURMCONV) cat_convert_durmond();
    if (program == CAT_TELVCONV) cat_convert_telvanto();
    cat_exit(0);
  }

  static constexpr const char* kFiles[] = {"VRNDESC.DB", "VRNDESC.IDX", "VRNCAT.DB",
                                           "VRNCAT.IDX",  "VRNDISK.DB",  "VRNDISK.IDX",
                                           "VRNMEMB.DB",  "VRNMEMB.IDX"};
  void TearDown() override { plat_sync_skip(0); }

  TempDrive drive_{'T'};
  std::vector<std::vector<uint8_t>> pristine_;
  std::string base_;
  char* argv_[3];
};

// The codes a conversion may end with once its databases are open.
bool ended_with_table_code(int status) {
  static const std::set<int> codes = {0, 11, 12, 22, 23, 33, 40, 54};
  return WIFEXITED(status) && codes.count(WEXITSTATUS(status)) == 1;
}

TEST_F(ReaderFaultTest, CatalogThatExistsButCannotBeOpened) {
  struct Case {
    CatProgram program;
    int code;
    const char* named;
  } cases[] = {
      {CAT_KALMCONV, 11, "OLD\\.db"},
      {CAT_DURMCONV, 23, "OLD\\.sum"},
      {CAT_TELVCONV, 22, "OLD\\.QX7"},
  };
  for (const Case& c : cases) {
    restore();
    EXPECT_EXIT(
        {
          open_for(c.program);
          plat_fault_arm(PLAT_OP_OPEN, 1, PLAT_FAULT_FAIL, 1);
          convert(c.program);
        },
        ::testing::ExitedWithCode(c.code), c.named);
  }
}

TEST_F(ReaderFaultTest, FailingOrShortReadsAtEveryPoint) {
  const CatProgram programs[] = {CAT_KALMCONV, CAT_DURMCONV, CAT_TELVCONV};
  const PlatFaultMode modes[] = {PLAT_FAULT_FAIL, PLAT_FAULT_SHORT};
  for (CatProgram program : programs) {
    for (PlatFaultMode mode : modes) {
      for (int32_t nth = 1; nth <= 40; ++nth) {
        SCOPED_TRACE("program " + std::to_string(program) + " mode " + std::to_string(mode) +
                     " read " + std::to_string(nth));
        restore();
        EXPECT_EXIT(
            {
              open_for(program);
              plat_fault_arm(PLAT_OP_READ, nth, mode, 1);
              convert(program);
            },
            ended_with_table_code, "");
      }
    }
  }
}

}  // namespace
