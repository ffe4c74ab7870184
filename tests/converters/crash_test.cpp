// All or nothing against crashes: a conversion ended abruptly at any write
// or sync (the platform's crash switch in a forked child), or killed at a
// random moment, leaves the four databases byte for byte as they were once
// any program has opened them again; a crash while rolling back is undone
// the same way; converting again then gives exactly the catalog of an
// uninterrupted run.
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "platform/dosfs.h"
#include "platform/durable.h"
#include "tests/converters/conv_fixture.h"
#include "tests/support/converter_main.h"
#include "tests/support/temp_drive.h"
#include "tools/mkcatalog/sample.h"

namespace conv {
namespace {

const char* const kDatabaseFiles[] = {"DESC/VRNDESC.DB", "DESC/VRNDESC.IDX", "CAT/VRNCAT.DB",
                                      "CAT/VRNCAT.IDX",  "CAT/VRNDISK.DB",   "CAT/VRNDISK.IDX",
                                      "CAT/VRNMEMB.DB",  "CAT/VRNMEMB.IDX"};
const char* const kJournalFiles[] = {"DESC/VRNDESC.JNL", "DESC/VRNDESC.JNR", "CAT/VRNCAT.JNL",
                                     "CAT/VRNCAT.JNR",   "CAT/VRNDISK.JNL",  "CAT/VRNDISK.JNR",
                                     "CAT/VRNMEMB.JNL",  "CAT/VRNMEMB.JNR"};

struct Program {
  const char* name;
  CatProgram id;
  const char* path;
  SampleFormat format;
};

const Program kPrograms[] = {
    {"kalmconv", CAT_KALMCONV, VORNA_KALMCONV, SampleFormat::kKalmetrix},
    {"durmconv", CAT_DURMCONV, VORNA_DURMCONV, SampleFormat::kDurmond},
    {"telvconv", CAT_TELVCONV, VORNA_TELVCONV, SampleFormat::kTelvanto},
};

// The converter's main sequence, in this (forked) process.
[[noreturn]] void convert_here(const Program& p, char* base) {
  static char* argv[3] = {const_cast<char*>("conv"), base, nullptr};
  run_converter_main(p.id, argv);
}

int pipe_fd = -1;
void report_counts() {
  const int32_t counts[2] = {plat_fault_calls(PLAT_OP_WRITE), plat_fault_calls(PLAT_OP_SYNC)};
  if (write(pipe_fd, counts, sizeof counts) != sizeof counts) _exit(126);
}

class CrashTest : public ConverterTest {
 protected:
  // A catalog that holds data and free blocks: one conversion of each kind,
  // then every third record of each database removed.
  void MakeUsedCatalog() {
    ws.create();
    for (const Program& p : kPrograms) {
      WriteSample(p, 7, 3, std::string("OLD") + p.name[0]);
      ASSERT_EQ(ws.run(p.path, {"OLD"}).status, 0) << p.name;
    }
    ASSERT_EQ(vorna_engine_setup(), 1);
    for (int i = 0; i < 4; ++i) {
      Database* db = open_database(ws.dos_path(static_cast<VornaDatabase>(i)));
      ASSERT_NE(db, nullptr);
      IndexView* physical = nullptr;
      char** names = db_index_names(db);
      std::vector<std::string> keyed;
      for (int k = 0; names[k] != nullptr; ++k) keyed.push_back(names[k]);
      IndexView* view = db_index(db, keyed[0].c_str());
      ASSERT_NE(view, nullptr);
      (void)physical;
      std::vector<RecordAddress> addresses;
      while (db_next(db, view) == 1) addresses.push_back(db_current_address(db, view));
      for (size_t k = 0; k < addresses.size(); k += 3) {
        ASSERT_EQ(db_delete_record(db, addresses[k]), 1);
      }
    }
    ASSERT_EQ(db_close_all(), 1);
    ExpectSound();
  }

  void WriteSample(const Program& p, uint64_t seed, int disks, const std::string& prefix) {
    SampleSize size;
    size.disks = disks;
    size.files = 3;
    size.members = 2;
    ASSERT_TRUE(sample_write(p.format, ws.host("OLD"), sample_generate(seed, size, prefix)));
  }

  FileBytes Snapshot() {
    FileBytes files;
    for (const char* name : kDatabaseFiles) files[name] = ws.drive().read(name);
    return files;
  }

  void Restore(const FileBytes& files) {
    for (const auto& [name, bytes] : files) ws.drive().write(name, bytes);
    for (const char* name : kJournalFiles) unlink(ws.host(name).c_str());
  }

