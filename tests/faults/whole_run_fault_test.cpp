// Whole runs under failing I/O: each converter converts a small catalog of
// its kind into a Vorna catalog that already holds data, and vornadb check,
// dump and export read that catalog, while the n-th open, read, write, seek,
// close or allocation fails, or the n-th read or write comes back short, for
// every n up to the number of such calls the run makes. Every run is a child
// process of the test; it must end with a status of its table - never a
// signal, a sanitizer report or a hang - and a read-only command must leave
// every file as it was.
//
// By default the n are sampled (tests/faults/fault_points.h: every few, the
// first and the last, and both sides of each phase boundary of the journal);
// with VORNA_FULL_SWEEP set, as the CTest label full-sweep runs them, every
// n is run.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "gtest/gtest.h"
#include "platform/dosfs.h"
#include "tests/faults/fault_points.h"
#include "tests/support/child_process.h"
#include "tests/support/converter_main.h"
#include "tests/support/db_fixture.h"
#include "tests/support/small_catalogs.h"
#include "tests/support/temp_drive.h"
#include "tools/vornadb/commands.h"
#include "tools/writers/foreign_writers.h"
#include "tools/writers/vorna_schema.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

const char* const kCatalogFiles[] = {"VRNDESC.DB", "VRNDESC.IDX", "VRNCAT.DB",  "VRNCAT.IDX",
                                     "VRNDISK.DB", "VRNDISK.IDX", "VRNMEMB.DB", "VRNMEMB.IDX"};

struct Fault {
  PlatFaultOp op;
  int32_t nth;  // 0: count the calls instead
  PlatFaultMode mode;
};

struct Outcome {
  bool exited = false;
  int status = -1;
  std::string out;
  std::string err;
  std::vector<int32_t> calls;  // per operation, when counted
  std::vector<std::vector<int32_t>> boundaries;  // PhaseWatch::boundaries, when counted
};

const char* op_name(PlatFaultOp op) {
  static const char* const names[] = {"open",  "read",       "write", "seek",
                                      "close", "allocation", "sync"};
  static_assert(sizeof names / sizeof names[0] == PLAT_OP_COUNT, "a name for every operation");
  return names[op];
}

// The counts a counting child leaves behind, written at its exit: one line
// of the calls per operation, then one line per phase boundary.
std::string counts_path;
PhaseWatch phase_watch;

void watch_call(PlatFaultOp op, int32_t) { phase_watch.call(op); }

void write_counts() {
  plat_fault_observe(nullptr);
  phase_watch.finish();
  std::FILE* f = std::fopen(counts_path.c_str(), "w");
  if (f == nullptr) return;
  for (int op = 0; op < PLAT_OP_COUNT; ++op) {
    std::fprintf(f, "%d ", plat_fault_calls(static_cast<PlatFaultOp>(op)));
  }
  std::fprintf(f, "\n");
  for (const std::vector<int32_t>& b : phase_watch.boundaries()) {
    for (int32_t c : b) std::fprintf(f, "%d ", c);
    std::fprintf(f, "\n");
  }
  std::fclose(f);
}

class WholeRunFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vorna_engine_setup(), 1);
    ASSERT_EQ(vorna_create_catalog("T:", "T:"), 1);
    ASSERT_EQ(db_close_all(), 1);
    VornaConfig config;
    config.files_db_dir = "T:";
    config.catalog_dir = "T:";
    ASSERT_TRUE(vorna_write_config(drive_.host("vorna.cfg"), config));
    write_catalogs("OLD", "1");
    // The catalog already holds a disk of each kind.
    for (CatProgram p : {CAT_KALMCONV, CAT_DURMCONV, CAT_TELVCONV}) {
      const Outcome o = run(convert(p, "OLD"), Fault{PLAT_OP_OPEN, -1, PLAT_FAULT_FAIL});
      ASSERT_TRUE(o.exited && o.status == 0) << o.err;
    }
    write_catalogs("NEW", "2");
    for (const char* name : kCatalogFiles) pristine_.push_back(drive_.read(name));
  }

  // Small catalogs of the three kinds under `base`; the volume names end in
  // `tag`, so that two sets do not hold the same disks.
  void write_catalogs(const std::string& base, const std::string& tag) {
    const std::string host = drive_.host(base);
    ASSERT_TRUE(kalmetrix_write(host, small_kalmetrix(tag)));
    ASSERT_TRUE(durmond_write(host, small_durmond(tag)));
    ASSERT_TRUE(telvanto_write(host, small_telvanto(tag)));
  }

  // The catalog as before the runs; the journals a run may leave go too.
  void restore() const {
    for (size_t i = 0; i < pristine_.size(); ++i) drive_.write(kCatalogFiles[i], pristine_[i]);
    for (const char* base : {"VRNDESC", "VRNCAT", "VRNDISK", "VRNMEMB"}) {
      for (const char* ext : {".JNL", ".JNR"}) std::remove(drive_.host(std::string(base) + ext).c_str());
    }
  }
  // Problems the database checker finds in the four databases (-1 when one
  // cannot be opened with its indexes).
  int32_t catalog_problems() const {
    if (db_setup(8, 2048) != 1) return -1;
    int32_t problems = 0;
    for (const char* base : {"VRNDESC", "VRNCAT", "VRNDISK", "VRNMEMB"}) {
      Database* db = open_database(drive_.dos(base));
      if (db == nullptr || db_error != DB_OK) {
        problems = -1;
        break;
      }
      problems += db_check(db, nullptr, nullptr);
    }
    db_close_all();
    return problems;
  }
  bool unchanged() const {
    for (size_t i = 0; i < pristine_.size(); ++i) {
      if (drive_.read(kCatalogFiles[i]) != pristine_[i]) return false;
    }
    return true;
  }

  // A converter's whole run on the catalog `base` (host name in the drive).
  std::function<int()> convert(CatProgram program, const std::string& base) {
    return [this, program, base]() -> int {
      static std::string argument;
      static char name[] = "converter";
      static char* argv[3];
      argument = drive_.host(base);
      argv[0] = name;
      argv[1] = argument.data();
      argv[2] = nullptr;
      run_converter_main(program, argv);
    };
  }

  // A vornadb command with its arguments.
  static std::function<int()> vornadb(int (*command)(int, char**), std::vector<std::string> args) {
    return [command, args]() mutable {
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      return command(static_cast<int>(args.size()), argv.data());
    };
  }

  // Runs `body` in a child process in the drive's root with `fault` armed
  // (nth 0: every call counted; nth -1: nothing armed), its standard output
  // and error kept.
  Outcome run(const std::function<int()>& body, const Fault& fault) {
    const std::string out_path = drive_.host(".stdout");
    const std::string err_path = drive_.host(".stderr");
    counts_path = drive_.host(".counts");
    std::remove(counts_path.c_str());
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
      const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
          chdir(drive_.root().c_str()) != 0) {
        _exit(127);
      }
      alarm(60);  // a hang ends as a signal
      if (fault.nth == 0) {
        std::atexit(write_counts);
        phase_watch.start(drive_.root());
        plat_fault_count_only();
        plat_fault_observe(watch_call);
      } else if (fault.nth > 0) {
        plat_fault_arm(fault.op, fault.nth, fault.mode);
      }
      std::exit(body());
    }
    Outcome o;
    int wstatus = 0;
    if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) {
      o.exited = true;
      o.status = WEXITSTATUS(wstatus);
    }
    o.out = slurp(out_path);
    o.err = slurp(err_path);
    if (fault.nth == 0) {
      std::FILE* f = std::fopen(counts_path.c_str(), "r");
      std::vector<int32_t> numbers;
      int32_t n = 0;
      while (f != nullptr && std::fscanf(f, "%d", &n) == 1) numbers.push_back(n);
      if (f != nullptr) std::fclose(f);
      for (size_t i = 0; i < numbers.size(); i += PLAT_OP_COUNT) {
        const size_t end = std::min(numbers.size(), i + PLAT_OP_COUNT);
        std::vector<int32_t> line(numbers.begin() + static_cast<ptrdiff_t>(i),
                                  numbers.begin() + static_cast<ptrdiff_t>(end));
        if (i == 0) {
          o.calls = line;
        } else {
          o.boundaries.push_back(line);
        }
      }
    }
    return o;
  }

  // Runs `body` with every fault at each chosen point (fault_points.h);
  // `acceptable` judges each outcome (with the catalog as the run left it),
  // which is then restored. Returns the number of runs.
  int32_t every_fault(const std::string& what, const std::function<int()>& body,
                      const std::function<void(const Outcome&, const std::string&)>& acceptable) {
    std::map<int, int32_t> statuses;
    restore();
    const Outcome counted = run(body, Fault{PLAT_OP_OPEN, 0, PLAT_FAULT_FAIL});
    EXPECT_TRUE(counted.exited) << what << ": the run without faults failed: " << counted.err;
    EXPECT_EQ(counted.calls.size(), static_cast<size_t>(PLAT_OP_COUNT)) << what;
    if (counted.calls.size() != static_cast<size_t>(PLAT_OP_COUNT)) return 0;
    const bool full = full_sweep_wanted();
    const std::vector<std::set<int32_t>> near = near_boundaries(counted.boundaries);
    boundaries_ = counted.boundaries.size();
    int32_t runs = 0;
    for (int op = 0; op < PLAT_OP_COUNT; ++op) {
      const PlatFaultOp fop = static_cast<PlatFaultOp>(op);
      std::vector<PlatFaultMode> modes = {PLAT_FAULT_FAIL};
      if (fop == PLAT_OP_READ || fop == PLAT_OP_WRITE) modes.push_back(PLAT_FAULT_SHORT);
      for (PlatFaultMode mode : modes) {
        const size_t i = static_cast<size_t>(op);
        for (int32_t n : fault_points(counted.calls[i], near[i], full, kSanitized)) {
          const std::string where = what + ": " + (mode == PLAT_FAULT_SHORT ? "short " : "failing ") +
                                    op_name(fop) + " " + std::to_string(n);
          restore();
          const Outcome o = run(body, Fault{fop, n, mode});
          EXPECT_TRUE(o.exited) << where << ": ended by a signal (crash or hang)\n" << o.err;
          const bool report = o.err.find("Sanitizer") != std::string::npos ||
                              o.err.find("runtime error") != std::string::npos;
          EXPECT_FALSE(report) << where << "\n" << o.err;
          if (o.exited && !report) acceptable(o, where);
          ++statuses[o.exited ? o.status : -1];
          ++runs;
        }
      }
    }
    restore();
    std::string summary;
    for (const auto& [status, count] : statuses) {
      summary += " " + std::to_string(count) + "x" + std::to_string(status);
    }
    std::printf("%s: %d faulted runs (%s, %zu phase boundaries), exit statuses:%s\n", what.c_str(),
                runs, full ? "every call" : "sampled", counted.boundaries.size(), summary.c_str());
    return runs;
  }

  TempDrive drive_{'T'};
  std::vector<std::vector<uint8_t>> pristine_;
  size_t boundaries_ = 0;  // phase boundaries of the last counted run
};

