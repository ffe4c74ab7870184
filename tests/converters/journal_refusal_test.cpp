// Converters and vornadb check against journals they must not follow: a
// journal beside the catalog database that names an outside file, and a
// damaged journal kept beside it. Neither program touches the outside file
// or the journal; the converter ends with the catalog database's code and
// names the journal, check reports the database and ends with 1.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/converters/conv_fixture.h"
#include "tests/support/journal_bytes.h"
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
    Bytes journal = journal_header_bytes(run, 5, -1, ws.host("CAT/VRNCAT.JNR"),
                                         ws.host("OUT/victim"), "");
    append_journal_stretch(&journal, run, {0, 0, Bytes{'P', 'W', 'N', 'E', 'D'}});
    ws.drive().write("CAT/VRNCAT.JNL", journal);
    ws.drive().write("CAT/VRNCAT.JNR", run_journal_bytes(run, {ws.host("CAT/VRNCAT.JNL")}));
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