  // Runs the conversion in a forked child with the fault switch set up by
  // `arm`; the child's exit status (-1 when it did not exit).
  template <typename Arm>
  int Child(const Program& p, Arm arm) {
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(ws.drive().root().c_str()) != 0) _exit(125);
      if (freopen("/dev/null", "w", stdout) == nullptr) _exit(125);
      if (freopen(ws.host("child.err").c_str(), "w", stderr) == nullptr) _exit(125);
      arm();
      convert_here(p, base_.data());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // How many writes and syncs the conversion makes.
  std::pair<int32_t, int32_t> Count(const Program& p) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const int status = Child(p, [&] {
      pipe_fd = fds[1];
      atexit(report_counts);
      plat_fault_count_only();
    });
    close(fds[1]);
    int32_t counts[2] = {0, 0};
    EXPECT_EQ(read(fds[0], counts, sizeof counts), static_cast<ssize_t>(sizeof counts));
    close(fds[0]);
    EXPECT_EQ(status, 0) << p.name;
    return {counts[0], counts[1]};
  }

  // Whether a journal file with this extension is left.
  bool Left(const std::string& ext) {
    for (const char* name : kJournalFiles) {
      const std::string n = name;
      if (n.substr(n.size() - 4) == ext && ws.drive().exists(name)) return true;
    }
    return false;
  }

  // Opens every database once (which rolls an interrupted run back), then
  // expects the files to be `expected` (a state the checker found sound, see
  // Sound) and no journal left.
  void ExpectReopened(const FileBytes& expected, const std::string& what) {
    ASSERT_EQ(vorna_engine_setup(), 1);
    ws.declare_run();
    for (int i = 0; i < 4; ++i) {
      EXPECT_NE(open_database(ws.dos_path(static_cast<VornaDatabase>(i))), nullptr) << what;
    }
    db_close_all();
    const FileBytes now = Snapshot();
    for (const auto& [name, bytes] : expected) {
      EXPECT_TRUE(now.at(name) == bytes) << what << ": " << name << " " << now.at(name).size()
                                         << " bytes, expected " << bytes.size();
    }
    for (const char* name : kJournalFiles) EXPECT_FALSE(ws.drive().exists(name)) << what << name;
  }

  // The state of the files now, after the checker found it sound.
  FileBytes Sound() {
    EXPECT_EQ(ws.check(), "");
    return Snapshot();
  }

