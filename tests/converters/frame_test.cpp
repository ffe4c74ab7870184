// Start-up and exit of the three converters: arguments, vorna.cfg, opening
// the databases and their named indexes, the "Exit" line and the one-line
// diagnostic on standard error.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/converters/conv_fixture.h"

namespace conv {
namespace {

struct Program {
  const char* name;
  const char* path;
  bool opens_description;
  bool opens_members;
};

const Program kKalm{"kalmconv", VORNA_KALMCONV, false, true};
const Program kDurm{"durmconv", VORNA_DURMCONV, true, true};
const Program kTelv{"telvconv", VORNA_TELVCONV, true, false};
const Program kPrograms[] = {kKalm, kDurm, kTelv};

// Writes an empty catalog of the program's format as OLD, so that a run
// which gets past its start-up ends with 0.
void write_empty_catalog(const Workspace& ws, const Program& p) {
  const std::string base = ws.host("OLD");
  if (p.path == kKalm.path) {
    ASSERT_TRUE(kalmetrix_write(base, KalmetrixCatalog{}));
  } else if (p.path == kDurm.path) {
    ASSERT_TRUE(durmond_write(base, DurmondCatalog{}));
  } else {
    ASSERT_TRUE(telvanto_write(base, TelvantoCatalog{}));
  }
}

// What a run with `code` must show: durmconv is silent for 0 and 33; every
// failure leaves exactly one line on standard error.
void ExpectEnd(const Program& p, const RunResult& r, int code) {
  EXPECT_EQ(r.status, code) << p.name << "\n" << r.err_text;
  const bool silent = p.path == kDurm.path && (code == 0 || code == 33);
  if (silent) {
    EXPECT_TRUE(r.out.empty() || r.out.back().rfind("Exit", 0) != 0) << p.name;
  } else {
    ASSERT_FALSE(r.out.empty()) << p.name;
    EXPECT_EQ(r.out.back(), "Exit " + std::to_string(code)) << p.name;
  }
  // The empty catalogs of these runs each get their warning.
  const std::vector<std::string> err = without_summary(r.err);
  if (code == 0 || code == 33) {
    EXPECT_TRUE(err.empty()) << p.name << ": " << r.err_text;
  } else {
    ASSERT_EQ(err.size(), 1u) << p.name << ": " << r.err_text;
    EXPECT_EQ(err[0].rfind(std::string(p.name) + ": ", 0), 0u) << err[0];
  }
}

class FrameTest : public ConverterTest {};

TEST_F(FrameTest, DurmconvArgumentErrors) {
  const std::vector<std::string> syntax = {"Syntax DURMCONV catalog",
                                           "Catalog is the Durmond catalog name (default DURMOND)"};
  // No vorna.cfg exists: the argument checks come first.
  struct Case {
    std::vector<std::string> args;
    int code;
    bool extension_line;
  } cases[] = {
      {{}, 6, false},
      {{"A", "B"}, 6, false},
      {{"OLD.SUM"}, 7, true},
      {{"dir.x/OLD.X"}, 7, true},
  };
  for (const Case& c : cases) {
    RunResult r = ws.run(VORNA_DURMCONV, c.args);
    std::vector<std::string> expected = syntax;
    if (c.extension_line) expected.push_back("Do not include any extention with the catalog");
    expected.push_back("Exit " + std::to_string(c.code));
    EXPECT_EQ(r.out, expected);
    ExpectEnd(kDurm, r, c.code);
  }
}

// kalmconv and telvconv end as if their catalog could not be opened when
// the argument is missing; a name too long for a host path is never
// shortened into the name of another file.
TEST_F(FrameTest, CatalogArgumentMissingOrTooLong) {
  ws.create();
  const std::string too_long(5000, 'N');
  struct Case {
    Program program;
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {kKalm, {}, 11},       {kTelv, {}, 22},
      {kKalm, {too_long}, 11}, {kDurm, {too_long}, 22}, {kTelv, {too_long}, 22},
  };
  for (const Case& c : cases) {
    RunResult r = ws.run(c.program.path, c.args);
    EXPECT_EQ(r.out, (std::vector<std::string>{"Exit " + std::to_string(c.code)}));
    ExpectEnd(c.program, r, c.code);
  }
}

TEST_F(FrameTest, ConfigurationFileLengthAndPresence) {
  ws.create();
  const std::vector<uint8_t> full = vorna_config_bytes(ws.config);
  ASSERT_EQ(full.size(), 1452u + 1706u);
  struct Case {
    const char* what;
    int64_t length;  // bytes of the real configuration kept; -1: no file, -2: a directory
    int code;
  } cases[] = {
      {"missing", -1, 1},
      {"a directory", -2, 2},
      {"empty", 0, 3},
      {"one byte short of block 1", 1451, 3},
      {"exactly block 1", 1452, 4},
      {"one byte short of both blocks", 3157, 4},
      {"exactly both blocks", 3158, 0},
      {"longer", 4000, 0},
  };
  for (const Program& p : kPrograms) {
    write_empty_catalog(ws, p);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(p.name) + ", vorna.cfg " + c.what);
      const std::string cfg = ws.host("vorna.cfg");
      remove(cfg.c_str());
      rmdir(cfg.c_str());
      if (c.length == -2) {
        ASSERT_EQ(mkdir(cfg.c_str(), 0755), 0);
      } else if (c.length >= 0) {
        std::vector<uint8_t> bytes = full;
        bytes.resize(static_cast<size_t>(c.length), 0x5A);
        ASSERT_TRUE(write_host_file(cfg, bytes));
      }
      RunResult r = ws.run(p.path, {"OLD"});
      ExpectEnd(p, r, c.code);
      if (c.code != 0) {
        EXPECT_EQ(r.out.size(), 1u);
        ASSERT_EQ(r.err.size(), 1u);
        EXPECT_NE(r.err[0].find("vorna.cfg"), std::string::npos) << r.err[0];
      }
    }
    rmdir(ws.host("vorna.cfg").c_str());
  }
}

