#include "tools/vornadb/serve_launch.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/vornadb/commands.h"

namespace {

// The server's path: kServeProgram in the directory of the running
// executable. Empty when that directory cannot be read.
std::string server_path() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self);
  // A name filling the buffer may have been cut short.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof self) return {};
  const std::string exe(self, static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return {};
  return exe.substr(0, slash + 1) + kServeProgram;
}

}  // namespace

int cmd_serve_launch(int argc, char** argv) {
  std::string program = server_path();
  if (program.empty()) {
    report_error(std::string("serve is not available: the directory of this vornadb, where "
                             "its server ") +
                 kServeProgram + " is installed, cannot be read from /proc/self/exe");
    return kExitFailed;
  }
  std::vector<char*> args;
  args.push_back(program.data());
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  execv(program.c_str(), args.data());
  const int error = errno;
  report_error("serve is not available: cannot run its server " + program + ": " +
               std::strerror(error));
  return kExitFailed;
}
