// Converters and vornadb check against journals they must not follow: a
// journal beside the catalog database that names an outside file, and a
// damaged journal kept beside it. Neither program touches the outside file
// or the journal; the converter ends with the catalog database's code and
// names the journal, check reports the database and ends with 1.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "engine/journal/journal_format.h"
#include "tests/converters/conv_fixture.h"
#include "tools/mkcatalog/sample.h"

namespace conv {
namespace {

using Bytes = std::vector<uint8_t>;

class JournalRefusalTest : public ConverterTest {
 protected:
  void SetUp() override {
    ws.create();
    SampleSize size;
    size.disks = 2;
    size.files = 3;
    ASSERT_TRUE(sample_write(SampleFormat::kKalmetrix, ws.host("OLD"),
                             sample_generate(3, size, "OLD")));
    mkdir(ws.host("OUT").c_str(), 0755);
    ws.drive().write("OUT/victim", victim_);
  }

  // A journal beside VRNCAT whose header names the outside file as its data
  // file, with a stretch "PWNED" and an original length of 5, and a live run
  // journal listing it.
  void PutCraftedJournal() {
    const uint64_t run = 99;
    static JnlHeader h;
    h.run_number = run;
    h.length[0] = 5;
    h.length[1] = -1;
    snprintf(h.run_path, sizeof h.run_path, "%s", ws.host("CAT/VRNCAT.JNR").c_str());
    snprintf(h.file_path[0], sizeof h.file_path[0], "%s", ws.host("OUT/victim").c_str());
    h.file_path[1][0] = '\0';
    Bytes journal(3 * PLAT_MAX_HOST_PATH + 64);
    journal.resize(static_cast<size_t>(
        jnl_encode_header(h, journal.data(), static_cast<int32_t>(journal.size()))));
    const uint8_t pwned[] = {'P', 'W', 'N', 'E', 'D'};
    uint8_t head[JNL_RECORD_HEAD];
    jnl_encode_record_head(head, run, 0, 0, 5, pwned);
    journal.insert(journal.end(), head, head + JNL_RECORD_HEAD);
    journal.insert(journal.end(), pwned, pwned + 5);
    ws.drive().write("CAT/VRNCAT.JNL", journal);
    Bytes run_journal(JNL_RUN_HEAD);
    jnl_encode_run_head(run_journal.data(), run);
    uint8_t entry[PLAT_MAX_HOST_PATH + 8];
    const int32_t n = jnl_encode_run_entry(run, ws.host("CAT/VRNCAT.JNL").c_str(), entry,
                                           sizeof entry);
    run_journal.insert(run_journal.end(), entry, entry + n);
    ws.drive().write("CAT/VRNCAT.JNR", run_journal);
    journal_ = journal;
  }

  ChildRun Check() {
    return run_child(VORNA_VORNADB_PATH, {"check", "."}, ws.drive().root(),
                     ws.host("OUT/check.out"), ws.host("OUT/check.err"));
  }

  const Bytes victim_ = {'k', 'e', 'e', 'p', ' ', 'm', 'e', '\n'};
  Bytes journal_;
};

TEST_F(JournalRefusalTest, JournalNamingAnOutsideFileIsRefusedByConverterAndCheck) {
  PutCraftedJournal();
  const Bytes catalog = ws.drive().read("CAT/VRNCAT.DB");
  RunResult r = ws.run(VORNA_KALMCONV, {"OLD"});
  EXPECT_EQ(r.status, 13) << r.err_text;
  ASSERT_EQ(r.err.size(), 1u) << r.err_text;
  EXPECT_NE(r.err[0].find(ws.host("CAT/VRNCAT.JNL")), std::string::npos) << r.err[0];
  EXPECT_NE(r.err[0].find("cannot be trusted"), std::string::npos) << r.err[0];
  ChildRun check = Check();
  EXPECT_EQ(check.status, 1) << check.out << check.err;
  EXPECT_NE(check.out.find("VRNCAT: 1 problem"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("cannot be trusted"), std::string::npos) << check.out;
  EXPECT_TRUE(ws.drive().read("OUT/victim") == victim_);
  EXPECT_TRUE(ws.drive().read("CAT/VRNCAT.DB") == catalog);
  EXPECT_TRUE(ws.drive().read("CAT/VRNCAT.JNL") == journal_);
  EXPECT_TRUE(ws.drive().exists("CAT/VRNCAT.JNR"));
}

TEST_F(JournalRefusalTest, KeptDamagedJournalStopsConvertersAndIsNotRecoveredForCheck) {
  ws.drive().write("CAT/VRNCAT.JBD", Bytes(64, 'd'));
  const Bytes catalog = ws.drive().read("CAT/VRNCAT.DB");
  RunResult r = ws.run(VORNA_KALMCONV, {"OLD"});
  EXPECT_EQ(r.status, 13) << r.err_text;
  ASSERT_EQ(r.err.size(), 1u) << r.err_text;
  EXPECT_NE(r.err[0].find("VRNCAT.JBD"), std::string::npos) << r.err[0];
  EXPECT_NE(r.err[0].find("not recovered"), std::string::npos) << r.err[0];
  ChildRun check = Check();
  EXPECT_EQ(check.status, 1) << check.out << check.err;
  EXPECT_NE(check.out.find("not recovered"), std::string::npos) << check.out;
  EXPECT_NE(check.err.find("VRNCAT.JBD"), std::string::npos) << check.err;
  EXPECT_TRUE(ws.drive().read("CAT/VRNCAT.DB") == catalog);
  EXPECT_TRUE(ws.drive().read("CAT/VRNCAT.JBD") == Bytes(64, 'd'));
}

}  // namespace
}  // namespace conv
