// The cause of a database path that cannot be used on this host: found
// exactly where the engine refuses the name, and never for one it accepts.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "catalog/explain.h"
#include "engine/db/db_internal.h"
#include "gtest/gtest.h"
#include "tests/support/temp_drive.h"

namespace {

TEST(PathProblem, FoundExactlyWhereTheEngineRefusesTheName) {
  unsetenv("VORNA_DRIVE_Q");
  TempDrive drive('T');
  const std::string at_limit(62, 'L');  // "\" + 62 + "\" = 64 characters
  const std::string too_deep(63, 'D');
  for (const std::string& dir : {std::string("A"), at_limit, too_deep}) {
    ASSERT_EQ(mkdir(drive.host(dir).c_str(), 0755), 0);
  }
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  struct Case {
    std::string cwd;  // below the drive root
    std::string path;
    const char* cause;  // "" when the path can be used
  } cases[] = {
      {"", "T:\\CAT\\VRNCAT", ""},
      {"", "VRNCAT", ""},
      {"", ".\\VRNCAT", ""},
      {"", "T:\\ABC.DEF", ""},
      {"A", "..\\VRNCAT", ""},
      {"", "..\\VRNCAT", "climbs above the root of drive T:"},
      {"", "T:\\ABCDEFGHI", "the name \"ABCDEFGHI\" has 9 characters"},
      {"", "T:\\ABC.DEFG", "the extension \"DEFG\" has more than 3 characters"},
      {"", "T:\\" + std::string(61, 'X') + "\\N", ""},
      {"", "T:\\" + std::string(62, 'X') + "\\N", "has 64 characters; a DOS directory has at most"},
      {"", "1:\\X", "is not a drive"},
      {"", "T:X:Y", "has a ':' that does not follow a drive letter"},
      {at_limit, "VRNCAT", ""},
      {at_limit, ".\\VRNCAT", ""},
      {too_deep, "VRNCAT", "too deep for DOS"},
      {"A", std::string(60, 'S') + "\\VRNCAT", ""},
      {"A", std::string(61, 'S') + "\\VRNCAT", "too deep for DOS"},
      {"", "Q:\\VRNCAT", "drive Q: is not mapped; set VORNA_DRIVE_Q"},
      {"", "Q:VRNCAT", "drive Q: is not mapped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cwd.substr(0, 8) + " " + c.path);
    ASSERT_EQ(chdir(drive.host(c.cwd).c_str()), 0);
    char out[8192];
    const bool problem = cat_path_problem(c.path.c_str(), out, sizeof out);
    char data[DB_NAME_SIZE], index[DB_NAME_SIZE];
    const bool named = db_canonical_names(c.path.c_str(), data, index) == 1;
    ASSERT_EQ(chdir(saved), 0);
    if (*c.cause == '\0') {
      EXPECT_FALSE(problem) << out;
      EXPECT_TRUE(named);
    } else {
      ASSERT_TRUE(problem);
      EXPECT_NE(std::string(out).find(c.cause), std::string::npos) << out;
      // An unmapped drive with an absolute name is a valid name that no file
      // can be opened under; every other cause is a name the engine refuses.
      if (c.path != "Q:\\VRNCAT") {
        EXPECT_FALSE(named) << data;
      }
    }
  }
}

}  // namespace
