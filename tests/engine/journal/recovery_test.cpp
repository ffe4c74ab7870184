// Recovery against journals that lie: whatever a journal file beside a
// database says, opening the database writes, cuts or removes no file but
// that database's own, and only where the journal checks out against them.
// The journals here are made byte by byte with the journal's own encoders:
// an interrupted run whose journal is sound (undone), and crafted ones that
// name other files, links, impossible lengths or damaged headers (refused or
// kept, every other file byte-identical).
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "engine/db/engine.h"
#include "engine/journal/journal_format.h"
#include "tests/support/db_fixture.h"
#include "tests/support/journal_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t kRun = 0x1234567890abcdefull;

class Recovery : public DbTest {
 protected:
  void SetUp() override {
    setup();
    mkdir(drive().host("OUT").c_str(), 0755);
    for (const char* name : {"A", "B"}) {
      ASSERT_EQ(make(name, {"NAME"}, {{"byname", 1, {"NAME"}}}), 1);
      Database* db = open(name);
      ASSERT_NE(db, nullptr);
      for (const char* value : {"first", "second", "third"}) ASSERT_EQ(insert(db, {value}), 1);
      ASSERT_EQ(db_close_all(), 1);
    }
    put_bytes("OUT/victim", Bytes{'k', 'e', 'e', 'p', ' ', 'm', 'e', '\n'});
    put_bytes("vorna.cfg", Bytes(64, 'c'));
    original_["A.DB"] = bytes("A.DB");
    original_["A.IDX"] = bytes("A.IDX");
    original_["B.DB"] = bytes("B.DB");
    original_["B.IDX"] = bytes("B.IDX");
  }
  void TearDown() override {
    db_declare_run_databases(nullptr, 0);
    db_set_open_mode(DB_OPEN_EXCLUSIVE);
  }

  std::string H(const std::string& name) { return drive().host(name); }

  // What an interrupted run leaves of database `name`: its data file
  // changed at the front and grown, its journal holding the original front
  // (naming `as_data`, `as_index` and `as_run` as its files), listed in the
  // run journal beside A.
  Bytes HotJournal(const std::string& name, const std::string& as_data,
                   const std::string& as_index, const std::string& as_run) {
    const Bytes& data = original_[name + ".DB"];
    Bytes journal = journal_header_bytes(kRun, static_cast<int32_t>(data.size()),
                                         static_cast<int32_t>(original_[name + ".IDX"].size()),
                                         as_run, as_data, as_index);
    append_journal_stretch(&journal, kRun, {0, 0, Bytes(data.begin(), data.begin() + 16)});
    Bytes changed = data;
    for (int i = 4; i < 16; ++i) changed[static_cast<size_t>(i)] = 'X';
    changed.insert(changed.end(), 300, 'Y');
    put_bytes(name + ".DB", changed);
    return journal;
  }

  // Every file of the drive but the journals, as it is now.
  std::map<std::string, Bytes> Files() {
    std::map<std::string, Bytes> files;
    for (const char* name : {"A.DB", "A.IDX", "B.DB", "B.IDX", "OUT/victim", "vorna.cfg"}) {
      files[name] = bytes(name);
    }
    return files;
  }

  Database* OpenA() {
    char path[64];
    snprintf(path, sizeof path, "%s", this->path("A").c_str());
    return db_open(path);
  }

  void DeclareAB() {
    const std::string a = path("A"), b = path("B");
    const char* list[2] = {a.c_str(), b.c_str()};
    ASSERT_EQ(db_declare_run_databases(list, 2), 1);
  }

  std::map<std::string, Bytes> original_;
};

TEST_F(Recovery, SoundJournalNamingExactlyTheFilesBesideItIsUndone) {
  put_bytes("A.JNL", HotJournal("A", H("A.DB"), H("A.IDX"), H("A.JNR")));
  put_bytes("A.JNR", run_journal_bytes(kRun, {H("A.JNL")}));
  Database* db = OpenA();
  ASSERT_NE(db, nullptr) << db_error;
  EXPECT_EQ(db_close_all(), 1);
  EXPECT_TRUE(bytes("A.DB") == original_["A.DB"]);
  EXPECT_TRUE(bytes("A.IDX") == original_["A.IDX"]);
  EXPECT_FALSE(drive().exists("A.JNL"));
  EXPECT_FALSE(drive().exists("A.JNR"));
}

