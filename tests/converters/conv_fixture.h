// Test support for the converters' end-to-end tests: a scratch Vorna catalog
// on drive T with its vorna.cfg, a runner that starts a converter as a child
// process in that directory, and read-back of the databases through the
// engine.
#ifndef VORNA_TESTS_CONVERTERS_CONV_FIXTURE_H_
#define VORNA_TESTS_CONVERTERS_CONV_FIXTURE_H_

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/db/engine.h"
#include "gtest/gtest.h"
#include "platform/le.h"
#include "tests/support/child_process.h"
#include "tests/support/db_fixture.h"
#include "tests/support/temp_drive.h"
#include "tools/writers/foreign_writers.h"
#include "tools/writers/vorna_schema.h"

namespace conv {

using Record = std::vector<std::string>;

struct RunResult {
  int status = -1;               // exit status, or -1 when the child did not exit normally
  std::vector<std::string> out;  // standard output, one entry per line
  std::vector<std::string> err;  // standard error, one entry per line, without the summary
  std::string err_text;
  std::string summary;           // the end-of-run summary line, "" when there was none
};

// True for the end-of-run summary line a converter writes last on standard
// error ("kalmconv: added ...", "... nothing added: ...", "... dry run, ...").
inline bool is_summary_line(const std::string& line) {
  for (const char* program : {"kalmconv: ", "durmconv: ", "telvconv: "}) {
    if (line.rfind(program, 0) != 0) continue;
    const std::string rest = line.substr(10);
    return rest.rfind("added ", 0) == 0 || rest.rfind("nothing added: ", 0) == 0 ||
           rest.rfind("dry run, ", 0) == 0;
  }
  return false;
}

// `lines` without the summary line and the warning lines.
inline std::vector<std::string> without_summary(std::vector<std::string> lines) {
  std::vector<std::string> kept;
  for (std::string& line : lines) {
    if (!is_summary_line(line) && line.find(": warning: ") == std::string::npos) {
      kept.push_back(std::move(line));
    }
  }
  return kept;
}

// Moves the summary line out of `r.err` and `r.err_text` into `r.summary`.
inline void take_summary(RunResult* r) {
  if (r->err.empty() || !is_summary_line(r->err.back())) return;
  r->summary = r->err.back();
  r->err.pop_back();
  const size_t at = r->err_text.rfind(r->summary);
  if (at != std::string::npos) r->err_text.erase(at);
}

using ::slurp;
using ::split_lines;

// Restores a zero-run encoded field into its n-byte block.
inline std::vector<uint8_t> decode(const std::string& text, size_t n) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < text.size() && out.size() < n; ++i) {
    const uint8_t b = static_cast<uint8_t>(text[i]);
    if (b == 0x80 && i + 1 < text.size()) {
      const uint8_t c = static_cast<uint8_t>(text[++i]);
      if (c == 0x80) {
        out.push_back(0x80);
      } else {
        out.insert(out.end(), c, 0);
      }
    } else {
      out.push_back(b);
    }
  }
  out.resize(n, 0xEE);  // a short field shows up as 0xEE bytes
  return out;
}

// The FileAttributes block decoded.
struct Attributes {
  int day, month, year, type;
  uint32_t size;
  bool operator==(const Attributes&) const = default;
};

inline Attributes attributes(const std::string& field) {
  const std::vector<uint8_t> a = decode(field, 7);
  const uint32_t w = a[0] | (a[1] << 8) | (static_cast<uint32_t>(a[2]) << 16);
  return {static_cast<int>(w & 0x1F), static_cast<int>((w >> 9) & 0xF),
          static_cast<int>(1980 + ((w >> 13) & 0x1F)), static_cast<int>((w >> 5) & 0xF),
          le_get_u32(a.data() + 3)};
}

inline std::ostream& operator<<(std::ostream& os, const Attributes& a) {
  return os << a.day << "." << a.month << "." << a.year << " type " << a.type << " size " << a.size;
}

// The VolumeInfo block decoded.
struct VolumeInfo {
  int letter;
  uint32_t value, files;
  int year, day, month;
  bool operator==(const VolumeInfo&) const = default;
};

