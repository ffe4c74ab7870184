// --version answers the same way on every program.
#include <gtest/gtest.h>

#include <string>

#include "catalog/version.h"
#include "tests/tools/tools_fixture.h"

namespace {

TEST(VersionTest, EveryProgramAnswersWithItsNameAndTheVersion) {
  TempDrive scratch('T');
  const struct {
    const char* name;
    const char* path;
  } programs[] = {{"kalmconv", VORNA_KALMCONV}, {"durmconv", VORNA_DURMCONV},
                  {"telvconv", VORNA_TELVCONV}, {"vornadb", VORNA_VORNADB},
                  {"mkcatalog", VORNA_MKCATALOG}};
  for (const auto& p : programs) {
    // The trace names the program in a failure message, since one loop body checks all five.
    SCOPED_TRACE(p.name);
    tools::Run r = tools::run_program(p.path, {"--version"}, scratch.root(), scratch.root());
    EXPECT_EQ(r.status, 0) << r.err;
    // The whole of standard output is compared, so an extra line or a missing final newline fails;
    // the version is taken from CAT_VERSION, not repeated here.
    EXPECT_EQ(r.out, std::string(p.name) + " (Vorna catalog converters) " + CAT_VERSION + "\n");
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