// A catalog whose run was killed, then copied elsewhere: its journals name
// the old directory, which still holds a copy. The rollback happens where the
// catalog now is; the old directory is not touched.
TEST_F(Recovery, MovedCatalogIsUndoneWhereItIsNow) {
  mkdir(H("OLD").c_str(), 0755);
  put_bytes("OLD/A.DB", Bytes(40, 'o'));
  put_bytes("OLD/A.IDX", Bytes(40, 'i'));
  put_bytes("OLD/B.DB", Bytes(40, 'p'));
  const Bytes a = HotJournal("A", H("OLD/A.DB"), H("OLD/A.IDX"), H("OLD/A.JNR"));
  const Bytes b = HotJournal("B", H("OLD/B.DB"), H("OLD/B.IDX"), H("OLD/A.JNR"));
  put_bytes("A.JNL", a);
  put_bytes("B.JNL", b);
  put_bytes("A.JNR", run_journal_bytes(kRun, {H("OLD/A.JNL"), H("OLD/B.JNL")}));
  put_bytes("OLD/A.JNL", a);
  DeclareAB();
  ASSERT_NE(OpenA(), nullptr) << db_error;
  EXPECT_EQ(db_close_all(), 1);
  for (const char* name : {"A.DB", "A.IDX", "B.DB", "B.IDX"}) {
    EXPECT_TRUE(bytes(name) == original_[name]) << name;
  }
  for (const char* name : {"A.JNL", "B.JNL", "A.JNR"}) EXPECT_FALSE(drive().exists(name)) << name;
  EXPECT_TRUE(bytes("OLD/A.DB") == Bytes(40, 'o'));
  EXPECT_TRUE(bytes("OLD/A.IDX") == Bytes(40, 'i'));
  EXPECT_TRUE(bytes("OLD/B.DB") == Bytes(40, 'p'));
  EXPECT_TRUE(bytes("OLD/A.JNL") == a);
}

// A run over A and B undone from A: only when both are declared as the run's
// databases; opened alone, A refuses the run journal that lists B.
TEST_F(Recovery, RunOverUndeclaredDatabaseIsRefusedDeclaredIsUndone) {
  put_bytes("A.JNL", HotJournal("A", H("A.DB"), H("A.IDX"), H("A.JNR")));
  put_bytes("B.JNL", HotJournal("B", H("B.DB"), H("B.IDX"), H("A.JNR")));
  put_bytes("A.JNR", run_journal_bytes(kRun, {H("A.JNL"), H("B.JNL")}));
  const std::map<std::string, Bytes> before = Files();
  EXPECT_EQ(OpenA(), nullptr);
  EXPECT_EQ(db_error, DB_JOURNAL_REFUSED);
  EXPECT_EQ(std::string(db_journal_problem_path()), H("A.JNR"));
  EXPECT_TRUE(Files() == before);
  for (const char* name : {"A.JNL", "B.JNL", "A.JNR"}) EXPECT_TRUE(drive().exists(name)) << name;
  DeclareAB();
  ASSERT_NE(OpenA(), nullptr) << db_error;
  EXPECT_EQ(db_close_all(), 1);
  for (const char* name : {"A.DB", "A.IDX", "B.DB", "B.IDX"}) {
    EXPECT_TRUE(bytes(name) == original_[name]) << name;
  }
  for (const char* name : {"A.JNL", "B.JNL", "A.JNR"}) EXPECT_FALSE(drive().exists(name)) << name;
}

// A run over A and B whose run journal lies beside B: A opened alone looks
// at B.JNR beside it. Gone (the run committed before its journals were
// removed): A's journal is a leftover and goes, nothing else changes. Live:
// the run spans B, which this open was not given, and is refused.
TEST_F(Recovery, JournalOfARunBesideAnotherDatabaseIsRemovedOnlyWhenCommitted) {
  const Bytes a = HotJournal("A", H("A.DB"), H("A.IDX"), H("B.JNR"));
  put_bytes("A.DB", original_["A.DB"]);
  put_bytes("B.JNR", run_journal_bytes(kRun, {H("B.JNL"), H("A.JNL")}));
  put_bytes("A.JNL", a);
  std::map<std::string, Bytes> before = Files();
  EXPECT_EQ(OpenA(), nullptr);
  EXPECT_EQ(db_error, DB_JOURNAL_REFUSED);
  EXPECT_EQ(std::string(db_journal_problem_path()), H("B.JNR"));
  EXPECT_TRUE(Files() == before);
  EXPECT_TRUE(bytes("A.JNL") == a);
  unlink(H("B.JNR").c_str());
  ASSERT_NE(OpenA(), nullptr) << db_error;
  EXPECT_EQ(db_close_all(), 1);
  EXPECT_TRUE(Files() == before);
  EXPECT_FALSE(drive().exists("A.JNL"));
}