TEST_F(WholeRunFaults, ConvertersEndWithACodeOfTheTable) {
  static const std::set<int> table = {0,  1,  2,  3,  4,  6,  7,  9,  11, 12, 13, 15, 16, 22, 23,
                                      33, 40, 45, 50, 51, 54, 55, 56, 57, 58, 59, 60, 61, 62, 64};
  for (CatProgram p : {CAT_KALMCONV, CAT_DURMCONV, CAT_TELVCONV}) {
    const std::string what = p == CAT_KALMCONV ? "kalmconv" : p == CAT_DURMCONV ? "durmconv" : "telvconv";
    // A failed write (40) undoes the run: the catalog is as before it. Every
    // run, failed or stopped, leaves a catalog the checker finds sound.
    std::vector<std::string> unsound;
    const int32_t runs = every_fault(what, convert(p, "NEW"), [&](const Outcome& o, const std::string& where) {
      EXPECT_EQ(table.count(o.status), 1u) << where << ": status " << o.status << "\n" << o.err;
      if (o.status == 40) {
        EXPECT_TRUE(unchanged()) << where << ": undone, yet changed\n" << o.err;
      }
      if (catalog_problems() != 0) unsound.push_back(where.substr(what.size() + 2));
    });
    // The sweep reached far into the run (sampled: every few calls of it).
    EXPECT_GT(runs, full_sweep_wanted() ? 100 : 40) << what;
    // A run that changes the catalog overwrites, commits and removes its
    // journals: the sweep has at least these boundaries to fail around.
    EXPECT_GE(boundaries_, 3u) << what;
    std::string which;
    for (const std::string& u : unsound) which += (which.empty() ? "" : ", ") + u;
    EXPECT_TRUE(unsound.empty()) << what << ": runs that left the catalog unsound: " << which;
  }
}

TEST_F(WholeRunFaults, ReadOnlyCommandsFailClearlyAndWriteNothing) {
  const std::string root = drive_.root();
  struct Command {
    const char* what;
    std::function<int()> body;
  } commands[] = {
      {"vornadb check", vornadb(cmd_check, {root})},
      {"vornadb dump", vornadb(cmd_dump, {root + "/VRNDISK", "--index", "volndx"})},
      {"vornadb export", vornadb(cmd_export, {root, "--format", "csv"})},
  };
  for (const Command& c : commands) {
    const int32_t runs = every_fault(c.what, c.body, [this](const Outcome& o, const std::string& where) {
      EXPECT_TRUE(o.status == 0 || o.status == 1) << where << ": status " << o.status << "\n" << o.err;
      if (o.status == 1) {
        EXPECT_NE(o.err + o.out, "") << where << ": failed without a message";
      }
      EXPECT_TRUE(unchanged()) << where << ": a read-only command changed the catalog";
    });
    EXPECT_GT(runs, full_sweep_wanted() ? 50 : 15) << c.what;
    EXPECT_EQ(boundaries_, 0u) << c.what << ": a read-only command changed a file";
  }
}

}  // namespace

namespace {

// A record write that comes back short leaves a torn record at the end of
// the data file; the failed store ends the run, which is undone, so the
// catalog is as before it and sound.
TEST_F(WholeRunFaults, AShortRecordWriteLeavesTheCatalogSound) {
  for (CatProgram p : {CAT_KALMCONV, CAT_DURMCONV, CAT_TELVCONV}) {
    for (int32_t n = 1; n <= 4; ++n) {
      SCOPED_TRACE("program " + std::to_string(p) + ", short write " + std::to_string(n));
      restore();
      const Outcome o = run(convert(p, "NEW"), Fault{PLAT_OP_WRITE, n, PLAT_FAULT_SHORT});
      EXPECT_TRUE(o.exited) << o.err;
      EXPECT_EQ(catalog_problems(), 0);
    }
  }
  restore();
}

}  // namespace
