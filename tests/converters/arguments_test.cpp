// The catalog argument as a user on this host types it: dotted directories
// and "./" before the name, a name given with its extension, and a lone
// --help, -h or --version.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/converters/conv_fixture.h"
#include "tests/support/small_catalogs.h"

namespace conv {
namespace {

class ArgumentsTest : public ConverterTest {
 protected:
  // Runs `program` in the host directory `cwd` below the drive root.
  RunResult RunIn(const char* program, const std::string& cwd,
                  const std::vector<std::string>& args) {
    ChildRun child = run_child(program, args, ws.host(cwd), ws.host(".stdout"),
                               ws.host(".stderr"));
    RunResult r;
    r.status = child.status;
    r.out = split_lines(child.out);
    r.err_text = child.err;
    r.err = split_lines(child.err);
    return r;
  }

  bool HasDisk(const std::string& volume) {
    for (const Record& d : Disks()) {
      if (d[0] == volume) return true;
    }
    return false;
  }
};

DurmondCatalog OneDisk(const std::string& volume) {
  DurmondCatalog c;
  DurmondDisk d;
  d.volume = volume;
  d.date_number = durmond_date(1992, 5, 31);
  c.disks.push_back(d);
  return c;
}

// Only the last component of durmconv's argument may not hold a dot. Runs
// are made in T:\work, which holds a vorna.cfg of its own.
TEST_F(ArgumentsTest, DurmconvDotTestLooksAtTheLastComponentOnly) {
  ws.create();
  for (const char* dir : {"work", "a.b", "x.y"}) mkdir(ws.host(dir).c_str(), 0755);
  ASSERT_TRUE(vorna_write_config(ws.host("work/vorna.cfg"), ws.config));
  const std::vector<std::string> syntax_with_extension = {
      "Syntax DURMCONV catalog", "Catalog is the Durmond catalog name (default DURMOND)",
      "Do not include any extention with the catalog", "Exit 7"};
  struct Case {
    std::string arg;
    const char* catalog;  // where its catalog is written, below the drive root
    int code;
  } cases[] = {
      {"DURM", "work/DURM", 0},
      {"./DURM", "work/DURM", 0},
      {"../a.b/DURM", "a.b/DURM", 0},
      {"DURM.SUM", "work/DURM", 7},
      {"a.b/DURM.X", "work/a.b/DURM", 7},
      {ws.host("x.y/DURM"), "x.y/DURM", 0},
      {".\\DURM", "work/.\\DURM", 0},  // a backslash is a plain character on the host
  };
  mkdir(ws.host("work/a.b").c_str(), 0755);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    const std::string volume = "VOL" + std::to_string(++n);
    ASSERT_TRUE(durmond_write(ws.host(c.catalog), OneDisk(volume)));
    RunResult r = RunIn(VORNA_DURMCONV, "work", {c.arg});
    EXPECT_EQ(r.status, c.code) << r.err_text;
    if (c.code == 0) {
      EXPECT_TRUE(r.out.empty());
      EXPECT_TRUE(HasDisk(volume));
    } else {
      EXPECT_EQ(r.out, syntax_with_extension);
      EXPECT_FALSE(HasDisk(volume));
    }
  }
  ExpectSound();
}

// A catalog named with its extension: the code and standard output stay, and
// the line on standard error says which name to give.
TEST_F(ArgumentsTest, NameGivenWithItsExtensionGetsAHint) {
  ws.create();
  mkdir(ws.host("work").c_str(), 0755);
  ASSERT_TRUE(vorna_write_config(ws.host("work/vorna.cfg"), ws.config));
  ASSERT_TRUE(telvanto_write(ws.host("TELV"), TelvantoCatalog{}));
  ASSERT_TRUE(kalmetrix_write(ws.host("work/KALM"), KalmetrixCatalog{}));
  ASSERT_TRUE(durmond_write(ws.host("work/DURM"), DurmondCatalog{}));
  struct Case {
    const char* program;
    std::string arg;
    int code;
    const char* hint;  // the end of the line on standard error; "" for none
  } cases[] = {
      {VORNA_TELVCONV, "../TELV.QX7", 22, "; give the name without .QX7: ../TELV"},
      {VORNA_TELVCONV, "../telv.qx7", 22, "; give the name without .qx7: ../telv"},
      {VORNA_TELVCONV, ws.host("TELV.QX7"), 22, "; give the name without .QX7: "},
      {VORNA_TELVCONV, "../NONE.QX7", 22, ""},
      {VORNA_TELVCONV, "..", 22, ""},
      {VORNA_KALMCONV, "KALM.db", 11, "; give the name without .db: KALM"},
      {VORNA_KALMCONV, "KALM1.DB", 11, "; give the name without 1.DB: KALM"},
      {VORNA_DURMCONV, "DURM.SUM", 7, "; give the name without .SUM: DURM"},
      {VORNA_DURMCONV, "./DURM.dta", 7, "; give the name without .dta: ./DURM"},
      {VORNA_DURMCONV, "DURM.X", 7, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    RunResult r = RunIn(c.program, "work", {c.arg});
    EXPECT_EQ(r.status, c.code);
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), "Exit " + std::to_string(c.code));
    if (c.program != std::string(VORNA_DURMCONV)) {
      EXPECT_EQ(r.out.size(), 1u);
    }
    ASSERT_EQ(r.err.size(), 1u) << r.err_text;
    const std::string& line = r.err[0];
    const size_t at = line.find("; give the name");
    if (*c.hint == '\0') {
      EXPECT_EQ(at, std::string::npos) << line;
    } else {
      ASSERT_NE(at, std::string::npos) << line;
      EXPECT_EQ(line.substr(at, std::string(c.hint).size()), c.hint) << line;
    }
  }
  // The absolute form names the same base.
  RunResult r = RunIn(VORNA_TELVCONV, "work", {ws.host("TELV.QX7")});
  ASSERT_EQ(r.err.size(), 1u);
  EXPECT_NE(r.err[0].find("without .QX7: " + ws.host("TELV")), std::string::npos) << r.err[0];
}

