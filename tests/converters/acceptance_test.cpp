// Acceptance cases of the converters. A foreign catalog file that cannot be
// opened: the run ends with the
// code of that file and says why in words (it does not exist, it is a
// directory, permission denied); what came before the file was opened is
// all that was written.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "platform/durable.h"
#include "tests/converters/conv_fixture.h"
#include "tools/mkcatalog/sample.h"

namespace conv {
namespace {

using FileBytes = std::map<std::string, std::vector<uint8_t>>;

// Every byte of the Vorna databases (and any journal beside them).
FileBytes Snapshot(const Workspace& ws) {
  FileBytes all;
  for (const char* sub : {"CAT", "DESC"}) {
    DIR* d = opendir(ws.host(sub).c_str());
    if (d == nullptr) continue;
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      all[std::string(sub) + "/" + name] = ws.drive().read(std::string(sub) + "/" + name);
    }
    closedir(d);
  }
  return all;
}

TEST(ForeignCatalogOpen, FailureSaysTheCauseInWords) {
  // Started as the user nobody when the tests run as root, so that a file
  // of mode 000 cannot be read; skipped for that case when that is not
  // possible (no setpriv, or under valgrind).
  std::vector<std::string> as_other;
  if (geteuid() != 0) {
    as_other = {""};
  } else if (access("/usr/bin/setpriv", X_OK) == 0 &&
             (getenv("LD_PRELOAD") == nullptr ||
              strstr(getenv("LD_PRELOAD"), "vgpreload") == nullptr)) {
    as_other = {"--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  struct Case {
    const char* program;
    const char* file;  // the file the case spoils
    const char* how;   // "missing", "directory" or "unreadable"
    int code;
    const char* words;
    bool unchanged = true;  // false: the disks of the summary come first
  } cases[] = {
      {VORNA_KALMCONV, "OLD.db", "missing", 11, "OLD.db): it does not exist"},
      {VORNA_KALMCONV, "OLD.db", "directory", 11, "OLD.db): it is a directory"},
      {VORNA_TELVCONV, "OLD.QX7", "directory", 22, "OLD.QX7): it is a directory"},
      {VORNA_DURMCONV, "OLD.sum", "directory", 23, "OLD.sum): it is a directory"},
      {VORNA_KALMCONV, "OLD.db", "unreadable", 11, "OLD.db): permission denied"},
      {VORNA_DURMCONV, "OLD.sum", "unreadable", 23, "OLD.sum): permission denied"},
      {VORNA_DURMCONV, "OLD.dta", "unreadable", 22, "OLD.dta): permission denied", false},
      {VORNA_TELVCONV, "OLD.QX7", "unreadable", 22, "OLD.QX7): permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.file + " " + c.how);
    const bool unreadable = std::strcmp(c.how, "unreadable") == 0;
    if (unreadable && as_other.empty()) continue;
    Workspace w;
    w.create();
    for (SampleFormat f : {SampleFormat::kKalmetrix, SampleFormat::kDurmond,
                           SampleFormat::kTelvanto}) {
      ASSERT_TRUE(sample_write(f, w.host("OLD"), sample_generate(3, SampleSize{}, "OPEN")));
    }
    const std::string spoiled = w.host(c.file);
    ASSERT_EQ(unlink(spoiled.c_str()), 0);
    if (std::strcmp(c.how, "directory") == 0) {
      ASSERT_EQ(mkdir(spoiled.c_str(), 0755), 0);
    }
    if (unreadable) {
      w.drive().write(c.file, {'x'});
      ASSERT_EQ(system(("chmod -R a+rwX " + w.drive().root() + " && chmod 000 " + spoiled).c_str()),
                0);
    }
    const FileBytes before = Snapshot(w);
    RunResult r;
    if (unreadable && as_other[0] != "") {
      std::vector<std::string> args = as_other;
      args.push_back(c.program);
      args.push_back("OLD");
      ChildRun child = run_child("/usr/bin/setpriv", args, w.drive().root(), w.host(".stdout"),
                                 w.host(".stderr"));
      r.status = child.status;
      r.err_text = child.err;
    } else {
      r = w.run(c.program, {"OLD"});
    }
    EXPECT_EQ(r.status, c.code) << r.err_text;
    EXPECT_NE(r.err_text.find(c.words), std::string::npos) << r.err_text;
    if (c.unchanged) {
      EXPECT_TRUE(Snapshot(w) == before);
    }
  }
}

// A dry run meets what lies beside the live databases as a real run does:
// a database held by another program ends it with 42, a damaged journal
// kept as NAME.JBD with that database's code; nothing is changed.
TEST(DryRunRefusals, SameCodeAsTheRealRun) {
  struct Case {
    const char* what;
    bool hold;          // this process holds the catalog database exclusively
    const char* beside;  // a file put beside it ("" none)
    int code;
    const char* words;
  } cases[] = {
      {"held by another program", true, "", CAT_EXIT_IN_USE, "is in use by another program"},
      {"damaged journal kept", false, "CAT/VRNCAT.JBD", 13, "VRNCAT.JBD, the damaged journal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Workspace w;
    w.create();
    ASSERT_TRUE(sample_write(SampleFormat::kKalmetrix, w.host("OLD"),
                             sample_generate(3, SampleSize{}, "DRY")));
    if (c.beside[0] != '\0') w.drive().write(c.beside, {'x'});
    int32_t lock = -1;
    if (c.hold) {
      lock = plat_lock_host(w.host("CAT/VRNCAT.DB").c_str(), 1);
      ASSERT_GE(lock, 0);
    }
    const FileBytes before = Snapshot(w);
    for (bool dry : {true, false}) {
      RunResult r = w.run(VORNA_KALMCONV, dry ? std::vector<std::string>{"--dry-run", "OLD"}
                                              : std::vector<std::string>{"OLD"});
      EXPECT_EQ(r.status, c.code) << (dry ? "dry run " : "real run ") << r.err_text;
      if (dry) {
        EXPECT_NE(r.err_text.find(c.words), std::string::npos) << r.err_text;
      }
      EXPECT_TRUE(Snapshot(w) == before);
    }
    if (lock >= 0) plat_unlock(lock);
  }
}

// A directory or FIFO named vorna.cfg: the run ends with 2 at once (a FIFO
// never blocks it) and says to put the file itself there, not to give a
// permission that would mend nothing.
TEST(ConfigNotAFile, SaysToPutTheFileThere) {
  for (const char* kind : {"directory", "fifo"}) {
    SCOPED_TRACE(kind);
    Workspace w;
    w.create();
    ASSERT_TRUE(sample_write(SampleFormat::kKalmetrix, w.host("OLD"),
                             sample_generate(3, SampleSize{}, "CFG")));
    const std::string config = w.host("vorna.cfg");
    ASSERT_EQ(unlink(config.c_str()), 0);
    if (std::strcmp(kind, "directory") == 0) {
      ASSERT_EQ(mkdir(config.c_str(), 0755), 0);
    } else {
      ASSERT_EQ(mkfifo(config.c_str(), 0644), 0);
    }
    const FileBytes before = Snapshot(w);
    alarm(20);  // a blocked open would hang the test
    RunResult r = w.run(VORNA_KALMCONV, {"OLD"});
    alarm(0);
    EXPECT_EQ(r.status, 2) << r.err_text;
    EXPECT_NE(r.err_text.find("it is not a regular file"), std::string::npos) << r.err_text;
    EXPECT_EQ(r.err_text.find("chmod"), std::string::npos) << r.err_text;
    EXPECT_TRUE(Snapshot(w) == before);
  }
}

// A Kalmetrix or Telvanto catalog under the Durmond summary's name, beside
// a genuine Durmond file list: refused with 45 before a disk is written,
// naming the program to use (the file list's records do not make the
// summary one).
TEST(WrongKindSummary, RefusedBesideAGenuineFileList) {
  struct Case {
    const char* what;
    SampleFormat kind;
    const char* file;  // the other kind's file, copied over OLD.sum
    const char* named;
  } cases[] = {
      {"Kalmetrix catalog as the summary", SampleFormat::kKalmetrix, "OTHER.db", "kalmconv"},
      {"Telvanto catalog as the summary", SampleFormat::kTelvanto, "OTHER.QX7", "telvconv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Workspace w;
    w.create();
    ASSERT_TRUE(sample_write(SampleFormat::kDurmond, w.host("OLD"),
                             sample_generate(3, SampleSize{}, "DURM")));
    ASSERT_TRUE(sample_write(c.kind, w.host("OTHER"), sample_generate(4, SampleSize{}, "ELSE")));
    w.drive().write("OLD.sum", w.drive().read(c.file));
    const FileBytes before = Snapshot(w);
    RunResult r = w.run(VORNA_DURMCONV, {"OLD"});
    EXPECT_EQ(r.status, CAT_EXIT_WRONG_KIND) << r.err_text;
    EXPECT_NE(r.err_text.find(std::string("convert it with ") + c.named), std::string::npos)
        << r.err_text;
    EXPECT_TRUE(Snapshot(w) == before);
  }
}

}  // namespace
}  // namespace conv
