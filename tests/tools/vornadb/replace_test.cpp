// The replacement of several databases' files as one unit
// (engine/journal/replace.h) on plain files: every failing call leaves either
// every old file or every new one, never a mix; a list the set does not
// account for, or one that cannot be read, is refused with every file left
// as it is.
#include "engine/journal/replace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dosfs.h"
#include "tests/support/temp_drive.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

class ReplaceTest : public ::testing::Test {
 protected:
  // Two databases, A (its data file replaced too) and B (index only), with
  // their new pairs written.
  void Prepare() {
    for (const char* name : {"AAAA", "BBBB"}) {
      const std::string n = name;
      drive_.write(n + ".DB", text("old data " + n));
      drive_.write(n + ".IDX", text("old index " + n));
      drive_.write(n + "$R.DB", text("new data " + n));
      drive_.write(n + "$R.IDX", text("new index " + n));
    }
  }
  std::vector<RplDatabase> Set() {
    return {{drive_.host("AAAA.DB"), drive_.host("AAAA.IDX"), true, true},
            {drive_.host("BBBB.DB"), drive_.host("BBBB.IDX"), false, true}};
  }
  bool Old() {
    return drive_.read("AAAA.DB") == text("old data AAAA") &&
           drive_.read("AAAA.IDX") == text("old index AAAA") &&
           drive_.read("BBBB.DB") == text("old data BBBB") &&
           drive_.read("BBBB.IDX") == text("old index BBBB");
  }
  bool New() {
    return drive_.read("AAAA.DB") == text("new data AAAA") &&
           drive_.read("AAAA.IDX") == text("new index AAAA") &&
           drive_.read("BBBB.DB") == text("old data BBBB") &&
           drive_.read("BBBB.IDX") == text("new index BBBB") &&
           drive_.read("AAAA.OLD") == text("old index AAAA") &&
           drive_.read("AAAA.ODB") == text("old data AAAA") &&
           drive_.read("BBBB.OLD") == text("old index BBBB");
  }
  bool NoLeftovers() {
    for (const char* n : {"AAAA$R.DB", "AAAA$R.IDX", "BBBB$R.DB", "BBBB$R.IDX", "REPAIR$R.LST"}) {
      if (drive_.exists(n)) return false;
    }
    return true;
  }
  TempDrive drive_{'T'};
};

TEST_F(ReplaceTest, EveryFailingCallLeavesAllOldOrAllNew) {
  Prepare();
  std::string error;
  plat_fault_count_only();
  ASSERT_TRUE(rpl_replace(Set(), true, &error)) << error;
  const int32_t calls[2] = {plat_fault_calls(PLAT_OP_WRITE), plat_fault_calls(PLAT_OP_SYNC)};
  plat_fault_clear();
  EXPECT_TRUE(New());
  EXPECT_TRUE(NoLeftovers());
  ASSERT_GT(calls[0], 8);
  for (PlatFaultOp op : {PLAT_OP_WRITE, PLAT_OP_SYNC}) {
    for (int32_t n = 1; n <= calls[op == PLAT_OP_WRITE ? 0 : 1]; ++n) {
      SCOPED_TRACE(testing::Message() << (op == PLAT_OP_WRITE ? "write " : "sync ") << n);
      for (const char* f : {"AAAA.OLD", "AAAA.ODB", "BBBB.OLD"}) std::remove(drive_.host(f).c_str());
      Prepare();
      plat_fault_arm(op, n, PLAT_FAULT_FAIL);
      const bool done = rpl_replace(Set(), true, &error);
      plat_fault_clear();
      if (done) {
        EXPECT_TRUE(New());
      } else {
        EXPECT_TRUE(Old()) << error;
        EXPECT_NE(error.find("back in place"), std::string::npos) << error;
      }
      EXPECT_TRUE(NoLeftovers());
    }
  }
}

TEST_F(ReplaceTest, ALeftListIsRolledBackOnlyForTheDatabasesItNames) {
  std::string error;
  // A replacement stopped after A's files were renamed, whose rollback
  // failed too (every write from the ninth on fails): its list stays.
  const Bytes list_of_two = [&] {
    Prepare();
    plat_fault_arm(PLAT_OP_WRITE, 9, PLAT_FAULT_FAIL, 1);
    rpl_replace(Set(), true, &error);
    plat_fault_clear();
    return drive_.exists("REPAIR$R.LST") ? drive_.read("REPAIR$R.LST") : Bytes{};
  }();
  ASSERT_FALSE(list_of_two.empty()) << error;
  std::vector<std::string> notes;
  // Held without B: refused, nothing touched.
  const std::vector<RplDatabase> only_a = {Set()[0]};
  const Bytes a_db = drive_.read("AAAA.DB");
  EXPECT_EQ(rpl_recover(only_a, &notes, &error), RPL_REFUSED);
  EXPECT_NE(error.find("BBBB"), std::string::npos) << error;
  EXPECT_EQ(drive_.read("AAAA.DB"), a_db);
  EXPECT_EQ(drive_.read("REPAIR$R.LST"), list_of_two);
  // A damaged list: refused as well.
  Bytes damaged = list_of_two;
  damaged[12] ^= 0x20;
  drive_.write("REPAIR$R.LST", damaged);
  EXPECT_EQ(rpl_recover(Set(), &notes, &error), RPL_REFUSED);
  EXPECT_NE(error.find("not a list"), std::string::npos) << error;
  // The list as it was, with both held: every old file is back.
  drive_.write("REPAIR$R.LST", list_of_two);
  EXPECT_EQ(rpl_recover(Set(), &notes, &error), RPL_ROLLED_BACK) << error;
  EXPECT_TRUE(Old());
  EXPECT_TRUE(NoLeftovers());
  // An empty list (created, never written) and stray temporary files go.
  drive_.write("REPAIR$R.LST", {});
  drive_.write("AAAA$R.IDX", text("stray"));
  EXPECT_EQ(rpl_recover(Set(), &notes, &error), RPL_ROLLED_BACK) << error;
  EXPECT_TRUE(Old());
  EXPECT_TRUE(NoLeftovers());
  EXPECT_EQ(rpl_recover(Set(), &notes, &error), RPL_NOTHING);
}

}  // namespace
