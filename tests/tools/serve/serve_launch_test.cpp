// vornadb serve runs its server, vornadb-serve, from vornadb's own
// directory and from nowhere else: without it there, the command says so
// and ends with status 1 at once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_drive.h"
#include "tests/tools/tools_fixture.h"

namespace tools {
namespace {

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(ServeLaunchTest, WithoutItsServerBesideItServeFailsAndRunsNothingElse) {
  TempDrive scratch('S');
  const std::string bin = scratch.host("bin");
  const std::string elsewhere = scratch.host("elsewhere");
  ASSERT_TRUE(std::filesystem::create_directory(bin));
  ASSERT_TRUE(std::filesystem::create_directory(elsewhere));
  const std::string vornadb = bin + "/vornadb";
  ASSERT_TRUE(std::filesystem::copy_file(VORNA_VORNADB, vornadb));
  // A program of the server's name on PATH, which must not be run.
  const std::string stray = elsewhere + "/vornadb-serve";
  {
    std::ofstream script(stray);
    script << "#!/bin/sh\necho 'the stray server ran' >&2\nexit 42\n";
  }
  ASSERT_EQ(chmod(stray.c_str(), 0755), 0);

  struct Case {
    const char* what;
    bool server_file;  // a vornadb-serve beside vornadb, not executable
    const char* reason;
  };
  const Case cases[] = {
      {"missing", false, "No such file or directory"},
      {"not executable", true, "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string server = bin + "/vornadb-serve";
    std::filesystem::remove(server);
    if (c.server_file) {
      ASSERT_TRUE(std::filesystem::copy_file(stray, server));
      ASSERT_EQ(chmod(server.c_str(), 0644), 0);
    }
    const std::vector<std::string> serve_args[] = {{"--help"}, {".", "--port", "0"}};
    for (const std::vector<std::string>& args : serve_args) {
      // Bounded by timeout(1), so that a command that hangs fails the test.
      std::vector<std::string> command = {"10", "/usr/bin/env",
                                          "PATH=" + elsewhere + ":/usr/bin:/bin", vornadb, "serve"};
      command.insert(command.end(), args.begin(), args.end());
      const tools::Run r = run_program("/usr/bin/timeout", command, scratch.root(), scratch.root());
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_TRUE(r.out.empty()) << r.out;
      EXPECT_TRUE(has(r.err, "vornadb: serve is not available: cannot run its server " + server +
                                 ": " + c.reason))
          << r.err;
      EXPECT_FALSE(has(r.err, "stray")) << r.err;
    }
  }
}

}  // namespace
}  // namespace tools
