// cmake --install puts the five programs into bin/ and a man page for each
// into share/man/man1, and vornadb serve's server beside vornadb.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/temp_drive.h"
#include "tests/tools/tools_fixture.h"

namespace {

TEST(InstallTest, ProgramsAndManPagesLandUnderThePrefix) {
  TempDrive prefix('T');
  tools::Run r = tools::run_program(VORNA_CMAKE, {"--install", VORNA_BINARY_DIR, "--prefix", prefix.root()},
                                    prefix.root(), prefix.root());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char* program : {"kalmconv", "durmconv", "telvconv", "vornadb", "mkcatalog"}) {
    struct stat st;
    std::string bin = prefix.host(std::string("bin/") + program);
    ASSERT_EQ(stat(bin.c_str(), &st), 0) << bin;
    EXPECT_TRUE(st.st_mode & S_IXUSR) << bin;
    std::string man = prefix.host(std::string("share/man/man1/") + program + ".1");
    std::string page = tools::slurp(man);
    EXPECT_EQ(page.rfind(".TH ", 0), 0u) << man;
  }
  // The installed tools run on their own.
  tools::Run help = tools::run_program(prefix.host("bin/vornadb"), {"--help"}, prefix.root(),
                                       prefix.root());
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: vornadb", 0), 0u);
  // vornadb serve runs bin/vornadb-serve.
  tools::Run serve_help = tools::run_program(prefix.host("bin/vornadb"), {"serve", "--help"},
                                             prefix.root(), prefix.root());
  EXPECT_EQ(serve_help.status, 0) << serve_help.err;
  EXPECT_EQ(serve_help.out.rfind("usage: vornadb serve", 0), 0u);
}

}  // namespace