TEST_F(FrameTest, ConfigurationBytesOutsideTheFieldsDoNotMatter) {
  ws.create();
  std::vector<uint8_t> bytes = vorna_config_bytes(ws.config);
  // Every byte that is not part of a field's text or its terminator.
  auto in_field = [](size_t i) {
    const size_t fields[][2] = {{0, 8}, {9, 8}, {40, 7}, {49, 7}, {1452 + 181, 8}, {1452 + 190, 8}};
    for (const auto& f : fields) {
      if (i >= f[0] && i < f[0] + f[1]) return true;
    }
    return false;
  };
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (!in_field(i)) bytes[i] = 0xFF;
  }
  ASSERT_TRUE(write_host_file(ws.host("vorna.cfg"), bytes));
  for (const Program& p : kPrograms) {
    write_empty_catalog(ws, p);
    ExpectEnd(p, ws.run(p.path, {"OLD"}), 0);
  }
}

TEST_F(FrameTest, ConfigurationNameFoundWhateverItsLetterCase) {
  ws.create();
  ASSERT_EQ(rename(ws.host("vorna.cfg").c_str(), ws.host("VORNA.CFG").c_str()), 0);
  write_empty_catalog(ws, kTelv);
  ExpectEnd(kTelv, ws.run(VORNA_TELVCONV, {"old"}), 0);
}

// A directory field of its full width has no zero byte; it must end there
// and not run on into the catalog name that follows it in the file.
TEST_F(FrameTest, DirectoryFieldOfFullWidth) {
  ws.config.files_db_dir = "T:\\DESCRIPTIONS_OF_MY_FILES_001";  // 31 characters
  ASSERT_EQ(ws.config.files_db_dir.size(), 31u);
  mkdir(ws.host("DESCRIPTIONS_OF_MY_FILES_001").c_str(), 0755);
  ws.create();
  ASSERT_NE(vorna_config_bytes(ws.config)[9 + 30], 0);
  ASSERT_NE(vorna_config_bytes(ws.config)[40], 0);
  write_empty_catalog(ws, kTelv);
  ExpectEnd(kTelv, ws.run(VORNA_TELVCONV, {"OLD"}), 0);
}

