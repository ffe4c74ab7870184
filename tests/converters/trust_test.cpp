// What a user relies on to trust a conversion: a catalog of another kind is
// refused before anything is written; empty, cut-short and slightly
// inconsistent catalogs convert as always, with a warning; the summary on
// standard error counts exactly the records added; a dry run leaves every
// byte and prints what the real run prints; kalmconv --skip-cataloged.
#include <dirent.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "tests/converters/conv_fixture.h"
#include "tests/support/small_catalogs.h"
#include "tools/mkcatalog/sample.h"

namespace conv {
namespace {

using Bytes = std::vector<uint8_t>;

// The bytes of a generated sample catalog's files: .db/.sum/.QX7 first.
struct Sample {
  Bytes main, second;  // Kalmetrix: .db, companion; Durmond: .dta, .sum; Telvanto: .QX7
};

Sample MakeSample(const Workspace& ws, SampleFormat format, uint64_t seed, const char* prefix) {
  SampleSize size;
  size.disks = 6;
  size.files = 5;
  EXPECT_TRUE(sample_write(format, ws.host("SRC"), sample_generate(seed, size, prefix)));
  Sample s;
  switch (format) {
    case SampleFormat::kKalmetrix:
      s.main = ws.drive().read("SRC.db");
      s.second = ws.drive().read("SRC1.db");
      break;
    case SampleFormat::kDurmond:
      s.main = ws.drive().read("SRC.dta");
      s.second = ws.drive().read("SRC.sum");
      break;
    case SampleFormat::kTelvanto:
      s.main = ws.drive().read("SRC.QX7");
      break;
  }
  return s;
}

Bytes RandomBytes(uint32_t seed, size_t n) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Writes `first` (and `second`) under the names `program` reads for OLD.
void WriteAs(const Workspace& ws, const std::string& program, const Bytes& first,
             const Bytes& second) {
  if (program == VORNA_KALMCONV) {
    ws.drive().write("OLD.db", first);
    ws.drive().write("OLD1.db", second);
  } else if (program == VORNA_DURMCONV) {
    ws.drive().write("OLD.dta", first);
    ws.drive().write("OLD.sum", second);
  } else {
    ws.drive().write("OLD.QX7", first);
  }
}

// Each format given to each of the other two programs, and random bytes:
// refused with 45 before anything is written, one line saying why (naming
// the program to use where the file reads as its kind), the catalog byte
// for byte as it was.
TEST_F(ConverterTest, CatalogOfAnotherKindIsRefusedBeforeAnythingIsWritten) {
  ws.create();
  // Disks in Vorna already, so that a refused run has something to spoil.
  ws.insert(VORNA_DISK_DB, {{"OLDDISK", "", "99999", "999999999", "A", "x", "00001", "?"}});
  const Sample kalm = MakeSample(ws, SampleFormat::kKalmetrix, 1, "KW");
  const Sample durm = MakeSample(ws, SampleFormat::kDurmond, 2, "DW");
  const Sample telv = MakeSample(ws, SampleFormat::kTelvanto, 3, "TW");
  struct Case {
    const char* what;
    const char* program;
    Bytes first, second;
    const char* named;  // the program the refusal names, "" for none
  } cases[] = {
      {"Kalmetrix to telvconv", VORNA_TELVCONV, kalm.main, {}, "kalmconv"},
      {"Durmond file list to telvconv", VORNA_TELVCONV, durm.main, {}, "durmconv"},
      {"Durmond summary to telvconv", VORNA_TELVCONV, durm.second, {}, "durmconv"},
      {"Kalmetrix to durmconv, one file under both names", VORNA_DURMCONV, kalm.main, kalm.main,
       "kalmconv"},
      {"Kalmetrix to durmconv, catalog and companion", VORNA_DURMCONV, kalm.main, kalm.second,
       "kalmconv"},
      {"Kalmetrix to durmconv, companion and catalog", VORNA_DURMCONV, kalm.second, kalm.main,
       "kalmconv"},
      {"Telvanto to durmconv", VORNA_DURMCONV, telv.main, telv.main, "telvconv"},
      {"Telvanto to durmconv, beside an empty file list", VORNA_DURMCONV, {}, telv.main,
       "telvconv"},
      {"Durmond file list to kalmconv", VORNA_KALMCONV, durm.main, {}, "durmconv"},
      {"Durmond summary to kalmconv", VORNA_KALMCONV, durm.second, {}, "durmconv"},
      {"Telvanto to kalmconv", VORNA_KALMCONV, telv.main, {}, "telvconv"},
      {"random bytes to kalmconv", VORNA_KALMCONV, RandomBytes(1, 5000), {}, ""},
      {"random bytes to telvconv", VORNA_TELVCONV, RandomBytes(2, 5000), {}, ""},
      {"random bytes to telvconv, positive count", VORNA_TELVCONV,
       [] {
         Bytes b = RandomBytes(3, 3000);
         b[1] &= 0x7F;
         return b;
       }(),
       {}, ""},
      {"random bytes to durmconv", VORNA_DURMCONV, RandomBytes(4, 4400), RandomBytes(5, 3000), ""},
  };
  const FileBytes before = database_files(ws);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAs(ws, c.program, c.first, c.second);
    RunResult r = ws.run(c.program, {"OLD"});
    EXPECT_EQ(r.status, CAT_EXIT_WRONG_KIND) << r.err_text;
    EXPECT_EQ(r.out, (std::vector<std::string>{"Exit 45"}));
    ASSERT_EQ(r.err.size(), 1u) << r.err_text;
    EXPECT_NE(r.err[0].find(": not a "), std::string::npos) << r.err[0];
    EXPECT_NE(r.err[0].find("nothing was written"), std::string::npos) << r.err[0];
    if (c.named[0] != '\0') {
      EXPECT_NE(r.err[0].find(std::string("convert it with ") + c.named), std::string::npos)
          << r.err[0];
    } else {
      EXPECT_EQ(r.err[0].find("convert it with"), std::string::npos) << r.err[0];
    }
    EXPECT_NE(r.summary.find("nothing added: the catalog was refused"), std::string::npos)
        << r.summary;
    EXPECT_TRUE(database_files(ws) == before);
  }
}

// An empty file and a file of zeros convert as the format's rules say:
// nothing is added, the run ends with 0, and the summary says why.
TEST_F(ConverterTest, EmptyAndZeroFilesAddNothingAndSaySo) {
  ws.create();
  struct Case {
    const char* what;
    const char* program;
    Bytes first, second;
    const char* warning;  // "" for none
  } cases[] = {
      {"empty Kalmetrix catalog", VORNA_KALMCONV, {}, {}, "is empty"},
      {"Kalmetrix catalog of zeros", VORNA_KALMCONV, Bytes(16 + 31 * 100, 0), {}, ""},
      {"empty Telvanto catalog", VORNA_TELVCONV, {}, {}, "is empty"},
      {"Telvanto catalog of zeros", VORNA_TELVCONV, Bytes(4096, 0), {}, ""},
      {"empty Durmond catalog", VORNA_DURMCONV, {}, {}, "summary OLD.sum is empty"},
      {"Durmond file list of zeros", VORNA_DURMCONV, Bytes(88 * 20, 0), {}, "is empty"},
  };
  const FileBytes before = database_files(ws);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAs(ws, c.program, c.first, c.second);
    RunResult r = ws.run(c.program, {"OLD"});
    EXPECT_EQ(r.status, 0) << r.err_text;
    if (std::string(c.program) == VORNA_DURMCONV) {
      // The zero records name the volume "", which neither catalog has.
      for (const std::string& line : r.out) EXPECT_EQ(line, " is not cataloged");
    } else {
      EXPECT_EQ(r.out, (std::vector<std::string>{"Exit 0"}));
    }
    if (c.warning[0] == '\0') {
      EXPECT_TRUE(r.err.empty()) << r.err_text;
    } else {
      ASSERT_EQ(r.err.size(), 1u) << r.err_text;
      EXPECT_NE(r.err[0].find(": warning: "), std::string::npos) << r.err[0];
      EXPECT_NE(r.err[0].find(c.warning), std::string::npos) << r.err[0];
    }
    EXPECT_NE(r.summary.find(": nothing added: the catalog holds no disks; "), std::string::npos)
        << r.summary;
    EXPECT_TRUE(database_files(ws) == before);
  }
}