class CraftedJournals : public Recovery {
 public:
  void Put(const std::string& name, const Bytes& b) { put_bytes(name, b); }
  Bytes Hot(const std::string& data, const std::string& index, const std::string& run) {
    return HotJournal("A", data, index, run);
  }
  std::string Host(const std::string& name) { return H(name); }
  Bytes Stretch5(const std::string& data, int32_t length) {
    Bytes j = journal_header_bytes(kRun, length, -1, H("A.JNR"), data, "");
    append_journal_stretch(&j, kRun, {0, 0, Bytes{'P', 'W', 'N', 'E', 'D'}});
    return j;
  }
  void LiveRun() { Put("A.JNR", run_journal_bytes(kRun, {H("A.JNL")})); }
  // `journal` as A's journal, in a run that is still live.
  void LiveJournal(const Bytes& journal) {
    Put("A.JNL", journal);
    LiveRun();
  }
};

struct Crafted {
  const char* what;
  // Writes the crafted journal files; `t` is the test.
  void (*make)(CraftedJournals* t);
  int16_t error;        // db_error of opening A
  const char* problem;  // the file db_journal_problem_path names, below the root
  const char* left;     // the journal file left afterwards, below the root
};

const Crafted kCrafted[] = {
    {"run journal listing an outside file",
     [](CraftedJournals* t) {
       t->Put("A.JNR", run_journal_bytes(kRun, {t->Host("OUT/victim")}));
     },
     DB_JOURNAL_REFUSED, "A.JNR", "A.JNR"},
    {"journal naming an outside file by its absolute path",
     [](CraftedJournals* t) {
       t->LiveJournal(t->Stretch5(t->Host("OUT/victim"), 5));
     },
     DB_JOURNAL_REFUSED, "A.JNL", "A.JNL"},
    {"journal naming ../OUT/victim",
     [](CraftedJournals* t) {
       t->LiveJournal(t->Stretch5("../OUT/victim", 5));
     },
     DB_JOURNAL_REFUSED, "A.JNL", "A.JNL"},
    {"journal that is a symbolic link to a journal elsewhere",
     [](CraftedJournals* t) {
       t->Put("OUT/A.JNL", t->Stretch5(t->Host("A.DB"), 5));
       ASSERT_EQ(symlink(t->Host("OUT/A.JNL").c_str(), t->Host("A.JNL").c_str()), 0);
       t->LiveRun();
     },
     DB_JOURNAL_REFUSED, "A.JNL", "A.JNL"},
    {"journal naming vorna.cfg as its data file",
     [](CraftedJournals* t) {
       t->LiveJournal(t->Stretch5(t->Host("vorna.cfg"), 5));
     },
     DB_JOURNAL_REFUSED, "A.JNL", "A.JNL"},
    {"journal naming another journal as its data file",
     [](CraftedJournals* t) {
       t->Put("B.JNL", t->Stretch5(t->Host("B.DB"), 5));
       t->LiveJournal(t->Stretch5(t->Host("B.JNL"), 0));
     },
     DB_JOURNAL_REFUSED, "A.JNL", "A.JNL"},
    {"run journal listing another journal's path as A's, but a link",
     [](CraftedJournals* t) {
       t->Put("OUT/run", run_journal_bytes(kRun, {t->Host("OUT/victim")}));
       ASSERT_EQ(symlink(t->Host("OUT/run").c_str(), t->Host("A.JNR").c_str()), 0);
     },
     DB_JOURNAL_REFUSED, "A.JNR", "A.JNR"},
    {"sound journal whose data file was replaced by a link to an outside file",
     [](CraftedJournals* t) {
       t->Put("A.JNL", t->Hot(t->Host("A.DB"), t->Host("A.IDX"), t->Host("A.JNR")));
       unlink(t->Host("A.DB").c_str());
       ASSERT_EQ(symlink(t->Host("OUT/victim").c_str(), t->Host("A.DB").c_str()), 0);
       t->LiveRun();
     },
     DB_JOURNAL_REFUSED, "A.DB", "A.JNL"},
    {"journal that is a FIFO",
     [](CraftedJournals* t) {
       ASSERT_EQ(mkfifo(t->Host("A.JNL").c_str(), 0644), 0);
       t->LiveRun();
     },
     DB_JOURNAL_REFUSED, "A.JNL", "A.JNL"},
    {"journal whose original length is beyond the file",
     [](CraftedJournals* t) {
       Bytes j = journal_header_bytes(kRun, 0x7fffffff, 0x7fffffff, t->Host("A.JNR"),
                                      t->Host("A.DB"), t->Host("A.IDX"));
       t->LiveJournal(j);
     },
     DB_JOURNAL_DAMAGED, "A.JBD", "A.JBD"},
    {"journal with a stretch past the original length",
     [](CraftedJournals* t) {
       Bytes j = journal_header_bytes(kRun, 8, -1, t->Host("A.JNR"), t->Host("A.DB"), "");
       append_journal_stretch(&j, kRun, {0, 4, Bytes(16, 'Z')});
       t->LiveJournal(j);
     },
     DB_JOURNAL_DAMAGED, "A.JBD", "A.JBD"},
    {"hot journal with a damaged header",
     [](CraftedJournals* t) {
       Bytes j = t->Hot(t->Host("A.DB"), t->Host("A.IDX"), t->Host("A.JNR"));
       j[17] ^= 0x40;  // inside the original length: the checksum fails
       t->LiveJournal(j);
     },
     DB_JOURNAL_DAMAGED, "A.JBD", "A.JBD"},
};