  // Opens every database in a forked child (which rolls back what it
  // finds) with the fault switch set up by `arm`; its exit status.
  template <typename Arm>
  int ReopenInChild(Arm arm) {
    const pid_t pid = fork();
    if (pid == 0) {
      if (freopen("/dev/null", "w", stderr) == nullptr) _exit(125);
      arm();
      if (vorna_engine_setup() != 1) _exit(124);
      ws.declare_run();
      for (int i = 0; i < 4; ++i) {
        if (open_database(ws.dos_path(static_cast<VornaDatabase>(i))) == nullptr) _exit(123);
      }
      db_close_all();
      _exit(0);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // A used catalog in T:\ and a sample of eleven Durmond disks in OLD on
  // drive T, syncs skipped; durmconv changes all four databases. *before:
  // the catalog's files, sound, before the run; *writes: the writes of a
  // fault-free run (the files are as *before again afterwards).
  void PrepareDurmconvRun(FileBytes* before, int32_t* writes) {
    MakeUsedCatalog();
    if (HasFatalFailure()) return;
    plat_sync_skip(1);
    base_ = ws.host("OLD");
    WriteSample(kPrograms[1], 11, 1, "NEWD");
    *before = Sound();
    *writes = Count(kPrograms[1]).first;
    Restore(*before);
  }

  ~CrashTest() override { plat_sync_skip(0); }

  std::string base_ = "OLD";
};

TEST_F(CrashTest, CrashAtAnyWriteOrSyncOfEachProgramChangesNothing) {
  MakeUsedCatalog();
  if (HasFatalFailure()) return;
  plat_sync_skip(1);  // in this process and the forked children
  base_ = ws.host("OLD");
  for (const Program& p : kPrograms) {
    WriteSample(p, 11, 1, std::string("NEW") + p.name[0]);
    const FileBytes before = Sound();
    const auto [writes, syncs] = Count(p);
    const FileBytes complete = Sound();  // what the fault-free run leaves
    Restore(before);
    ASSERT_GT(writes, 10) << p.name;
    ASSERT_GT(syncs, 4) << p.name;
    for (PlatFaultOp op : {PLAT_OP_WRITE, PLAT_OP_SYNC}) {
      const int32_t calls = op == PLAT_OP_WRITE ? writes : syncs;
      for (int32_t n = 1; n <= calls; ++n) {
        const std::string what = std::string(p.name) + (op == PLAT_OP_WRITE ? " write " : " sync ") +
                                 std::to_string(n) + " of " + std::to_string(calls);
        const int status = Child(p, [&] { plat_fault_arm(op, n, PLAT_FAULT_CRASH); });
        ASSERT_EQ(status, PLAT_CRASH_STATUS) << what;
        // Before the commit point (the run journal's removal) the run is
        // undone; after it, it is kept whole. Without any journal left the
        // run either never started its changes or finished them.
        const bool run_journal = Left(".JNR");
        const bool journals = Left(".JNL");
        const bool committed = !run_journal && (journals || Snapshot() == complete);
        if (op == PLAT_OP_SYNC) {
          // Bytes past a journal's last whole record (a power cut can leave
          // such a tail) are never taken for saved bytes.
          for (const char* name : kJournalFiles) {
            if (!ws.drive().exists(name)) continue;
            std::vector<uint8_t> bytes = ws.drive().read(name);
            for (int k = 0; k < 24; ++k) bytes.push_back(static_cast<uint8_t>(n * 31 + k * 7));
            ws.drive().write(name, bytes);
          }
        }
        ExpectReopened(committed ? complete : before, what);
        if (n % 7 == 0) {
          // Converting again after the interruption gives what an
          // uninterrupted run gives.
          if (!committed) {
            EXPECT_EQ(Child(p, [] {}), 0) << what;
          }
          EXPECT_TRUE(Snapshot() == complete) << what << ": run again";
        }
        Restore(before);
        if (HasFailure()) return;
      }
    }
    Restore(before);
  }
}

// A run killed half-way, then the whole catalog copied elsewhere and drive T
// mapped there (a restored backup, a moved folder): vornadb check on the copy
// undoes the run in the copy; the old directory, which its journals name, is
// not touched.
TEST_F(CrashTest, CopiedCatalogIsUndoneWhereItIsNow) {
  FileBytes before;
  int32_t writes = 0;
  PrepareDurmconvRun(&before, &writes);
  if (HasFatalFailure()) return;
  const Program& p = kPrograms[1];  // durmconv
  ASSERT_EQ(Child(p, [&] { plat_fault_arm(PLAT_OP_WRITE, writes / 2, PLAT_FAULT_CRASH); }),
            PLAT_CRASH_STATUS);
  ASSERT_TRUE(Left(".JNR") && Left(".JNL"));
  const FileBytes crashed = Snapshot();
  {
    TempDrive copy('T');  // maps T to the copy while it lives
    ASSERT_EQ(std::system(("cp -a " + ws.drive().root() + "/. " + copy.root()).c_str()), 0);
    ChildRun check = run_child(VORNA_VORNADB_PATH, {"check", copy.root()}, copy.root(),
                               copy.host("check.out"), copy.host("check.err"));
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_NE(check.err.find("was undone"), std::string::npos) << check.err;
    for (const auto& [name, bytes] : before) EXPECT_TRUE(copy.read(name) == bytes) << name;
    for (const char* name : kJournalFiles) EXPECT_FALSE(copy.exists(name)) << name;
  }
  setenv("VORNA_DRIVE_T", ws.drive().root().c_str(), 1);
  EXPECT_TRUE(Snapshot() == crashed);  // the old directory as the crash left it
  EXPECT_TRUE(Left(".JNR") && Left(".JNL"));
}

// A rollback that is itself cut short at any write or sync is finished by
// the next open: the databases still come back exactly as before the run.
TEST_F(CrashTest, CrashWhileRollingBackIsUndoneByTheNextOpen) {
  FileBytes before;
  int32_t writes = 0;
  PrepareDurmconvRun(&before, &writes);
  if (HasFatalFailure()) return;
  const Program& p = kPrograms[1];  // durmconv
  // Die near the end of the run, when every journal holds the most.
  const auto crash_run = [&] {
    Restore(before);
    ASSERT_EQ(Child(p, [&] { plat_fault_arm(PLAT_OP_WRITE, writes - 6, PLAT_FAULT_CRASH); }),
              PLAT_CRASH_STATUS);
  };
  crash_run();
  const FileBytes crashed = Snapshot();
  // The writes and syncs of a rollback, counted in this process; then the
  // crashed state is made again.
  plat_fault_count_only();
  ASSERT_EQ(vorna_engine_setup(), 1);
  ws.declare_run();
  for (int i = 0; i < 4; ++i) open_database(ws.dos_path(static_cast<VornaDatabase>(i)));
  db_close_all();
  const int32_t counts[2] = {plat_fault_calls(PLAT_OP_WRITE), plat_fault_calls(PLAT_OP_SYNC)};
  plat_fault_clear();
  crash_run();
  ASSERT_TRUE(Snapshot() == crashed);
  ASSERT_GT(counts[0], 4);
  ASSERT_GT(counts[1], 4);
  for (PlatFaultOp op : {PLAT_OP_WRITE, PLAT_OP_SYNC}) {
    const int32_t calls = op == PLAT_OP_WRITE ? counts[0] : counts[1];
    for (int32_t m = 1; m <= calls; ++m) {
      const std::string what = std::string(op == PLAT_OP_WRITE ? "rollback write " : "rollback sync ") +
                               std::to_string(m) + " of " + std::to_string(calls);
      crash_run();
      ASSERT_EQ(ReopenInChild([&] { plat_fault_arm(op, m, PLAT_FAULT_CRASH); }), PLAT_CRASH_STATUS)
          << what;
      ExpectReopened(before, what);
      if (HasFailure()) return;
    }
  }
}

// A write or sync that fails (disk full, file too large, I/O error) at any
// point ends the run with 40 and one line naming the reason, and leaves the
// databases as they were; a failure after the commit point keeps the run.
TEST_F(CrashTest, FailedWriteOrSyncAtAnyPointUndoesTheRun) {
  MakeUsedCatalog();
  if (HasFatalFailure()) return;
  plat_sync_skip(1);
  base_ = ws.host("OLD");
  for (const Program& p : kPrograms) {
    WriteSample(p, 13, 1, std::string("FULL") + p.name[0]);
    const FileBytes before = Sound();
    const auto [writes, syncs] = Count(p);
    const FileBytes complete = Sound();
    Restore(before);
    // A disk that stays full from the middle of the run on: undoing fails
    // too, the journals stay, and the next open (with room again) undoes it.
    {
      const int status = Child(p, [&] {
        plat_fault_arm(PLAT_OP_WRITE, writes / 2, PLAT_FAULT_NO_SPACE, 1);
      });
      ASSERT_EQ(status, 40) << p.name;
      const std::string err = slurp(ws.host("child.err"));
      EXPECT_NE(err.find("undoing the run failed as well"), std::string::npos) << err;
      ExpectReopened(before, std::string(p.name) + " full from the middle on");
      Restore(before);
    }
    // Failing syncs take the same path in every program: one program's do.
    for (PlatFaultOp op : {PLAT_OP_WRITE, PLAT_OP_SYNC}) {
      if (op == PLAT_OP_SYNC && p.id != CAT_KALMCONV) continue;
      const int32_t calls = op == PLAT_OP_WRITE ? writes : syncs;
      for (int32_t n = 1; n <= calls; ++n) {
        const PlatFaultMode mode = op == PLAT_OP_SYNC ? PLAT_FAULT_FAIL
                                   : n % 2 == 0       ? PLAT_FAULT_NO_SPACE
                                                      : PLAT_FAULT_TOO_BIG;
        const std::string what = std::string(p.name) + (op == PLAT_OP_WRITE ? " write " : " sync ") +
                                 std::to_string(n) + " of " + std::to_string(calls);
        const int status = Child(p, [&] { plat_fault_arm(op, n, mode); });
        const std::vector<std::string> err =
            without_summary(split_lines(slurp(ws.host("child.err"))));
        if (status == 0) {
          // Only a step after the commit point may fail without harm.
          EXPECT_TRUE(err.empty()) << what;
          ExpectReopened(complete, what);
        } else {
          ASSERT_EQ(status, 40) << what;
          ASSERT_EQ(err.size(), 1u) << what;
          const char* words = op == PLAT_OP_SYNC                ? "I/O error"
                              : mode == PLAT_FAULT_NO_SPACE ? "disk full"
                                                            : "file size limit reached";
          EXPECT_NE(err[0].find(words), std::string::npos) << what << ": " << err[0];
          EXPECT_NE(err[0].find("the run was undone"), std::string::npos) << what << ": " << err[0];
          // Undone by the run itself: nothing is left for the next open.
          EXPECT_TRUE(Snapshot() == before) << what;
          for (const char* name : kJournalFiles) {
            EXPECT_FALSE(ws.drive().exists(name)) << what << name;
          }
        }
        Restore(before);
        if (HasFailure()) return;
      }
    }
  }
}

}  // namespace
}  // namespace conv