inline VolumeInfo volume_info(const std::string& field) {
  const std::vector<uint8_t> v = decode(field, 13);
  return {v[0], le_get_u32(v.data() + 1), le_get_u32(v.data() + 5), le_get_i16(v.data() + 9),
          v[11], v[12]};
}

inline std::ostream& operator<<(std::ostream& os, const VolumeInfo& v) {
  return os << static_cast<char>(v.letter) << " value " << v.value << " files " << v.files << " "
            << v.day << "." << v.month << "." << v.year;
}

inline uint32_t member_disk_number(const std::string& field) {
  return le_get_u32(decode(field, 4).data());
}

// A scratch Vorna catalog: drive T is a fresh directory holding vorna.cfg,
// the description database in T:\DESC and the others in T:\CAT. Converters
// run with T:\ as their working directory.
class Workspace {
 public:
  Workspace() : drive_('T') {
    mkdir(drive_.host("DESC").c_str(), 0755);
    mkdir(drive_.host("CAT").c_str(), 0755);
    config.files_db_dir = "T:\\DESC";
    config.catalog_dir = "T:\\CAT";
  }
  ~Workspace() { db_close_all(); }

  VornaConfig config;

  const TempDrive& drive() const { return drive_; }
  std::string host(const std::string& name) const { return drive_.host(name); }

  // Declares the four databases as the ones a run spans, as the converters
  // and vornadb do, so that opening one of them undoes an interrupted run.
  void declare_run() const {
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i) paths.push_back(dos_path(static_cast<VornaDatabase>(i)));
    const char* list[4] = {paths[0].c_str(), paths[1].c_str(), paths[2].c_str(),
                           paths[3].c_str()};
    db_declare_run_databases(list, 4);
  }

  std::string dos_path(VornaDatabase which) const {
    if (which == VORNA_DESCRIPTION_DB) return config.files_db_dir + "\\" + config.files_db_name;
    const std::string& name = which == VORNA_CATALOG_DB ? config.catalog_db_name
                              : which == VORNA_DISK_DB  ? config.disk_db_name
                                                        : config.member_db_name;
    return config.catalog_dir + "\\" + name;
  }

  // Creates the four databases (optionally without one, or with one index
  // left out) and writes vorna.cfg.
  void create(int skip_database = -1, int omit_in = -1, const char* omit_index = nullptr) {
    ASSERT_EQ(vorna_engine_setup(), 1);
    for (int i = 0; i < 4; ++i) {
      if (i == skip_database) continue;
      const VornaDatabase which = static_cast<VornaDatabase>(i);
      ASSERT_EQ(vorna_create_database(which, dos_path(which).c_str(),
                                      i == omit_in ? omit_index : nullptr),
                1)
          << dos_path(which) << " db_error " << db_error;
    }
    db_close_all();
    write_config();
  }

  // Like create(), but the disk database gets a dictionary of two fields
  // (VOLUME, DISKNO) instead of the Vorna eight, with all six named indexes.
  void create_with_two_field_disk_database() {
    create(VORNA_DISK_DB);
    ASSERT_EQ(vorna_engine_setup(), 1);
    const char* const fields[] = {"VOLUME", "DISKNO", nullptr};
    const char* const volume[] = {"VOLUME", nullptr};
    const char* const number[] = {"DISKNO", nullptr};
    const DbIndexDefinition indexes[] = {
        {"disknondx", 1, number}, {"serialndx", 2, volume}, {"volndx", 3, volume},
        {"Vornandx", 4, volume},  {"catgndx", 5, volume},   {"freendx", 6, volume}};
    ASSERT_EQ(db_create(dos_path(VORNA_DISK_DB).c_str(), fields, indexes, 6, 2048), 1);
    db_close_all();
  }

  void write_config() const { ASSERT_TRUE(vorna_write_config(host("vorna.cfg"), config)); }

  // Adds records to a database before a run (existing disks, descriptions).
  void insert(VornaDatabase which, const std::vector<Record>& records) {
    Database* db = open(which);
    ASSERT_NE(db, nullptr);
    for (const Record& r : records) ASSERT_EQ(db_insert(db, nullptr, field_pointers(r).data()), 1);
    db_close_all();
  }

  // Runs a converter with `args` in T:\ and collects its output.
  RunResult run(const char* program, const std::vector<std::string>& args) const {
    ChildRun child = run_child(program, args, drive_.root(), out_dir_.host("stdout"),
                               out_dir_.host("stderr"));
    RunResult result;
    result.status = child.status;
    result.out = split_lines(child.out);
    result.err_text = std::move(child.err);
    result.err = split_lines(result.err_text);
    take_summary(&result);
    return result;
  }

  // Every record of a database in the order of one of its named indexes.
  std::vector<Record> records(VornaDatabase which, const char* index) {
    std::vector<Record> all;
    Database* db = open(which);
    EXPECT_NE(db, nullptr) << dos_path(which);
    if (db == nullptr) return all;
    IndexView* view = db_index(db, index);
    EXPECT_NE(view, nullptr) << index;
    const int16_t n = db_field_count(db);
    while (view != nullptr && db_next(db, view) == 1) {
      std::vector<char*> fields(static_cast<size_t>(n) + 1, nullptr);
      char buffer[4096];
      EXPECT_EQ(db_read(db, view, fields.data(), buffer, sizeof buffer), 1);
      Record r;
      for (int16_t i = 0; i < n; ++i) r.push_back(fields[i] != nullptr ? fields[i] : "<null>");
      all.push_back(r);
    }
    db_close_all();
    return all;
  }

  // Runs the engine's checker on every database; the problems, one per line.
  std::string check() {
    std::string problems;
    for (int i = 0; i < 4; ++i) {
      const VornaDatabase which = static_cast<VornaDatabase>(i);
      if (!drive_exists(which)) continue;
      Database* db = open(which);
      if (db == nullptr) {
        problems += dos_path(which) + ": cannot open\n";
        continue;
      }
      struct Sink {
        static void add(void* context, const char* message) {
          *static_cast<std::string*>(context) += std::string(message) + "\n";
        }
      };
      if (db_check(db, &Sink::add, &problems) != 0) problems += dos_path(which) + ": not sound\n";
      db_close_all();
    }
    return problems;
  }

 private:
  bool drive_exists(VornaDatabase which) const {
    std::string dos = dos_path(which) + ".DB";
    struct stat st;
    std::string host = drive_.root() + "/" + dos.substr(3);
    for (char& c : host) {
      if (c == '\\') c = '/';
    }
    return stat(host.c_str(), &st) == 0;
  }

  Database* open(VornaDatabase which) {
    if (vorna_engine_setup() != 1) return nullptr;
    return open_database(dos_path(which));
  }

  TempDrive drive_;
  TempDrive out_dir_{'U'};
};

