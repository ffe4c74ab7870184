// Test support for the tools' end-to-end tests: running a program as a
// child process in a chosen directory, a fixture that runs vornadb on a
// scratch drive and fills its databases through the engine, and small text
// helpers.
#ifndef VORNA_TESTS_TOOLS_TOOLS_FIXTURE_H_
#define VORNA_TESTS_TOOLS_TOOLS_FIXTURE_H_

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/db/engine.h"
#include "tests/support/child_process.h"
#include "tests/support/csv.h"
#include "tests/support/db_fixture.h"
#include "tests/support/temp_drive.h"

namespace tools {

using ::slurp;
using ::split_lines;

struct Run {
  int status = -1;  // exit status; -1 when the child did not exit normally
  std::string out;
  std::string err;
  std::vector<std::string> lines;  // standard output split into lines

  bool has_line(const std::string& line) const {
    for (const std::string& l : lines) {
      if (l == line) return true;
    }
    return false;
  }
};

// Runs `program` with `args` in the directory `cwd`; standard output and
// error are collected through files in `scratch`.
inline Run run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& cwd, const std::string& scratch) {
  ChildRun child = run_child(program, args, cwd, scratch + "/.stdout", scratch + "/.stderr");
  Run result;
  result.status = child.status;
  result.out = std::move(child.out);
  result.err = std::move(child.err);
  result.lines = split_lines(result.out);
  return result;
}

// vornadb run in a fresh directory that is drive T. Members are public so
// that tables of cases can reach them through a fixture pointer.
class VornadbTest : public ::testing::Test {
 public:
  TempDrive drive_{'T'};

  ~VornadbTest() override { db_close_all(); }

  tools::Run vornadb(const std::vector<std::string>& args) {
    return run_program(VORNA_VORNADB, args, drive_.root(), drive_.root());
  }

  // The database `base` on drive T opened through the engine (set up with
  // 8 buffers of 2048 bytes); null when set-up or opening fails or reports
  // a problem.
  Database* open_db(const std::string& base) {
    if (db_setup(8, 2048) != 1) return nullptr;
    Database* db = open_database(drive_.dos(base));
    return db != nullptr && db_error == DB_OK ? db : nullptr;
  }

  // Adds `records` to the database `base` and closes every database.
  void insert(const std::string& base, const std::vector<Record>& records) {
    Database* db = open_db(base);
    ASSERT_NE(db, nullptr) << base << " db_error " << db_error;
    for (const Record& r : records) ASSERT_EQ(db_insert(db, nullptr, field_pointers(r).data()), 1);
    ASSERT_EQ(db_close_all(), 1);
  }

  // A run that died before it committed: a child process opens VRNCAT
  // (set up with 5 buffers of 2048 bytes), adds `count` records "DIED0",
  // "DIED1", ... on the disk `disk` through the index `index` (null: none)
  // and exits without closing it, which leaves the run's journal beside the
  // database. Returns the child's wait status, or -1 when it could not be
  // started or waited for.
  int interrupted_vrncat_run(int count, const std::string& disk, const char* index = nullptr) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
      if (db_setup(5, 2048) != 1) _exit(2);
      Database* db = open_database(drive_.dos("VRNCAT"));
      if (db == nullptr) _exit(3);
      IndexView* view = index != nullptr ? db_index(db, index) : nullptr;
      for (int i = 0; i < count; ++i) {
        const Record r = {"DIED" + std::to_string(i), disk, "", "", "", " "};
        if (db_insert(db, view, field_pointers(r).data()) != 1) _exit(4);
      }
      _exit(0);  // without closing: the run is not committed
    }
    int status = 0;
    return waitpid(child, &status, 0) == child ? status : -1;
  }
};

using ::parse_csv;

inline std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

}  // namespace tools

#endif  // VORNA_TESTS_TOOLS_TOOLS_FIXTURE_H_