// --help, -h and --version answer and open nothing, wherever they stand
// among the options: there is no vorna.cfg here, so any attempt to run
// would end with 1.
TEST_F(ArgumentsTest, HelpAndVersionOpenNothing) {
  struct Program {
    const char* name;
    const char* path;
  } programs[] = {
      {"kalmconv", VORNA_KALMCONV}, {"durmconv", VORNA_DURMCONV}, {"telvconv", VORNA_TELVCONV}};
  for (const Program& p : programs) {
    SCOPED_TRACE(p.name);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"-h"}, {"--dry-run", "--help", "X"}}) {
      RunResult r = ws.run(p.path, args);
      EXPECT_EQ(r.status, 0);
      EXPECT_TRUE(r.err.empty()) << r.err_text;
      EXPECT_EQ(r.summary, "");
      ASSERT_FALSE(r.out.empty());
      EXPECT_EQ(r.out[0], "Usage: " + std::string(p.name) + " [OPTIONS] [--] CATALOG");
      std::string all;
      for (const std::string& line : r.out) all += line + "\n";
      for (const std::string& needed :
           {std::string("vorna.cfg"), std::string("VORNA_DRIVE_D="), std::string("C: is /"),
            std::string("--dry-run"), std::string(p.name) + "(1)"}) {
        EXPECT_NE(all.find(needed), std::string::npos) << needed << "\n" << all;
      }
      EXPECT_EQ(all.find("--skip-cataloged") != std::string::npos,
                std::string(p.name) == "kalmconv");
    }
    RunResult v = ws.run(p.path, {"--version"});
    EXPECT_EQ(v.status, 0);
    ASSERT_EQ(v.out.size(), 1u);
    EXPECT_EQ(v.out[0].rfind(std::string(p.name) + " (Vorna catalog converters) ", 0), 0u);
  }
  // After "--" they are catalog names.
  EXPECT_EQ(ws.run(VORNA_TELVCONV, {"--", "--version"}).status, 1);
  EXPECT_EQ(ws.run(VORNA_KALMCONV, {"--", "-h"}).status, 1);
}