// Each crafted journal: the open is refused with its code and names the
// file; no file but the journals changes (a damaged hot journal is only
// renamed to A.JBD, its bytes kept, and its run journal goes); the journal
// is left for the user.
TEST_F(CraftedJournals, NoJournalTurnsRecoveryAgainstOtherFiles) {
  for (const Crafted& c : kCrafted) {
    SCOPED_TRACE(c.what);
    for (const char* name : {"A.JNL", "A.JNR", "B.JNL", "A.JBD", "OUT/A.JNL", "OUT/run"}) {
      unlink(H(name).c_str());
    }
    unlink(H("A.DB").c_str());  // never written through a link a case left
    put_bytes("A.DB", original_["A.DB"]);
    c.make(this);
    if (HasFatalFailure()) return;
    std::map<std::string, Bytes> journals;
    for (const char* name : {"A.JNL", "A.JNR", "B.JNL", "OUT/A.JNL", "OUT/run"}) {
      struct stat st;
      if (lstat(H(name).c_str(), &st) == 0 && !S_ISFIFO(st.st_mode)) journals[name] = bytes(name);
    }
    const std::map<std::string, Bytes> before = Files();
    EXPECT_EQ(OpenA(), nullptr);
    EXPECT_EQ(db_error, c.error);
    EXPECT_EQ(std::string(db_journal_problem_path()), H(c.problem));
    EXPECT_NE(std::string(db_journal_problem_reason()), "");
    db_close_all();
    EXPECT_TRUE(Files() == before);
    struct stat st;
    EXPECT_EQ(lstat(H(c.left).c_str(), &st), 0) << c.left;
    // A damaged hot journal is kept under its new name; its run, otherwise
    // undone, is over.
    const bool kept = c.error == DB_JOURNAL_DAMAGED;
    for (const auto& [name, b] : journals) {
      if (kept && name == std::string("A.JNR")) {
        EXPECT_FALSE(drive().exists(name));
        continue;
      }
      const std::string now = kept && name == std::string("A.JNL") ? "A.JBD" : name;
      EXPECT_TRUE(bytes(now) == b) << name;
    }
    // A second open meets the same journal and says the same.
    EXPECT_EQ(OpenA(), nullptr);
    EXPECT_EQ(db_error, c.error);
    EXPECT_TRUE(Files() == before);
  }
}

// A damaged journal kept beside a database: writers are refused until it
// is dealt with; readers open it and are told.
TEST_F(Recovery, KeptJournalRefusesWritersAndIsReportedToReaders) {
  put_bytes("A.JBD", Bytes(100, 'j'));
  EXPECT_EQ(OpenA(), nullptr);
  EXPECT_EQ(db_error, DB_JOURNAL_DAMAGED);
  char path[64];
  snprintf(path, sizeof path, "%s", this->path("A").c_str());
  Database* db = db_open_read_only(path);
  ASSERT_NE(db, nullptr) << db_error;
  EXPECT_EQ(db_kept_journal(db), 1);
  EXPECT_EQ(db_close_all(), 1);
  unlink(H("A.JBD").c_str());
  db = OpenA();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db_kept_journal(db), 0);
  EXPECT_EQ(db_close_all(), 1);
}

// A journal never completed (a crash while its header was written) that
// its run journal lists held nothing: it goes, and nothing else changes.
TEST_F(Recovery, UnfinishedJournalOfALiveRunIsRemoved) {
  Bytes j = journal_header_bytes(kRun, 10, 10, H("A.JNR"), H("A.DB"), H("A.IDX"));
  j.resize(20);
  put_bytes("A.JNL", j);
  put_bytes("A.JNR", run_journal_bytes(kRun, {H("A.JNL")}));
  const std::map<std::string, Bytes> before = Files();
  ASSERT_NE(OpenA(), nullptr) << db_error;
  EXPECT_EQ(db_close_all(), 1);
  EXPECT_TRUE(Files() == before);
  EXPECT_FALSE(drive().exists("A.JNL"));
  EXPECT_FALSE(drive().exists("A.JNR"));
}

}  // namespace