// Sound catalogs with odd places convert as they always did, each odd place
// with its warning line.
TEST_F(ConverterTest, OddButSoundCatalogsConvertAsBeforeWithAWarning) {
  struct Case {
    const char* what;
    const char* program;
    std::function<void(const Workspace&)> write;
    const char* warning;
    size_t disks, files;
  };
  const auto kalm_cut = [](const Workspace& w) {
    KalmetrixCatalog k = small_kalmetrix("1");
    Bytes b = kalmetrix_encode(k);
    b.resize(b.size() - 10);  // the last file entry is cut
    w.drive().write("OLD.db", b);
    w.drive().write("OLD1.db", {});
  };
  const auto kalm_odd = [](const Workspace& w) {
    KalmetrixCatalog k;
    k.directories = {"\\"};
    k.entries = {kalmetrix_disk("D1", 0, -1, 0), kalmetrix_file("A", "TXT", 0, 1, 0),
                 kalmetrix_file("B", "TXT", 0, 1, 0), kalmetrix_file("LOST", "TXT", 7, 1, 0)};
    ASSERT_TRUE(kalmetrix_write(w.host("OLD"), k));
  };
  const auto telv_cut = [](const Workspace& w) {
    TelvantoCatalog t;
    for (const char* v : {"T1", "T2", "T3"}) {
      TelvantoDisk d;
      d.volume = v;
      d.files = {{"F.TXT", false, "", -1, -1}, {"G.TXT", false, "", -1, -1}};
      t.disks.push_back(d);
    }
    Bytes b = telvanto_encode(t);
    b.resize(10 + 3 * 19 + 16 * 3);  // T3's entries and half of T2's are cut
    w.drive().write("OLD.QX7", b);
  };
  const auto durm_cut = [](const Workspace& w) {
    DurmondCatalog d = small_durmond("1");
    ASSERT_TRUE(durmond_write(w.host("OLD"), d));
    Bytes list = durmond_encode_list(d);
    list.resize(list.size() - 40);  // the member record is cut
    w.drive().write("OLD.dta", list);
  };
  const auto durm_odd = [](const Workspace& w) {
    DurmondCatalog d = small_durmond("1");
    DurmondFile f = d.files[0];
    f.name_field = "NODOTNAMEXYZ";
    d.files.push_back(f);
    ASSERT_TRUE(durmond_write(w.host("OLD"), d));
  };
  const Case cases[] = {
      {"Kalmetrix cut in its last entry", VORNA_KALMCONV, kalm_cut, "ends in a partial entry", 1,
       1},
      {"Kalmetrix file in a directory not listed", VORNA_KALMCONV, kalm_odd,
       "1 of the 4 entries", 1, 2},
      {"Telvanto cut in its file entries", VORNA_TELVCONV, telv_cut,
       "1 of the 3 disk entries of OLD.QX7 with files point outside the file", 3, 3},
      {"Durmond file list cut in its last record", VORNA_DURMCONV, durm_cut,
       "ends in a partial record of 48 of 88 bytes", 1, 1},
      {"Durmond record without a name field", VORNA_DURMCONV, durm_odd,
       "1 of the 3 records of OLD.dta have no Durmond name field", 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Workspace w;
    w.create();
    c.write(w);
    RunResult r = w.run(c.program, {"OLD"});
    EXPECT_EQ(r.status, 0) << r.err_text;
    ASSERT_FALSE(r.err.empty()) << r.err_text;
    bool warned = false;
    for (const std::string& line : r.err) {
      EXPECT_NE(line.find(": warning: "), std::string::npos) << line;
      warned = warned || line.find(c.warning) != std::string::npos;
    }
    EXPECT_TRUE(warned) << r.err_text;
    EXPECT_EQ(w.records(VORNA_DISK_DB, "disknondx").size(), c.disks);
    EXPECT_EQ(w.records(VORNA_CATALOG_DB, "vrncatfn").size(), c.files);
    EXPECT_EQ(w.check(), "");
  }
}

// The numbers of the summary, in the order it gives them.
std::vector<uint32_t> Numbers(const std::string& summary) {
  std::vector<uint32_t> n;
  for (size_t i = 0; i < summary.size();) {
    if (summary[i] >= '0' && summary[i] <= '9') {
      size_t end = i;
      uint32_t v = 0;
      while (end < summary.size() && summary[end] >= '0' && summary[end] <= '9') {
        v = v * 10 + static_cast<uint32_t>(summary[end++] - '0');
      }
      // "0x" kinds and the time are not counts.
      if (end < summary.size() && (summary[end] == 'x' || summary[end] == '.')) break;
      n.push_back(v);
      i = end;
    } else {
      ++i;
    }
  }
  return n;
}

struct Counts {
  size_t disks, files, members, descriptions;
};

Counts CountRecords(Workspace& w) {
  return {w.records(VORNA_DISK_DB, "disknondx").size(), w.records(VORNA_CATALOG_DB, "vrncatfn").size(),
          w.records(VORNA_MEMBER_DB, "file index").size(),
          w.records(VORNA_DESCRIPTION_DB, "vrnfiles").size()};
}

// The summary's counts are the records the run added, read back through the
// engine; skipped disks and unread archives are counted as such.
TEST_F(ConverterTest, SummaryCountsAreTheRecordsAdded) {
  ws.create();
  SampleSize size;
  size.disks = 8;
  size.files = 6;
  struct Step {
    const char* program;
    SampleFormat format;
    uint64_t seed;
    const char* prefix;
    std::vector<std::string> options;
    uint32_t skipped;
  } steps[] = {
      {VORNA_KALMCONV, SampleFormat::kKalmetrix, 5, "KS", {}, 0},
      {VORNA_DURMCONV, SampleFormat::kDurmond, 6, "DS", {}, 0},
      {VORNA_TELVCONV, SampleFormat::kTelvanto, 7, "TS", {}, 0},
      {VORNA_TELVCONV, SampleFormat::kTelvanto, 7, "TS", {}, 8},
      {VORNA_KALMCONV, SampleFormat::kKalmetrix, 5, "KS", {"--skip-cataloged"}, 8},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.program) + " " + s.prefix);
    ASSERT_TRUE(sample_write(s.format, ws.host("OLD"), sample_generate(s.seed, size, s.prefix)));
    const Counts before = CountRecords(ws);
    std::vector<std::string> args = s.options;
    args.push_back("OLD");
    RunResult r = ws.run(s.program, args);
    ASSERT_EQ(r.status, 0) << r.err_text;
    const Counts after = CountRecords(ws);
    const std::vector<uint32_t> n = Numbers(r.summary);
    if (s.skipped == 8) {
      EXPECT_NE(r.summary.find("nothing added: all its disks are already in Vorna; skipped 8 "
                               "disks already in Vorna"),
                std::string::npos)
          << r.summary;
      EXPECT_EQ(after.disks, before.disks);
      EXPECT_EQ(after.files, before.files);
      continue;
    }
    ASSERT_GE(n.size(), 4u) << r.summary;
    EXPECT_EQ(n[0], after.disks - before.disks) << r.summary;
    EXPECT_EQ(n[1], after.files - before.files) << r.summary;
    EXPECT_EQ(n[2], after.members - before.members) << r.summary;
    EXPECT_EQ(n[3], after.descriptions - before.descriptions) << r.summary;
    // The samples hold archives whose members these programs do not read.
    if (s.format != SampleFormat::kTelvanto) {
      EXPECT_NE(r.summary.find("members not read: "), std::string::npos) << r.summary;
    }
  }
  ExpectSound();
}

