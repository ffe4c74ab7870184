// Runs that cannot finish their writes: a full disk ends the run with its own
// code and one line naming the database and the reason, never "Exit 0".
#include <signal.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "tests/converters/conv_fixture.h"
#include "tools/mkcatalog/sample.h"

namespace conv {
namespace {

// The host's file size limit, lowered for the runs started inside one scope
// (the children inherit it) and restored afterwards; a write past the limit
// fails with EFBIG because SIGXFSZ is ignored meanwhile.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_signal_ = signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = old_;
    lowered.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_signal_);
  }

 private:
  rlimit old_{};
  sighandler_t old_signal_;
};

class SafeRunTest : public ConverterTest {
 protected:
  // Writes a generated catalog of `format` with `disks` disks as OLD.
  void WriteSample(SampleFormat format, uint64_t seed, int disks, const std::string& prefix) {
    SampleSize size;
    size.disks = disks;
    size.files = 8;
    EXPECT_TRUE(sample_write(format, ws.host("OLD"), sample_generate(seed, size, prefix)));
  }

  // The bytes of every database file of T:\CAT; a journal left counts too.
  std::vector<std::vector<uint8_t>> DatabaseBytes() {
    std::vector<std::vector<uint8_t>> all;
    for (const char* name : kFiles) all.push_back(ws.drive().read(name));
    for (const char* name : {"CAT/VRNCAT.JNL", "CAT/VRNDISK.JNL", "CAT/VRNMEMB.JNL",
                             "CAT/VRNCAT.JNR"}) {
      EXPECT_FALSE(ws.drive().exists(name)) << name;
    }
    return all;
  }

  static constexpr const char* kFiles[] = {"CAT/VRNCAT.DB",  "CAT/VRNCAT.IDX",  "CAT/VRNDISK.DB",
                                           "CAT/VRNDISK.IDX", "CAT/VRNMEMB.DB", "CAT/VRNMEMB.IDX"};

  // Size of the largest database file in T:\CAT.
  off_t LargestFile() {
    off_t largest = 0;
    for (const char* name : kFiles) {
      struct stat st;
      if (stat(ws.host(name).c_str(), &st) == 0 && st.st_size > largest) largest = st.st_size;
    }
    return largest;
  }
};

TEST_F(SafeRunTest, DiskFullEndsTheRunWithItsCodeAndNamesTheDatabase) {
  ws.create();
  WriteSample(SampleFormat::kKalmetrix, 1, 4, "OLD");
  ASSERT_EQ(ws.run(VORNA_KALMCONV, {"OLD"}).status, 0);
  WriteSample(SampleFormat::kKalmetrix, 2, 60, "NEW");
  const std::vector<std::vector<uint8_t>> before = DatabaseBytes();
  RunResult r;
  {
    // Room for a few more pages only: the run cannot store all its records.
    FileSizeLimit limit(static_cast<rlim_t>(LargestFile() + 4096));
    r = ws.run(VORNA_KALMCONV, {"OLD"});
  }
  EXPECT_EQ(r.status, 40) << r.err_text;
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.back(), "Exit 40");
  ASSERT_EQ(r.err.size(), 1u) << r.err_text;
  EXPECT_EQ(r.err[0].rfind("kalmconv: ", 0), 0u) << r.err[0];
  EXPECT_NE(r.err[0].find("disk full"), std::string::npos) << r.err[0];
  EXPECT_NE(r.err[0].find(".DB ("), std::string::npos) << r.err[0];
  EXPECT_NE(r.err[0].find(ws.host("CAT")), std::string::npos) << r.err[0];
  EXPECT_NE(r.err[0].find("the run was undone"), std::string::npos) << r.err[0];
  const std::vector<std::vector<uint8_t>> after = DatabaseBytes();
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_TRUE(after[i] == before[i]) << kFiles[i] << " " << after[i].size() << " "
                                       << before[i].size() << "\n" << r.err_text;
  }
}

}  // namespace
}  // namespace conv
