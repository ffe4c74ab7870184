// Test support for end-to-end tests of the programs: running one as a child
// process in a chosen directory and collecting what it wrote.
//
//   ChildRun r = run_child(program, {"--help"}, dir, dir + "/.stdout", dir + "/.stderr");
//   EXPECT_EQ(r.status, 0);
//   std::vector<std::string> lines = split_lines(r.out);
#ifndef VORNA_TESTS_SUPPORT_CHILD_PROCESS_H_
#define VORNA_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The whole content of a host file; empty when it cannot be read.
inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// `text` cut at line feeds; a last line without one still counts.
inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// In a child process after fork(): replaces it with `program` started with
// `args`; when that fails, the child ends with status 127.
[[noreturn]] inline void exec_program(const std::string& program,
                                      const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

// Runs `program` with `args` in the directory `dir`, standard output and
// error thrown away; its exit status, -1 when it did not exit normally or
// could not be started or waited for.
inline int run_quietly(const std::string& program, const std::vector<std::string>& args,
                       const std::string& dir) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || chdir(dir.c_str()) != 0) _exit(127);
    dup2(null, 1);
    dup2(null, 2);
    exec_program(program, args);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

struct ChildRun {
  int status = -1;  // exit status; -1 when the child did not exit normally
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `program` with `args` in the directory `cwd`, standard input empty,
// standard output and error written to the files `out_path` and `err_path`
// (made or emptied) and read back once it has ended. A sanitizer report in a
// sanitized build exits with 86, a status no program uses, so that it cannot
// pass for a program's own failure status. Status 127: the child could not
// be set up or started.
inline ChildRun run_child(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd, const std::string& out_path,
                          const std::string& err_path) {
  ChildRun result;
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
      const char* old = std::getenv(name);
      std::string options = old != nullptr && *old != '\0' ? std::string(old) + ":" : "";
      setenv(name, (options + "exitcode=86").c_str(), 1);
    }
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    exec_program(program, args);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = slurp(out_path);
  result.err = slurp(err_path);
  return result;
}

#endif  // VORNA_TESTS_SUPPORT_CHILD_PROCESS_H_