// kalmconv --skip-cataloged: a disk Vorna has gets kalmconv's own line and
// is skipped with everything on it; the disks after it are added.
TEST_F(ConverterTest, KalmconvSkipCatalogedSkipsADiskVornaHas) {
  ws.create();
  KalmetrixCatalog k;
  k.directories = {"\\"};
  k.entries = {kalmetrix_disk("A", 0, -1, 0), kalmetrix_file("A1", "TXT", 0, 1, 0),
               kalmetrix_disk("B", 0, -1, 0), kalmetrix_file("B1", "ZIP", 0, 1, 0),
               kalmetrix_member("BM", "TXT", 1, 0), kalmetrix_disk("C", 0, -1, 0),
               kalmetrix_file("C1", "TXT", 0, 1, 0)};
  KalmetrixCatalog only_b;
  only_b.directories = {"\\"};
  only_b.entries = {kalmetrix_disk("B", 0, -1, 0)};
  ASSERT_TRUE(kalmetrix_write(ws.host("OLD"), only_b));
  ASSERT_EQ(ws.run(VORNA_KALMCONV, {"OLD"}).status, 0);
  ASSERT_TRUE(kalmetrix_write(ws.host("OLD"), k));
  const FileBytes before = database_files(ws);

  // Without the option the run ends at B as always.
  RunResult plain = ws.run(VORNA_KALMCONV, {"OLD"});
  EXPECT_EQ(plain.status, 12);
  EXPECT_EQ(plain.out, (std::vector<std::string>{"B           is already cataloged", "Exit 12"}));
  ASSERT_EQ(plain.err.size(), 1u);
  EXPECT_NE(plain.err[0].find("vornadb remove-disk \"B\" "), std::string::npos) << plain.err[0];
  EXPECT_NE(plain.err[0].find("--skip-cataloged"), std::string::npos) << plain.err[0];
  for (const char* f : {"CAT/VRNCAT.DB", "CAT/VRNDISK.DB"}) {
    EXPECT_NE(ws.drive().read(f), before.at(f)) << f;  // A was added
  }

  Workspace fresh;
  fresh.create();
  ASSERT_TRUE(kalmetrix_write(fresh.host("OLD"), only_b));
  ASSERT_EQ(fresh.run(VORNA_KALMCONV, {"OLD"}).status, 0);
  ASSERT_TRUE(kalmetrix_write(fresh.host("OLD"), k));
  RunResult r = fresh.run(VORNA_KALMCONV, {"--skip-cataloged", "OLD"});
  EXPECT_EQ(r.status, 0) << r.err_text;
  EXPECT_EQ(r.out, (std::vector<std::string>{"B           is already cataloged", "Exit 0"}));
  EXPECT_NE(r.summary.find("added 2 disks, 2 files, 0 archive members"), std::string::npos)
      << r.summary;
  EXPECT_NE(r.summary.find("skipped 1 disk already in Vorna"), std::string::npos) << r.summary;
  std::vector<std::string> volumes;
  for (const Record& d : fresh.records(VORNA_DISK_DB, "disknondx")) volumes.push_back(d[0]);
  EXPECT_EQ(volumes, (std::vector<std::string>{"B          ", "A          ", "C          "}));
  std::vector<std::string> names;
  for (const Record& f : fresh.records(VORNA_CATALOG_DB, "vrncatfn")) names.push_back(f[0]);
  EXPECT_EQ(names, (std::vector<std::string>{"A1", "C1"}));
  EXPECT_TRUE(fresh.records(VORNA_MEMBER_DB, "file index").empty());
  EXPECT_EQ(fresh.check(), "");
}

