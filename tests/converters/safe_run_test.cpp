// Runs that cannot finish their writes, or are stopped: a full disk ends the
// run with its own code and one line naming the database and the reason,
// never "Exit 0"; a stop signal or a kill undoes the run; a second program
// is refused while a run writes.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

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
  EXPECT_NE(r.err[0].find("file size limit reached"), std::string::npos) << r.err[0];
  EXPECT_NE(r.err[0].find(".DB ("), std::string::npos) << r.err[0];
  EXPECT_NE(r.err[0].find(ws.host("CAT")), std::string::npos) << r.err[0];
  EXPECT_NE(r.err[0].find("the run was undone"), std::string::npos) << r.err[0];
  const std::vector<std::vector<uint8_t>> after = DatabaseBytes();
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_TRUE(after[i] == before[i]) << kFiles[i] << " " << after[i].size() << " "
                                       << before[i].size() << "\n" << r.err_text;
  }
}

// A converter started as a child process that runs on in the background.
class Background {
 public:
  Background(const std::string& program, const std::string& cwd, const std::string& out_dir)
      : out_(out_dir + "/bg.out"), err_(out_dir + "/bg.err") {
    pid_ = fork();
    if (pid_ == 0) {
      const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(127);
      dup2(out, 1);
      dup2(err, 2);
      execl(program.c_str(), program.c_str(), "OLD", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Background() {
    if (pid_ > 0 && status_ == -2) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }
  void Signal(int sig) const { kill(pid_, sig); }
  // The exit status; -1 when a signal ended the child.
  int Wait() {
    int status = 0;
    if (status_ == -2 && waitpid(pid_, &status, 0) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return status_;
  }
  std::vector<std::string> Out() const { return split_lines(slurp(out_)); }
  std::vector<std::string> Err() const { return without_summary(split_lines(slurp(err_))); }

 private:
  std::string out_, err_;
  pid_t pid_ = -1;
  int status_ = -2;
};

// Waits up to five seconds for one of `paths` to exist.
bool AppearsSoon(const std::vector<std::string>& paths) {
  for (int i = 0; i < 5000; ++i) {
    for (const std::string& path : paths) {
      struct stat st;
      if (stat(path.c_str(), &st) == 0) return true;
    }
    usleep(1000);
  }
  return false;
}

class RunningTest : public SafeRunTest {
 protected:
  // A catalog holding one conversion, and a durmconv catalog big enough to
  // take a while (it writes all four databases).
  void SetUp() override {
    ws.create();
    WriteSample(SampleFormat::kKalmetrix, 1, 3, "OLD");
    ASSERT_EQ(ws.run(VORNA_KALMCONV, {"OLD"}).status, 0);
    SampleSize size;
    size.disks = 60;
    size.files = 30;
    ASSERT_TRUE(sample_write(SampleFormat::kDurmond, ws.host("OLD"),
                             sample_generate(5, size, "BIG")));
    before_ = AllBytes();
  }

  std::vector<std::vector<uint8_t>> AllBytes() {
    std::vector<std::vector<uint8_t>> all = {ws.drive().read("DESC/VRNDESC.DB"),
                                             ws.drive().read("DESC/VRNDESC.IDX")};
    for (const char* name : kFiles) all.push_back(ws.drive().read(name));
    return all;
  }

  bool JournalsLeft() { return DatabaseJournalLeft() || RunJournalLeft(); }

  bool DatabaseJournalLeft() {
    for (const char* name : {"CAT/VRNCAT.JNL", "CAT/VRNDISK.JNL", "CAT/VRNMEMB.JNL",
                             "DESC/VRNDESC.JNL"}) {
      if (ws.drive().exists(name)) return true;
    }
    return false;
  }

  bool RunJournalLeft() {
    for (const std::string& path : RunJournal()) {
      struct stat st;
      if (stat(path.c_str(), &st) == 0) return true;
    }
    return false;
  }

  // The run's first change has been made once its run journal exists
  // (beside the first database it changes).
  std::vector<std::string> RunJournal() {
    return {ws.host("DESC/VRNDESC.JNR"), ws.host("CAT/VRNCAT.JNR"), ws.host("CAT/VRNDISK.JNR"),
            ws.host("CAT/VRNMEMB.JNR")};
  }

  std::vector<std::vector<uint8_t>> before_;
};

TEST_F(RunningTest, StopSignalUndoesTheRunAndEndsWith41) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    Background run(VORNA_DURMCONV, ws.drive().root(), ws.host("CAT"));
    ASSERT_TRUE(AppearsSoon(RunJournal()));
    // Stopped first, so that the signal surely arrives in the middle.
    run.Signal(SIGSTOP);
    run.Signal(sig);
    run.Signal(SIGCONT);
    EXPECT_EQ(run.Wait(), 41) << sig;
    ASSERT_FALSE(run.Out().empty());
    EXPECT_EQ(run.Out().back(), "Exit 41");
    ASSERT_EQ(run.Err().size(), 1u) << sig;
    EXPECT_NE(run.Err()[0].find("stopped by SIG"), std::string::npos) << run.Err()[0];
    EXPECT_NE(run.Err()[0].find("the run was undone"), std::string::npos) << run.Err()[0];
    EXPECT_TRUE(AllBytes() == before_) << sig;
    EXPECT_FALSE(JournalsLeft());
  }
}

TEST_F(RunningTest, SecondWriterAndReadersAreRefusedWhileARunWrites) {
  Background run(VORNA_DURMCONV, ws.drive().root(), ws.host("CAT"));
  ASSERT_TRUE(AppearsSoon(RunJournal()));
  run.Signal(SIGSTOP);
  // Another conversion: refused at once, naming the database.
  WriteSample(SampleFormat::kTelvanto, 9, 2, "TWO");
  RunResult second = ws.run(VORNA_TELVCONV, {"OLD"});
  EXPECT_EQ(second.status, 42);
  ASSERT_FALSE(second.out.empty());
  EXPECT_EQ(second.out.back(), "Exit 42");
  ASSERT_EQ(second.err.size(), 1u) << second.err_text;
  EXPECT_NE(second.err[0].find("VRNDESC.DB"), std::string::npos) << second.err[0];
  EXPECT_NE(second.err[0].find("in use by another program"), std::string::npos) << second.err[0];
  // A reader is refused as well: busy, not damaged.
  ChildRun check = run_child(VORNA_VORNADB_PATH, {"check", "."}, ws.drive().root(),
                             ws.host("CAT/check.out"), ws.host("CAT/check.err"));
  EXPECT_EQ(check.status, 3);
  EXPECT_NE((check.out + check.err).find("in use by another program"), std::string::npos)
      << check.out << check.err;
  // So is a dump in file order, which reads the data file itself: no
  // uncommitted record is shown.
  ChildRun dump = run_child(VORNA_VORNADB_PATH, {"dump", "CAT/VRNCAT"}, ws.drive().root(),
                            ws.host("CAT/dump.out"), ws.host("CAT/dump.err"));
  EXPECT_EQ(dump.status, 3) << dump.out;
  EXPECT_EQ(dump.out, "");
  EXPECT_NE(dump.err.find("in use by another program"), std::string::npos) << dump.err;
  // Every reading command: in use, a status of its own, the files untouched.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"find", "*.*", "./"}, {"stats", "."}, {"export", "."}, {"indexes", "CAT/VRNDISK"}}) {
    ChildRun r = run_child(VORNA_VORNADB_PATH, args, ws.drive().root(), ws.host("CAT/r.out"),
                           ws.host("CAT/r.err"));
    EXPECT_EQ(r.status, 3) << args[0] << "\n" << r.out << r.err;
    EXPECT_NE(r.err.find("in use by another program"), std::string::npos) << args[0] << r.err;
  }
  run.Signal(SIGCONT);
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_FALSE(JournalsLeft());
  EXPECT_EQ(ws.check(), "");
}

// Killed at random moments: after the next open the catalog is either as
// before the run or holds the whole run, never anything in between; running
// the conversion again then gives what one uninterrupted run gives.
TEST_F(RunningTest, KilledAtRandomMomentsNothingOrEverything) {
  ASSERT_EQ(ws.run(VORNA_DURMCONV, {"OLD"}).status, 0);
  const std::vector<std::vector<uint8_t>> complete = AllBytes();
  std::mt19937 random(20261224);
  for (int round = 0; round < 6; ++round) {
    for (size_t i = 0; i < before_.size(); ++i) {
      ws.drive().write(i < 2 ? (i == 0 ? "DESC/VRNDESC.DB" : "DESC/VRNDESC.IDX") : kFiles[i - 2],
                       before_[i]);
    }
    Background run(VORNA_DURMCONV, ws.drive().root(), ws.host("CAT"));
    ASSERT_TRUE(AppearsSoon(RunJournal()) || run.Wait() == 0);
    usleep(static_cast<useconds_t>(random() % 40000));
    run.Signal(SIGKILL);
    const bool finished = run.Wait() == 0;
    // Past the commit point the run journal is gone: stale journals may be
    // left, or none when the kill came after the clean-up too.
    const bool committed =
        finished || (!RunJournalLeft() && (DatabaseJournalLeft() || AllBytes() == complete));
    const bool saved_something = RunJournalLeft() && DatabaseJournalLeft();
    // The next open by any program - here vornadb check - rolls back.
    ChildRun check = run_child(VORNA_VORNADB_PATH, {"check", "."}, ws.drive().root(),
                               ws.host("CAT/check.out"), ws.host("CAT/check.err"));
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_FALSE(JournalsLeft()) << round;
    const std::vector<std::vector<uint8_t>> now = AllBytes();
    if (committed) {
      EXPECT_TRUE(now == complete) << round;
    } else {
      EXPECT_TRUE(now == before_) << round;
      if (saved_something) {
        EXPECT_NE(check.err.find("was undone"), std::string::npos) << check.err;
      }
      EXPECT_EQ(ws.run(VORNA_DURMCONV, {"OLD"}).status, 0);
      EXPECT_TRUE(AllBytes() == complete) << round << ": run again";
    }
  }
}

}  // namespace
}  // namespace conv