// Options come before the catalog name in any order and "--" ends them;
// durmconv's one-name rule counts the names only; an unknown option, one
// of another program, or an option after the name is a usage error (6)
// that opens nothing.
TEST_F(ArgumentsTest, OptionsBeforeTheName) {
  ws.create();
  ASSERT_TRUE(telvanto_write(ws.host("OLD"), small_telvanto("1")));
  ASSERT_TRUE(kalmetrix_write(ws.host("OLD"), small_kalmetrix("1")));
  ASSERT_TRUE(durmond_write(ws.host("OLD"), small_durmond("1")));
  const std::vector<std::string> durm_syntax = {
      "Syntax DURMCONV catalog", "Catalog is the Durmond catalog name (default DURMOND)"};
  struct Case {
    const char* program;
    std::vector<std::string> args;
    int code;
    const char* err;  // text the diagnostic holds; "" for a run without one
  } cases[] = {
      {VORNA_KALMCONV, {"--dry-run", "--skip-cataloged", "OLD"}, 0, ""},
      {VORNA_KALMCONV, {"--skip-cataloged", "--dry-run", "--", "OLD"}, 0, ""},
      {VORNA_DURMCONV, {"--dry-run", "OLD"}, 0, ""},
      {VORNA_TELVCONV, {"--dry-run", "OLD"}, 0, ""},
      {VORNA_KALMCONV, {"--bogus", "OLD"}, 6, "unknown option \"--bogus\""},
      {VORNA_TELVCONV, {"-x"}, 6, "unknown option \"-x\""},
      {VORNA_TELVCONV, {"--skip-cataloged", "OLD"}, 6, "unknown option \"--skip-cataloged\""},
      {VORNA_TELVCONV, {"OLD", "--dry-run"}, 6, "an option after the catalog name: \"--dry-run\""},
      {VORNA_DURMCONV, {"--bogus", "OLD"}, 6, "unknown option"},
      {VORNA_DURMCONV, {"--dry-run"}, 6, "got 0"},
      {VORNA_DURMCONV, {"--dry-run", "OLD", "OTHER"}, 6, "got 2"},
      {VORNA_DURMCONV, {"--dry-run", "OLD.sum"}, 7, "extension"},
  };
  for (const Case& c : cases) {
    std::string args;
    for (const std::string& a : c.args) args += " " + a;
    SCOPED_TRACE(std::string(c.program) + args);
    RunResult r = ws.run(c.program, c.args);
    EXPECT_EQ(r.status, c.code) << r.err_text;
    const bool durm = std::string(c.program) == VORNA_DURMCONV;
    ASSERT_EQ(r.out.empty(), durm && c.code == 0);
    if (durm && c.code != 0) {
      EXPECT_EQ(std::vector<std::string>(r.out.begin(), r.out.begin() + 2), durm_syntax);
    }
    if (!durm || c.code != 0) {
      EXPECT_EQ(r.out.back(), "Exit " + std::to_string(c.code));
    }
    if (c.err[0] == '\0') {
      EXPECT_TRUE(r.err.empty()) << r.err_text;
      EXPECT_NE(r.summary.find("dry run"), std::string::npos) << r.summary;
    } else {
      ASSERT_EQ(r.err.size(), 1u) << r.err_text;
      EXPECT_NE(r.err[0].find(c.err), std::string::npos) << r.err[0];
      EXPECT_EQ(r.summary, "");
    }
  }
}

// kalmconv and telvconv use the first name and say which others they
// ignore; the run and its code stay as they were.
TEST_F(ArgumentsTest, ExtraArgumentsAreNamedAndIgnored) {
  ws.create();
  ASSERT_TRUE(telvanto_write(ws.host("OLD"), TelvantoCatalog{}));
  ASSERT_TRUE(kalmetrix_write(ws.host("OLD"), KalmetrixCatalog{}));
  struct Case {
    const char* program;
    const char* name;
    std::vector<std::string> args;
    size_t ignored_from;
    int code;
  } cases[] = {
      {VORNA_TELVCONV, "telvconv", {"OLD", "extra"}, 1, 0},
      {VORNA_KALMCONV, "kalmconv", {"--dry-run", "OLD", "a", "b c"}, 2, 0},
      {VORNA_TELVCONV, "telvconv", {"NONE", "extra"}, 1, 22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = ws.run(c.program, c.args);
    EXPECT_EQ(r.status, c.code);
    ASSERT_FALSE(r.out.empty()) << r.err_text;
    EXPECT_EQ(r.out.back(), "Exit " + std::to_string(c.code));
    ASSERT_FALSE(r.err.empty());
    std::string ignored;
    for (size_t i = c.ignored_from; i < c.args.size(); ++i) ignored += " \"" + c.args[i] + "\"";
    EXPECT_EQ(r.err[0], std::string(c.name) +
                            ": only the first argument, the catalog name, is used; ignored:" +
                            ignored);
    EXPECT_EQ(r.err.size(), c.code == 0 ? 1u : 2u) << r.err_text;
  }
}

// A catalog name that starts with '-' comes after "--".
TEST_F(ArgumentsTest, CatalogNamedLikeAnOption) {
  ws.create();
  TelvantoCatalog c;
  TelvantoDisk d;
  d.volume = "DASHED_DISK";
  c.disks.push_back(d);
  ASSERT_TRUE(telvanto_write(ws.host("-x"), c));
  RunResult r = ws.run(VORNA_TELVCONV, {"--", "-x"});
  EXPECT_EQ(r.status, 0) << r.err_text;
  EXPECT_EQ(r.out, (std::vector<std::string>{"Adding DASHED_DISK", "Exit 0"}));
  EXPECT_TRUE(HasDisk("DASHED_DISK"));
}

}  // namespace
}  // namespace conv
