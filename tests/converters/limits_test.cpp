// Runs under the limits a user meets: a file size limit set in the
// converter's own process (not inherited with SIGXFSZ ignored), and a
// catalog that the user may read but not write, run as a user other than
// root (the tests run as root in CI: the converter is started through
// setpriv as the user nobody there).
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "tests/converters/conv_fixture.h"
#include "tools/mkcatalog/sample.h"

namespace conv {
namespace {

off_t LargestFile(const Workspace& ws) {
  off_t largest = 0;
  for (const auto& [name, bytes] : database_files(ws)) {
    largest = std::max(largest, static_cast<off_t>(bytes.size()));
  }
  return largest;
}

// Runs `program` in the workspace's root with the file size limit `limit`
// set in the child itself, SIGXFSZ at its default (it would kill the
// process) until the program sets its own.
RunResult RunWithFileSizeLimit(const Workspace& ws, const char* program,
                               const std::vector<std::string>& args, rlim_t limit) {
  const std::string out = ws.host(".stdout"), err = ws.host(".stderr");
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_DFL);
    rlimit r{};
    getrlimit(RLIMIT_FSIZE, &r);
    r.rlim_cur = limit;
    if (setrlimit(RLIMIT_FSIZE, &r) != 0 || chdir(ws.drive().root().c_str()) != 0) _exit(127);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0) _exit(127);
    dup2(o, 1);
    dup2(e, 2);
    exec_program(program, args);
  }
  int status = 0;
  RunResult r;
  if (waitpid(pid, &status, 0) != pid) return r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
  r.out = split_lines(slurp(out));
  r.err_text = slurp(err);
  r.err = split_lines(r.err_text);
  take_summary(&r);
  return r;
}

// A file size limit is a failed write: the run ends with 40 and "file size
// limit reached", is undone, and leaves no journal; it is never killed.
TEST_F(ConverterTest, FileSizeLimitEndsTheRunWith40AndUndoesIt) {
  struct Program {
    const char* path;
    SampleFormat format;
  } programs[] = {{VORNA_KALMCONV, SampleFormat::kKalmetrix},
                  {VORNA_DURMCONV, SampleFormat::kDurmond},
                  {VORNA_TELVCONV, SampleFormat::kTelvanto}};
  for (const Program& p : programs) {
    SCOPED_TRACE(p.path);
    Workspace w;
    w.create();
    SampleSize size;
    size.disks = 60;
    size.files = 20;
    ASSERT_TRUE(sample_write(p.format, w.host("OLD"), sample_generate(4, size, "LIM")));
    const FileBytes before = database_files(w);
    RunResult r = RunWithFileSizeLimit(w, p.path, {"OLD"},
                                       static_cast<rlim_t>(LargestFile(w) + 8192));
    EXPECT_EQ(r.status, CAT_EXIT_WRITE_FAILED) << r.err_text;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), "Exit 40");
    ASSERT_EQ(r.err.size(), 1u) << r.err_text;
    EXPECT_NE(r.err[0].find("file size limit reached"), std::string::npos) << r.err[0];
    EXPECT_NE(r.err[0].find("the run was undone"), std::string::npos) << r.err[0];
    EXPECT_NE(r.summary.find("nothing added: the run was undone"), std::string::npos)
        << r.summary;
    EXPECT_TRUE(database_files(w) == before);  // no journal left, every byte as it was
  }
}

// The user "nobody" when the tests run as root; the tests' own user
// otherwise, who may not write what is made read-only for it either.
bool NonRoot(std::vector<std::string>* prefix) {
  if (geteuid() != 0) return true;
  // Under valgrind, which follows the child into setpriv, the other user
  // could not write valgrind's own log files.
  const char* preload = getenv("LD_PRELOAD");
  if (preload != nullptr && strstr(preload, "vgpreload") != nullptr) return false;
  if (access("/usr/bin/setpriv", X_OK) != 0) return false;
  *prefix = {"--reuid=65534", "--regid=65534", "--clear-groups"};
  return true;
}