// A joined path may have 45 characters: with a 38-character directory the
// catalog database (VRNCAT, 45) opens and the disk database (VRNDISK, 46)
// ends the run with its open code.
TEST_F(FrameTest, JoinedPathLongerThan45Characters) {
  const std::string dir = "LONG_DIRECTORY_NAME_FOR_THE_CATALOG";
  ws.config.catalog_dir = "T:\\" + dir;
  ASSERT_EQ(ws.config.catalog_dir.size(), 38u);
  mkdir(ws.host(dir).c_str(), 0755);
  ws.create();
  write_empty_catalog(ws, kKalm);
  RunResult r = ws.run(VORNA_KALMCONV, {"OLD"});
  ExpectEnd(kKalm, r, 54);
  ASSERT_EQ(r.err.size(), 1u);
  EXPECT_NE(r.err[0].find("VRNDISK"), std::string::npos) << r.err[0];
  EXPECT_NE(r.err[0].find("45"), std::string::npos) << r.err[0];
}

TEST(FrameTables, MissingDatabaseOrIndex) {
  struct Case {
    int database;       // the database left out or lacking an index
    const char* index;  // null: the whole database is missing
    int code;
  } cases[] = {
      {VORNA_DESCRIPTION_DB, nullptr, 7}, {VORNA_DESCRIPTION_DB, "vrnfiles", 9},
      {VORNA_CATALOG_DB, nullptr, 13},    {VORNA_CATALOG_DB, "vrncatfn", 15},
      {VORNA_CATALOG_DB, "vrncatvl", 16}, {VORNA_CATALOG_DB, "vrncatvf", 50},
      {VORNA_CATALOG_DB, "vrncatgr", 51}, {VORNA_DISK_DB, nullptr, 54},
      {VORNA_DISK_DB, "disknondx", 55},   {VORNA_DISK_DB, "serialndx", 56},
      {VORNA_DISK_DB, "volndx", 57},      {VORNA_DISK_DB, "Vornandx", 58},
      {VORNA_DISK_DB, "catgndx", 59},     {VORNA_DISK_DB, "freendx", 60},
      {VORNA_MEMBER_DB, nullptr, 61},     {VORNA_MEMBER_DB, "file index", 62},
      {VORNA_MEMBER_DB, "disk index", 64},
  };
  for (const Case& c : cases) {
    Workspace w;
    if (c.index == nullptr) {
      w.create(c.database);
    } else {
      w.create(-1, c.database, c.index);
    }
    const std::string data_file = w.dos_path(static_cast<VornaDatabase>(c.database)) + ".DB";
    for (const Program& p : kPrograms) {
      SCOPED_TRACE(std::string(p.name) + ": " + data_file + " " + (c.index ? c.index : "missing"));
      const bool used = (c.database == VORNA_DESCRIPTION_DB && p.opens_description) ||
                        (c.database == VORNA_MEMBER_DB && p.opens_members) ||
                        c.database == VORNA_CATALOG_DB || c.database == VORNA_DISK_DB;
      write_empty_catalog(w, p);
      RunResult r = w.run(p.path, {"OLD"});
      ExpectEnd(p, r, used ? c.code : 0);
      if (!used || r.err.empty()) continue;
      EXPECT_NE(r.err[0].find(data_file), std::string::npos) << r.err[0];
      if (c.index != nullptr) {
        EXPECT_NE(r.err[0].find("\"" + std::string(c.index) + "\""), std::string::npos) << r.err[0];
      } else {
        // The host path the DOS name resolved to.
        EXPECT_NE(r.err[0].find(w.drive().root()), std::string::npos) << r.err[0];
      }
    }
  }
}

// A database whose dictionary has another field count than the Vorna one is
// refused with its open code instead of receiving records of the wrong shape.
TEST_F(FrameTest, DatabaseWithOtherFieldCount) {
  ws.create_with_two_field_disk_database();
  write_empty_catalog(ws, kTelv);
  RunResult r = ws.run(VORNA_TELVCONV, {"OLD"});
  ExpectEnd(kTelv, r, 54);
  ASSERT_EQ(r.err.size(), 1u);
  EXPECT_NE(r.err[0].find("fields"), std::string::npos) << r.err[0];
}

}  // namespace
}  // namespace conv
