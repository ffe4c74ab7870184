// The line a failed run leaves on standard error: the cause in the user's
// terms and, where there is one, the fix; never an engine code as a number
// or a constant's name.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/converters/conv_fixture.h"

namespace conv {
namespace {

// Runs a table of failing conversions, each in a workspace of its own. A row's prepare function
// sets up one fault, the loop then writes empty Telvanto and Kalmetrix catalogs as OLD and starts
// the row's program as a child process. The exit status must equal the row's code, and standard
// error must be exactly one line holding every needed text. Needed texts are expanded only at
// comparison time, since the drive's host root belongs to the row's workspace.
struct Case {
  const char* what;
  const char* program;
  std::function<void(Workspace&)> prepare;
  const char* cwd;  // below the drive root; "" for the root
  int code;
  std::vector<std::string> needed;  // texts the line must hold ($ROOT: the drive's host root)
};

// Only the first $ROOT is replaced, so a needed text may hold it once; a text without it comes
// back unchanged.
std::string expand(const std::string& text, const Workspace& ws) {
  std::string out = text;
  const size_t at = out.find("$ROOT");
  if (at != std::string::npos) out.replace(at, 5, ws.drive().root());
  return out;
}

// 40 + 1 + 30 = 71 characters, more than a DOS directory path can hold. It lives at namespace
// scope, so the pointer that the table takes from c_str() stays valid.
const std::string kDeep = std::string(40, 'a') + "/" + std::string(30, 'b');

TEST(ConverterMessages, EachCauseSaysWhatFailedAndHowToFixIt) {
  // A mapping inherited from the environment would give drive Q: a host directory, and the
  // unmapped drive row would lose its fault.
  unsetenv("VORNA_DRIVE_Q");
  const Case cases[] = {
      {"no vorna.cfg", VORNA_TELVCONV, [](Workspace&) {}, "", 1,
       {"vorna.cfg", "does not exist in the current directory",
        "run the converter in the directory that holds vorna.cfg",
        "the Vorna configuration file that names the Vorna databases", "vornadb config DIR"}},
      {"unmapped drive", VORNA_KALMCONV,
       [](Workspace& ws) {
         ws.create();
         ws.config.catalog_dir = "Q:\\CAT";
         ws.write_config();
       },
       "", 13, {"Q:\\CAT\\VRNCAT.DB", "drive Q: is not mapped; set VORNA_DRIVE_Q"}},
      {"directory too deep for DOS", VORNA_TELVCONV,
       [](Workspace& ws) {
         ASSERT_EQ(system(("mkdir -p " + ws.host(kDeep)).c_str()), 0);
         // With "." the database paths depend on the current directory, which is the deep one for
         // this row.
         ws.config.files_db_dir = ".";
         ws.config.catalog_dir = ".";
         ASSERT_TRUE(vorna_write_config(ws.host(kDeep + "/vorna.cfg"), ws.config));
       },
       kDeep.c_str(), 7,
       {".\\VRNDESC.DB", "too deep for DOS",
        "export VORNA_DRIVE_V=$ROOT/" + kDeep + ")"}},
      {"missing data file", VORNA_KALMCONV,
       [](Workspace& ws) { ws.create(VORNA_CATALOG_DB); },
       "", 13, {"T:\\CAT\\VRNCAT.DB", "there is no data file $ROOT/CAT/VRNCAT.DB"}},
      {"missing directory", VORNA_KALMCONV,
       [](Workspace& ws) {
         ws.create();
         ws.config.catalog_dir = "T:\\NOPE";
         ws.write_config();
       },
       "", 13, {"the directory $ROOT/NOPE does not exist"}},
      {"missing index file", VORNA_TELVCONV,
       [](Workspace& ws) {
         ws.create();
         ASSERT_EQ(remove(ws.host("CAT/VRNDISK.IDX").c_str()), 0);
       },
       "", 55, {"there is no index file $ROOT/CAT/VRNDISK.IDX", "\"disknondx\""}},
      {"missing index", VORNA_KALMCONV,
       [](Workspace& ws) { ws.create(-1, VORNA_DISK_DB, "volndx"); },
       "", 57, {"T:\\CAT\\VRNDISK.DB ($ROOT/CAT/VRNDISK.DB) has no index \"volndx\""}},
      {"directory ending in a backslash", VORNA_KALMCONV,
       [](Workspace& ws) {
         // Set before create, unlike the rows above, so the databases are made in the root itself;
         // the expected T:\VRNDISK.DB has a single backslash.
         ws.config.catalog_dir = "T:\\";
         ws.create(-1, VORNA_DISK_DB, "volndx");
       },
       "", 57, {"the disk database T:\\VRNDISK.DB ($ROOT/VRNDISK.DB) has no index"}},
      {"another field count", VORNA_TELVCONV,
       [](Workspace& ws) { ws.create_with_two_field_disk_database(); },
       "", 54, {"T:\\CAT\\VRNDISK.DB", "defines 2 fields; a Vorna disk database has 8"}},
      {"one database named twice", VORNA_TELVCONV,
       [](Workspace& ws) {
         ws.create();
         ws.config.disk_db_name = "VRNCAT";
         ws.write_config();
       },
       "", 54, {"open already"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Workspace ws;
    c.prepare(ws);
    ASSERT_TRUE(telvanto_write(ws.host("OLD"), TelvantoCatalog{}));
    ASSERT_TRUE(kalmetrix_write(ws.host("OLD"), KalmetrixCatalog{}));
    const std::string cwd = *c.cwd != '\0' ? ws.host(c.cwd) : ws.drive().root();
    // OLD is passed as a full host path because a row may start the program below the root.
    ChildRun r = run_child(c.program, {ws.host("OLD")}, cwd, ws.host(".out"), ws.host(".err"));
    EXPECT_EQ(r.status, c.code) << r.err;
    std::vector<std::string> err = split_lines(r.err);
    ASSERT_EQ(err.size(), 1u) << r.err;
    for (const std::string& needed : c.needed) {
      EXPECT_NE(err[0].find(expand(needed, ws)), std::string::npos)
          << expand(needed, ws) << "\n" << err[0];
    }
    EXPECT_EQ(err[0].find("engine error"), std::string::npos) << err[0];
    // File names such as VRNCAT.DB do not match, as no underscore follows their DB.
    EXPECT_EQ(err[0].find("DB_"), std::string::npos) << err[0];
  }
}

}  // namespace
}  // namespace conv