using FileBytes = std::map<std::string, std::vector<uint8_t>>;

// Every byte of the workspace's databases (and any journal beside them):
// each file of T:\CAT and T:\DESC, by "CAT/NAME" or "DESC/NAME".
inline FileBytes database_files(const Workspace& ws) {
  FileBytes all;
  for (const char* sub : {"CAT", "DESC"}) {
    DIR* d = opendir(ws.host(sub).c_str());
    if (d == nullptr) continue;
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      all[std::string(sub) + "/" + name] = ws.drive().read(std::string(sub) + "/" + name);
    }
    closedir(d);
  }
  return all;
}

// The test fixture: a fresh workspace per test, checked after the test.
class ConverterTest : public ::testing::Test {
 protected:
  Workspace ws;
  void ExpectSound() { EXPECT_EQ(ws.check(), ""); }

  // Runs `program` on the foreign catalog "OLD" in T:\ that the caller has
  // just written (`written`: whether writing it worked), then checks every
  // database.
  RunResult ConvertOld(const char* program, bool written) {
    EXPECT_TRUE(written);
    RunResult r = ws.run(program, {"OLD"});
    ExpectSound();
    return r;
  }

  // The records of the disk, catalog and description databases, in the
  // order of the index each is read by.
  std::vector<Record> Disks() { return ws.records(VORNA_DISK_DB, "disknondx"); }
  std::vector<Record> Files() { return ws.records(VORNA_CATALOG_DB, "vrncatvf"); }
  std::vector<Record> Descriptions() { return ws.records(VORNA_DESCRIPTION_DB, "vrnfiles"); }
};

}  // namespace conv

#endif  // VORNA_TESTS_CONVERTERS_CONV_FIXTURE_H_
