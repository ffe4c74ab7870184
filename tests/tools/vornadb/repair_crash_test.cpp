// All or nothing for `vornadb repair DIR` against crashes: a repair of three
// databases of a catalog (one with a mended data file), ended abruptly at
// any write, rename, removal or sync (the platform's crash switch in a
// forked child), leaves either the catalog as it was or every database
// repaired once the next repair has dealt with what it left; that next
// repair gives exactly what an uninterrupted one gives.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/dosfs.h"
#include "platform/durable.h"
#include "tests/tools/vornadb/repair_catalog.h"
#include "tools/vornadb/commands.h"

namespace tools {
namespace {

int pipe_fd = -1;
void report_counts() {
  const int32_t counts[2] = {plat_fault_calls(PLAT_OP_WRITE), plat_fault_calls(PLAT_OP_SYNC)};
  if (write(pipe_fd, counts, sizeof counts) != sizeof counts) _exit(126);
}

class RepairCrashTest : public RepairCatalogTest {
 protected:
  // `vornadb repair .` in a forked child with the fault switch set up by
  // `arm`; the child's exit status (-1 when it did not exit).
  template <typename Arm>
  int Child(Arm arm) {
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(drive_.root().c_str()) != 0) _exit(125);
      if (freopen("/dev/null", "w", stdout) == nullptr) _exit(125);
      if (freopen(drive_.host("child.err").c_str(), "w", stderr) == nullptr) _exit(125);
      arm();
      static char* argv[] = {const_cast<char*>("."), nullptr};
      const int status = cmd_repair(1, argv);
      std::fflush(stdout);
      std::fflush(stderr);
      exit(status);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Damage to three of the four databases: a garbage index file, a lost
  // one, and a torn data file.
  void Damage() {
    std::vector<uint8_t> idx = drive_.read("VRNCAT.IDX");
    for (size_t i = 2048; i < idx.size(); i += 5) idx[i] ^= 0xA5;
    drive_.write("VRNCAT.IDX", idx);
    std::remove(drive_.host("VRNDISK.IDX").c_str());
    std::vector<uint8_t> data = drive_.read("VRNMEMB.DB");
    data.resize(data.size() - 3);
    drive_.write("VRNMEMB.DB", data);
  }

  ~RepairCrashTest() override { plat_sync_skip(0); }
};

TEST_F(RepairCrashTest, CrashAtAnyWriteOrSyncLeavesTheCatalogAsItWasOrRepaired) {
  MakeCatalog(3);
  if (HasFatalFailure()) return;
  Damage();
  const Files before = Snapshot();
  plat_sync_skip(1);  // in this process and the forked children
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(Child([&] {
              pipe_fd = fds[1];
              atexit(report_counts);
              plat_fault_count_only();
            }),
            0)
      << slurp(drive_.host("child.err"));
  close(fds[1]);
  int32_t counts[2] = {0, 0};
  ASSERT_EQ(read(fds[0], counts, sizeof counts), static_cast<ssize_t>(sizeof counts));
  close(fds[0]);
  const Files complete = Snapshot();
  ASSERT_EQ(vornadb({"check", "."}).status, 0);
  ASSERT_GT(counts[0], 10);
  ASSERT_GT(counts[1], 6);
  for (PlatFaultOp op : {PLAT_OP_WRITE, PLAT_OP_SYNC}) {
    const int32_t calls = op == PLAT_OP_WRITE ? counts[0] : counts[1];
    for (int32_t n = 1; n <= calls; ++n) {
      const std::string what = std::string(op == PLAT_OP_WRITE ? "write " : "sync ") +
                               std::to_string(n) + " of " + std::to_string(calls);
      Restore(before);
      ASSERT_EQ(Child([&] { plat_fault_arm(op, n, PLAT_FAULT_CRASH); }), PLAT_CRASH_STATUS) << what;
      // Without the list, no old name was changed yet or every one was.
      const Files crashed = Snapshot();
      if (crashed.count("REPAIR$R.LST") == 0) {
        const Files live = Live(crashed);
        EXPECT_TRUE(live == Live(before) || live == Live(complete)) << what;
      }
      // The next repair finishes the job as an uninterrupted one does.
      EXPECT_EQ(Child([] {}), 0) << what << "\n" << slurp(drive_.host("child.err"));
      EXPECT_TRUE(Live(Snapshot()) == Live(complete)) << what;
      EXPECT_FALSE(drive_.exists("REPAIR$R.LST")) << what;
      EXPECT_FALSE(drive_.exists("VRNCAT$R.IDX")) << what;
      EXPECT_FALSE(drive_.exists("VRNMEM$R.DB")) << what;
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace tools