RunResult RunAsUser(const Workspace& ws, const std::vector<std::string>& prefix,
                    const char* program, const std::vector<std::string>& args) {
  std::vector<std::string> all = prefix;
  std::string path = program;
  if (!prefix.empty()) {
    all.push_back(program);
    path = "/usr/bin/setpriv";
  }
  all.insert(all.end(), args.begin(), args.end());
  ChildRun child = run_child(path, all, ws.drive().root(), ws.host(".stdout"), ws.host(".stderr"));
  RunResult r;
  r.status = child.status;
  r.out = split_lines(child.out);
  r.err_text = child.err;
  r.err = split_lines(r.err_text);
  take_summary(&r);
  return r;
}

// A catalog this user may read but not write: each failure names the file
// or directory and the permission to give; a dry run needs no more than
// read permission and changes nothing.
TEST(ConverterPermissions, NotWritableCatalogsSayWhatToAllow) {
  std::vector<std::string> prefix;
  if (!NonRoot(&prefix)) GTEST_SKIP() << "running as root without setpriv, or under valgrind";
  struct Case {
    const char* what;
    const char* program;
    std::vector<std::string> args;
    const char* read_only;  // below the root: made read-only for the run
    int code;
    std::vector<std::string> needed;  // $ROOT: the drive's host root
  } cases[] = {
      {"catalog directory not writable", VORNA_KALMCONV, {"OLD"}, "CAT", CAT_EXIT_WRITE_FAILED,
       {"may not make files in the directory $ROOT/CAT", "chmod u+w $ROOT/CAT", "--dry-run"}},
      {"data file not writable", VORNA_TELVCONV, {"OLD"}, "CAT/VRNDISK.DB", 54,
       {"may not read and write $ROOT/CAT/VRNDISK.DB", "chmod u+rw $ROOT/CAT/VRNDISK.DB"}},
      {"vorna.cfg not readable", VORNA_DURMCONV, {"OLD"}, "vorna.cfg", 2,
       {"vorna.cfg", "read permission"}},
      {"dry run on a read-only catalog", VORNA_KALMCONV, {"--dry-run", "OLD"}, "CAT", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Workspace w;
    w.create();
    ASSERT_TRUE(sample_write(SampleFormat::kKalmetrix, w.host("OLD"),
                             sample_generate(3, SampleSize{}, "PERM")));
    ASSERT_TRUE(sample_write(SampleFormat::kDurmond, w.host("OLD"),
                             sample_generate(3, SampleSize{}, "PERM")));
    ASSERT_TRUE(sample_write(SampleFormat::kTelvanto, w.host("OLD"),
                             sample_generate(3, SampleSize{}, "PERM")));
    // Everything readable and writable for the other user; the one place
    // read-only.
    ASSERT_EQ(system(("chmod -R a+rwX " + w.drive().root()).c_str()), 0);
    const std::string target = w.host(c.read_only);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    ASSERT_EQ(chmod(target.c_str(), S_ISDIR(st.st_mode) ? 0555 : c.code == 2 ? 0200 : 0444), 0);
    const FileBytes before = database_files(w);
    RunResult r = RunAsUser(w, prefix, c.program, c.args);
    chmod(target.c_str(), st.st_mode & 07777);
    EXPECT_EQ(r.status, c.code) << r.err_text;
    EXPECT_TRUE(database_files(w) == before);
    if (c.code == 0) {
      EXPECT_TRUE(r.err.empty()) << r.err_text;
      EXPECT_NE(r.summary.find("dry run"), std::string::npos) << r.summary;
      continue;
    }
    ASSERT_EQ(r.err.size(), 1u) << r.err_text;
    for (std::string needed : c.needed) {
      const size_t at = needed.find("$ROOT");
      if (at != std::string::npos) needed.replace(at, 5, w.drive().root());
      EXPECT_NE(r.err[0].find(needed), std::string::npos) << needed << "\n" << r.err[0];
    }
  }
}

}  // namespace
}  // namespace conv
