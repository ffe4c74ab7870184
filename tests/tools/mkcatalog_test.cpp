// mkcatalog leaves existing files alone unless told to overwrite them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_drive.h"
#include "tests/tools/tools_fixture.h"

namespace {

// Each case starts on a fresh drive that holds a single four-byte file and runs mkcatalog twice,
// first without --force and then with it. The cases cover every output name, the second Kalmetrix
// file and the --list file included.
TEST(MkcatalogTest, ExistingFilesAreRefusedWithoutForce) {
  struct Case {
    const char* format;
    const char* existing;  // the one file there before the run
    std::vector<std::string> extra;
  } cases[] = {
      {"telvanto", "OLD.QX7", {}},
      {"kalmetrix", "OLD.db", {}},
      {"kalmetrix", "OLD1.db", {}},
      {"durmond", "OLD.sum", {}},
      {"durmond", "OLD.dta", {}},
      {"telvanto", "LIST", {"--list", "LIST"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.existing);
    TempDrive d('T');
    const std::vector<uint8_t> mine = {'m', 'i', 'n', 'e'};
    d.write(c.existing, mine);
    std::vector<std::string> args = {c.format, "OLD"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    tools::Run refused = tools::run_program(VORNA_MKCATALOG, args, d.root(), d.root());
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "mkcatalog: " + std::string(c.existing) + " exists already; give --force to "
              "overwrite it\n");
    // Compares the bytes, so a file emptied before the refusal would show up.
    EXPECT_EQ(d.read(c.existing), mine);
    // Nothing else was written either.
    for (const char* other : {"OLD.QX7", "OLD.db", "OLD1.db", "OLD.sum", "OLD.dta", "LIST"}) {
      // With OLD1.db in place OLD.db must be absent too, so all names have to be checked before
      // the first write.
      if (std::string(other) != c.existing) {
        EXPECT_FALSE(d.exists(other)) << other;
      }
    }
    args.push_back("--force");
    tools::Run forced = tools::run_program(VORNA_MKCATALOG, args, d.root(), d.root());
    EXPECT_EQ(forced.status, 0) << forced.err;
    // Shows only that the four bytes were replaced, not what replaced them.
    EXPECT_NE(d.read(c.existing), mine);
  }
}

}  // namespace