// "kalmconv: dry run, ...: added ...; 0.01 s" without the dry-run words and
// the time.
std::string Counted(const std::string& summary) {
  std::string s = summary;
  const size_t dry = s.find("dry run, the Vorna databases were not changed: ");
  if (dry != std::string::npos) s.erase(dry, 47);
  const size_t time = s.rfind("; ");
  return time == std::string::npos ? s : s.substr(0, time);
}

// A dry run prints what the real run prints, says it was a dry run, and
// leaves every byte of the catalog as it was; the temporary copy is gone
// afterwards.
TEST_F(ConverterTest, DryRunPrintsWhatTheRealRunPrintsAndChangesNothing) {
  ws.create();
  const std::string tmp = ws.host("TMP");
  ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
  setenv("TMPDIR", tmp.c_str(), 1);
  SampleSize size;
  size.disks = 5;
  struct Step {
    const char* program;
    SampleFormat format;
    const char* prefix;
    int code;
  } steps[] = {
      {VORNA_KALMCONV, SampleFormat::kKalmetrix, "KD", 0},
      {VORNA_DURMCONV, SampleFormat::kDurmond, "DD", 0},
      {VORNA_TELVCONV, SampleFormat::kTelvanto, "TD", 0},
      {VORNA_DURMCONV, SampleFormat::kDurmond, "DD", 33},   // converted above
      {VORNA_KALMCONV, SampleFormat::kKalmetrix, "KD", 12},  // likewise
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.program) + " " + s.prefix);
    ASSERT_TRUE(sample_write(s.format, ws.host("OLD"), sample_generate(9, size, s.prefix)));
    const FileBytes before = database_files(ws);
    RunResult dry = ws.run(s.program, {"--dry-run", "OLD"});
    EXPECT_TRUE(database_files(ws) == before);
    DIR* d = opendir(tmp.c_str());
    ASSERT_NE(d, nullptr);
    int left = 0;
    while (dirent* e = readdir(d)) left += e->d_name[0] != '.';
    closedir(d);
    EXPECT_EQ(left, 0) << "the temporary copy stays";
    EXPECT_NE(dry.summary.find(": dry run, the Vorna databases were not changed: "),
              std::string::npos)
        << dry.summary;

    RunResult real = ws.run(s.program, {"OLD"});
    EXPECT_EQ(real.status, s.code);
    EXPECT_EQ(dry.status, real.status);
    EXPECT_EQ(dry.out, real.out);
    EXPECT_EQ(dry.err, real.err);
    EXPECT_EQ(Counted(dry.summary), Counted(real.summary));
  }
  // The journal of an interrupted run beside a database: undoing it would
  // change the live files, so the dry run stops and says what to run.
  const std::vector<uint8_t> journal = {'J', 'N', 'L'};
  ws.drive().write("CAT/VRNDISK.JNL", journal);
  const FileBytes before = database_files(ws);
  RunResult r = ws.run(VORNA_TELVCONV, {"--dry-run", "OLD"});
  EXPECT_EQ(r.status, 54) << r.err_text;
  ASSERT_EQ(r.err.size(), 1u) << r.err_text;
  EXPECT_NE(r.err[0].find("VRNDISK.JNL of an interrupted run"), std::string::npos) << r.err[0];
  EXPECT_NE(r.err[0].find("vornadb check"), std::string::npos) << r.err[0];
  EXPECT_TRUE(database_files(ws) == before);
  ASSERT_EQ(remove(ws.host("CAT/VRNDISK.JNL").c_str()), 0);
  unsetenv("TMPDIR");
  ExpectSound();
}

}  // namespace
}  // namespace conv
