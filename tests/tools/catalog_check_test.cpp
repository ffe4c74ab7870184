// vornadb check and export on a catalog directory: the causes a conversion
// would stop on are reported in the converters' words, and the schema the
// converters need is checked along with the files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "engine/db/engine.h"
#include "tests/tools/tools_fixture.h"
#include "tools/writers/vorna_schema.h"

namespace {

// Gives each test a sound catalog in cat, made by vornadb itself, which the test then damages or
// reconfigures before running vornadb on it again.
class CatalogCheckTest : public tools::VornadbTest {
 public:
  void SetUp() override {
    // The tests that name D: expect it to be unmapped, so a mapping inherited from the environment
    // has to go before any child starts.
    unsetenv("VORNA_DRIVE_D");
    tools::Run made = vornadb({"create-catalog", "cat"});
    ASSERT_EQ(made.status, 0) << made.err;
  }

  // Replaces the disk database of the catalog by one made from `fields` and
  // `indexes`.
  void replace_disk_database(const char* const* fields, const DbIndexDefinition* indexes,
                             int16_t count) {
    // Both files must exist at this point, so this can run only once on a given catalog unless the
    // database is made again.
    for (const char* ext : {".DB", ".IDX"}) {
      ASSERT_EQ(std::remove(drive_.host(std::string("cat/VRNDISK") + ext).c_str()), 0);
    }
    ASSERT_EQ(db_setup(8, 2048), 1);
    ASSERT_EQ(db_create(drive_.dos("cat\\VRNDISK").c_str(), fields, indexes, count, 2048), 1);
    // The database is made in the test's own process and checked by another, so it is closed
    // before vornadb reads the files.
    db_close_all();
  }
};

// Eight fields, the count the converters write, so a database made from this list passes the field
// count check and a case can single out its indexes. VOLUME comes first, which is why the message
// calls it field 1.
const char* const kDiskFields[] = {"VOLUME", "RESERVED", "CATEGORY", "SERIAL", "VOLINFO",
                                   "SOURCE", "DISKNO",   "PLACEHOLDER", nullptr};
const char* const kVolume[] = {"VOLUME", nullptr};
const char* const kSerial[] = {"SERIAL", nullptr};
const char* const kDiskNo[] = {"DISKNO", nullptr};

// Each case makes one change to a fresh catalog and names lines that check must print; further
// lines are allowed. Databases the change did not touch are expected to be reported sound, which
// shows that one problem does not end the check.
TEST_F(CatalogCheckTest, ProblemsAConversionWouldStopOn) {
  struct Case {
    const char* what;
    std::function<void(CatalogCheckTest*)> prepare;
    std::vector<std::string> lines;  // lines standard output must hold
  } cases[] = {
      {"sound", [](CatalogCheckTest*) {}, {".\\VRNDISK: sound", ".\\VRNMEMB: sound"}},
      {"an index left out",
       [](CatalogCheckTest* t) {
         for (const char* ext : {".DB", ".IDX"}) {
           std::remove(t->drive_.host(std::string("cat/VRNDISK") + ext).c_str());
         }
         ASSERT_EQ(vorna_engine_setup(), 1);
         // The last argument names the index to leave out, so volndx is the one problem reported.
         ASSERT_EQ(vorna_create_database(VORNA_DISK_DB, t->drive_.dos("cat\\VRNDISK").c_str(),
                                         "volndx"),
                   1);
         db_close_all();
       },
       {".\\VRNDISK: no index \"volndx\"; kalmconv, durmconv and telvconv need it and end "
        "with 57 without it",
        ".\\VRNDISK: 1 problem", ".\\VRNCAT: sound"}},
      {"another field count",
       [](CatalogCheckTest* t) {
         // Only the field count is meant to stand out: all six index names are kept, and their
         // keys use just the two fields that exist here.
         const char* const fields[] = {"VOLUME", "DISKNO", nullptr};
         const DbIndexDefinition indexes[] = {
             {"disknondx", 1, kDiskNo}, {"serialndx", 2, kVolume}, {"volndx", 3, kVolume},
             {"Vornandx", 4, kVolume},  {"catgndx", 5, kVolume},   {"freendx", 6, kVolume}};
         t->replace_disk_database(fields, indexes, 6);
       },
       {".\\VRNDISK: 2 fields; the converters write records of 8 fields to the Vorna disk "
        "database and end with 54 on any other count"}},
      {"a searched index keyed on another field",
       [](CatalogCheckTest* t) {
         // The index names and the field count are as the check wants them; volndx is keyed on
         // SERIAL where the converters search by VOLUME.
         const DbIndexDefinition indexes[] = {
             {"disknondx", 1, kDiskNo}, {"serialndx", 2, kSerial}, {"volndx", 3, kSerial},
             {"Vornandx", 4, kVolume},  {"catgndx", 5, kVolume},   {"freendx", 6, kVolume}};
         t->replace_disk_database(kDiskFields, indexes, 6);
       },
       {".\\VRNDISK: index \"volndx\" is keyed on SERIAL; the converters search it by VOLUME "
        "(field 1) alone"}},
      {"a missing data file",
       [](CatalogCheckTest* t) {
         // The index file stays behind, so the message has to name the data file in particular.
         ASSERT_EQ(std::remove(t->drive_.host("cat/VRNMEMB.DB").c_str()), 0);
       },
       {".\\VRNMEMB: cannot open database .\\VRNMEMB: there is no data file " +
        std::string("$ROOT/cat/VRNMEMB.DB")}},
      {"a drive that is not mapped",
       [](CatalogCheckTest* t) {
         // Only the catalog directory moves to D:. The description database is still looked up in
         // the current directory, so VRNDESC must come out sound.
         VornaConfig cfg;
         cfg.files_db_dir = ".";
         cfg.catalog_dir = "D:\\VORNA";
         ASSERT_TRUE(vorna_write_config(t->drive_.host("cat/vorna.cfg"), cfg));
       },
       {"D:\\VORNA\\VRNDISK: cannot open database D:\\VORNA\\VRNDISK: drive D: is not mapped; "
        "set VORNA_DRIVE_D to the host directory that is D:\\ (export "
        "VORNA_DRIVE_D=/its/host/directory)",
        ".\\VRNDESC: sound"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case may have left cat damaged, so a new catalog takes its place. The shell
    // command gives 0 only when both the removal and the move succeed.
    tools::Run fresh = vornadb({"create-catalog", "fresh"});
    ASSERT_EQ(fresh.status, 0);
    ASSERT_EQ(system(("rm -rf " + drive_.host("cat") + " && mv " + drive_.host("fresh") + " " +
                      drive_.host("cat")).c_str()),
              0);
    c.prepare(this);
    tools::Run r = vornadb({"check", "cat"});
    // The text is compared as a std::string because comparing two char pointers would compare
    // addresses.
    EXPECT_EQ(r.status, std::string(c.what) == "sound" ? 0 : 1) << r.out;
    // The line is taken by value because $ROOT, 5 characters long, is replaced by the scratch
    // directory, whose name is known only at run time.
    for (std::string line : c.lines) {
      const size_t at = line.find("$ROOT");
      if (at != std::string::npos) line.replace(at, 5, drive_.root());
      EXPECT_TRUE(r.has_line(line)) << line << "\n" << r.out;
    }
    // Names that begin with DB_ must not show up in what the user reads.
    EXPECT_EQ(r.out.find("DB_"), std::string::npos) << r.out;
  }
}

TEST_F(CatalogCheckTest, DirectoryWithoutVornaCfg) {
  mkdir(drive_.host("empty").c_str(), 0755);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"check", "."}, std::vector<std::string>{"check", "empty"}}) {
    // The directory is given once as the current one and once by name; the error must repeat the
    // argument as it was typed.
    tools::Run r = args[1] == "empty"
                       ? vornadb(args)
                       : tools::run_program(VORNA_VORNADB, args, drive_.host("empty"),
                                            drive_.root());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vornadb: no vorna.cfg in " + args[1] + "\n");
    EXPECT_EQ(r.out, "");
  }
  // Its name is matched without regard to letter case, as the converters do.
  ASSERT_EQ(std::rename(drive_.host("cat/vorna.cfg").c_str(), drive_.host("cat/VORNA.CFG").c_str()),
            0);
  EXPECT_EQ(vornadb({"check", "cat"}).status, 0);
}

TEST_F(CatalogCheckTest, ExportSaysWhichDriveToMap) {
  // With both directories on D:, export has nothing it can open. It reports this on standard
  // error, whereas check lists such problems on standard output.
  VornaConfig cfg;
  cfg.files_db_dir = "D:\\VORNA";
  cfg.catalog_dir = "D:\\VORNA";
  ASSERT_TRUE(vorna_write_config(drive_.host("cat/vorna.cfg"), cfg));
  tools::Run r = vornadb({"export", "cat", "--format", "csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("drive D: is not mapped; set VORNA_DRIVE_D"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("DB_"), std::string::npos) << r.err;
}

}  // namespace
