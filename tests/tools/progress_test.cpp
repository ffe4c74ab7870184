// Progress lines of the converters and of vornadb check and export: forced
// on into a pipe they appear only on standard error and end erased; off by
// default into a pipe; standard output and the catalog are the same either way.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/tools/tools_fixture.h"
#include "tools/writers/foreign_writers.h"

namespace {

// What a terminal would show after receiving `text`: a carriage return goes
// back to the start of the line, a line feed ends it; trailing blanks are
// dropped, and so is a last line left empty.
std::vector<std::string> screen(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  size_t column = 0;
  for (char c : text) {
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      lines.push_back(line);
      line.clear();
      column = 0;
    } else {
      if (column < line.size()) {
        line[column] = c;
      } else {
        line.push_back(c);
      }
      ++column;
    }
  }
  lines.push_back(line);
  for (std::string& l : lines) l.erase(l.find_last_not_of(' ') + 1);
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

// The lines of a screen without the converters' end-of-run summaries
// ("kalmconv: added ...", "telvconv: nothing added: ...").
std::vector<std::string> without_summaries(const std::vector<std::string>& lines) {
  std::vector<std::string> kept;
  for (const std::string& l : lines) {
    const size_t colon = l.find(": ");
    const bool summary = colon == 8 && (l.compare(10, 6, "added ") == 0 ||
                                        l.compare(10, 15, "nothing added: ") == 0);
    if (!summary) kept.push_back(l);
  }
  return kept;
}

class ProgressTest : public tools::VornadbTest {
 protected:
  ~ProgressTest() override { unsetenv("VORNA_PROGRESS"); }

  // VORNA_PROGRESS for the programs started next; null: unset.
  static void progress(const char* setting) {
    if (setting == nullptr) {
      unsetenv("VORNA_PROGRESS");
    } else {
      setenv("VORNA_PROGRESS", setting, 1);
    }
  }

  std::string dir(const std::string& name) const { return drive_.root() + "/" + name; }

  tools::Run run(const std::string& where, const char* program,
                 const std::vector<std::string>& args) {
    return tools::run_program(program, args, dir(where), dir(where));
  }

  // A fresh catalog in `where` with a sample catalog of each format.
  void prepare(const std::string& where) {
    ASSERT_EQ(vornadb({"create-catalog", where}).status, 0);
    for (auto [format, base] : {std::pair{"kalmetrix", "kal"}, std::pair{"durmond", "dur"},
                                std::pair{"telvanto", "tel"}}) {
      tools::Run made = run(where, VORNA_MKCATALOG,
                            {format, base, "--disks", "40", "--files", "30", "--described", "50"});
      ASSERT_EQ(made.status, 0) << made.err;
    }
  }

  // The three conversions in `where`: their standard output and error, each
  // run's after the other's.
  void convert(const std::string& where, std::string* out, std::string* err) {
    for (auto [program, base] : {std::pair{VORNA_KALMCONV, "kal"}, std::pair{VORNA_DURMCONV, "dur"},
                                 std::pair{VORNA_TELVCONV, "tel"}}) {
      tools::Run r = run(where, program, {base});
      EXPECT_EQ(r.status, 0) << program << r.err;
      *out += r.out;
      *err += r.err;
    }
  }
};

TEST_F(ProgressTest, ForcedOnItIsOnlyOnStandardErrorAndEndsErased) {
  prepare("off");
  prepare("on");
  prepare("unset");
  std::string off_out, off_err, on_out, on_err, unset_out, unset_err;
  progress("0");
  convert("off", &off_out, &off_err);
  progress("1");
  convert("on", &on_out, &on_err);
  progress(nullptr);
  convert("unset", &unset_out, &unset_err);

  // Without progress, standard error holds the summaries only.
  EXPECT_EQ(without_summaries(screen(off_err)), std::vector<std::string>{}) << off_err;
  EXPECT_EQ(screen(off_err).size(), 3u) << off_err;
  // Standard error is no terminal here.
  EXPECT_EQ(without_summaries(screen(unset_err)), std::vector<std::string>{}) << unset_err;
  for (const char* shown : {"kalmconv: 1 entry read, ", "durmconv: 1 entry read, ",
                            "telvconv: 1 entry read, ", " added, ", "% of the file, "}) {
    EXPECT_NE(on_err.find(shown), std::string::npos) << shown;
  }
  EXPECT_EQ(without_summaries(screen(on_err)), std::vector<std::string>{}) << on_err;
  EXPECT_EQ(on_out, off_out);
  EXPECT_EQ(unset_out, off_out);
  EXPECT_NE(off_out.find("Exit 0"), std::string::npos);
  for (const char* file : {"VRNCAT.DB", "VRNCAT.IDX", "VRNDISK.DB", "VRNDISK.IDX", "VRNMEMB.DB",
                           "VRNMEMB.IDX", "VRNDESC.DB", "VRNDESC.IDX"}) {
    EXPECT_EQ(drive_.read(std::string("on/") + file), drive_.read(std::string("off/") + file))
        << file;
  }

  // vornadb check and export on the converted catalog.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"check", "."}, {"export", ".", "--format", "csv"}}) {
    progress("0");
    tools::Run quiet = run("on", VORNA_VORNADB, args);
    progress("1");
    tools::Run shown = run("on", VORNA_VORNADB, args);
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out, quiet.out) << args[0];
    EXPECT_EQ(quiet.err, "");
    EXPECT_NE(shown.err.find("vornadb " + args[0]), std::string::npos) << shown.err;
    EXPECT_EQ(screen(shown.err), std::vector<std::string>{}) << shown.err;
  }
}

// Runs `program base` in `dir` with standard output and error on one new
// terminal; what the terminal received, and the exit status.
std::string on_terminal(const std::string& dir, const char* program, const char* base,
                        int* status) {
  int terminal = -1;
  pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    execl(program, program, base, static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string received;
  if (pid < 0) return received;
  char buffer[4096];
  ssize_t n;
  // The read fails (EIO) once the program has ended and closed its side.
  while ((n = read(terminal, buffer, sizeof buffer)) > 0)
    received.append(buffer, static_cast<size_t>(n));
  close(terminal);
  int raw = 0;
  *status = waitpid(pid, &raw, 0) == pid && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return received;
}

TEST_F(ProgressTest, OnATerminalThatAlsoShowsTheOutputOnlyTheOutputStays) {
  // Large enough to run for more than a tenth of a second, so that the line
  // is drawn more than once.
  for (const char* where : {"piped", "terminal"}) {
    ASSERT_EQ(vornadb({"create-catalog", where}).status, 0);
    ASSERT_EQ(run(where, VORNA_MKCATALOG, {"telvanto", "tel", "--disks", "600", "--files", "30"})
                  .status,
              0);
  }
  progress("0");
  tools::Run piped = run("piped", VORNA_TELVCONV, {"tel"});
  ASSERT_EQ(piped.status, 0) << piped.err;
  progress(nullptr);
  int status = -1;
  const std::string received = on_terminal(dir("terminal"), VORNA_TELVCONV, "tel", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(received.find("telvconv: 1 entry read"), std::string::npos) << received;
  // "Adding ..." lines and "Exit 0", each on a clean line of its own.
  EXPECT_EQ(without_summaries(screen(received)), screen(piped.out));
  EXPECT_GT(piped.lines.size(), 600u);
  // The program's lines reach the terminal as they are printed, not held
  // back behind the progress line until the end.
  const size_t second_draw = received.find("telvconv: ", received.find("telvconv: ") + 1);
  if (second_draw != std::string::npos) {
    EXPECT_LT(received.find("Adding TELV001"), second_draw);
  }
}

TEST_F(ProgressTest, ARunThatFailsErasesTheLineBeforeItsDiagnostic) {
  ASSERT_EQ(vornadb({"create-catalog", "fail"}).status, 0);
  // The summary names DUP01 twice: the run ends on its second entry, after
  // the first two disks were added.
  DurmondCatalog d;
  d.disks = {{"DUP01", durmond_date(1992, 1, 1), 0, 0, 1000},
             {"OTHER", durmond_date(1992, 1, 1), 0, 0, 1000},
             {"DUP01", durmond_date(1992, 1, 1), 0, 0, 1000}};
  ASSERT_TRUE(durmond_write(dir("fail") + "/dur", d));
  progress("1");
  tools::Run r = run("fail", VORNA_DURMCONV, {"dur"});
  EXPECT_EQ(r.status, 12);
  EXPECT_NE(r.err.find("durmconv: 1 entry read"), std::string::npos) << r.err;
  std::vector<std::string> shown = screen(r.err);
  ASSERT_EQ(shown.size(), 2u) << r.err;
  EXPECT_EQ(shown[0].rfind("durmconv: the Durmond disk summary", 0), 0u) << shown[0];
  EXPECT_EQ(without_summaries({shown[1]}), std::vector<std::string>{}) << shown[1];
}

}  // namespace
