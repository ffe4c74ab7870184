// Randomized damage against `vornadb repair DIR` on a converted catalog of
// all three formats with free blocks: random bytes at random places and
// lengths, cut and extended files, headers with each field out of range
// (with a check word that matches, so that they look sound), lost files,
// torn and broken data files. Where every data file is intact the repair
// succeeds, the catalog checks sound with every index the converters need,
// and it exports exactly as before; where a data file is damaged the repair
// either mends it into a sound catalog or says "not repaired" with status 1
// and changes nothing. A fixed set of seeds runs by default;
// VORNA_REPAIR_SEEDS=N runs N of them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/le.h"
#include "tests/tools/vornadb/repair_catalog.h"

namespace tools {
namespace {

using Bytes = std::vector<uint8_t>;

void fix_check_word(Bytes* b) {
  uint16_t x = 0;
  for (int i = 0; i < 12; ++i) x = static_cast<uint16_t>(x ^ le_get_u16(b->data() + 2 * i));
  le_put_u16(b->data() + 24, x);
}

class RepairRandomTest : public RepairCatalogTest {
 protected:
  // Damages one index file as `kind` says; returns what was done.
  std::string DamageIndex(const std::string& name, int kind, std::mt19937_64& rng) {
    Bytes b = drive_.read(name);
    const auto pick = [&](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(rng() % n); };
    std::string what = name + ": ";
    switch (kind) {
      case 0: {  // random bytes at random places and lengths
        const int patches = 1 + static_cast<int>(pick(3));
        for (int p = 0; p < patches && !b.empty(); ++p) {
          const size_t at = pick(b.size());
          const size_t len = std::min(b.size() - at, 1 + pick(3000));
          for (size_t i = 0; i < len; ++i) b[at + i] = static_cast<uint8_t>(rng());
          what += "random bytes at " + std::to_string(at) + "+" + std::to_string(len) + " ";
        }
        break;
      }
      case 1:  // cut
        b.resize(pick(b.size()));
        what += "cut to " + std::to_string(b.size());
        break;
      case 2: {  // extended
        const size_t more = 1 + pick(5000);
        for (size_t i = 0; i < more; ++i) b.push_back(static_cast<uint8_t>(rng()));
        what += "extended by " + std::to_string(more);
        break;
      }
      case 3: {  // a header field out of range, the check word matching
        struct Field {
          size_t at;
          bool wide;
        } fields[] = {{0, false}, {2, true}, {6, true}, {10, true}, {14, true}, {18, true}, {22, false}};
        const int32_t values[] = {0, -1, 1, 26, 27, 100, 511, 32767, -32768, 0x7FFFFFFF, 1000000};
        const Field f = fields[pick(7)];
        const int32_t v = values[pick(sizeof values / sizeof values[0])];
        if (f.wide) {
          le_put_i32(b.data() + f.at, v);
        } else {
          le_put_i16(b.data() + f.at, static_cast<int16_t>(v));
        }
        fix_check_word(&b);
        what += "header field at " + std::to_string(f.at) + " = " + std::to_string(v);
        break;
      }
      default:
        std::remove(drive_.host(name).c_str());
        return what + "removed";
    }
    drive_.write(name, b);
    return what;
  }

  // Damages one data file after its header, or its header.
  std::string DamageData(const std::string& name, int kind, std::mt19937_64& rng) {
    Bytes b = drive_.read(name);
    const size_t header = static_cast<size_t>(4 + le_get_i16(b.data()));
    const auto pick = [&](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(rng() % n); };
    std::string what = name + ": ";
    if (kind == 0) {  // torn
      b.resize(header + pick(b.size() - header));
      what += "torn at " + std::to_string(b.size());
    } else if (kind == 1) {  // random bytes after the header
      const size_t at = header + pick(b.size() - header);
      const size_t len = std::min(b.size() - at, 1 + pick(200));
      for (size_t i = 0; i < len; ++i) b[at + i] = static_cast<uint8_t>(rng());
      what += "random bytes at " + std::to_string(at) + "+" + std::to_string(len);
    } else {  // a broken header
      const size_t at = pick(header);
      b[at] = static_cast<uint8_t>(rng());
      what += "header byte " + std::to_string(at);
    }
    drive_.write(name, b);
    return what;
  }

  void ExpectRepairedAsBefore(const std::string& what) {
    tools::Run r = vornadb({"repair", "."});
    EXPECT_EQ(r.status, 0) << what << "\n" << r.out << r.err;
    for (const std::string& base : repair_bases()) {
      EXPECT_TRUE(r.has_line(".\\" + base + ": repaired") || r.has_line(".\\" + base + ": sound"))
          << what << "\n" << r.out;
    }
    tools::Run check = vornadb({"check", "."});
    EXPECT_EQ(check.status, 0) << what << "\n" << check.out << check.err;
    EXPECT_EQ(ExportAll(), export_) << what;
    for (const std::string& base : repair_bases()) {
      EXPECT_EQ(drive_.read(base + ".DB"), pristine_[base + ".DB"]) << what;
    }
  }

  void ExpectMendedOrNothingChanged(const std::string& what) {
    const Files damaged = Snapshot();
    tools::Run r = vornadb({"repair", "."});
    if (r.status == 0) {
      EXPECT_EQ(vornadb({"check", "."}).status, 0) << what << "\n" << r.out;
    } else {
      EXPECT_EQ(r.status, 1) << what << "\n" << r.out << r.err;
      bool said = false;
      for (const std::string& l : r.lines) said = said || l.find(": not repaired") != std::string::npos;
      EXPECT_TRUE(said) << what << "\n" << r.out;
      EXPECT_TRUE(Snapshot() == damaged) << what << "\n" << r.out << r.err;
    }
  }
};

TEST_F(RepairRandomTest, EveryDamageIsRepairedOrRefusedWithNothingChanged) {
  MakeCatalog(8);
  if (HasFatalFailure()) return;
  int seeds = 40;
  if (const char* env = std::getenv("VORNA_REPAIR_SEEDS")) seeds = std::max(1, std::atoi(env));
  for (int seed = 1; seed <= seeds; ++seed) {
    Restore(pristine_);
    std::mt19937_64 rng(static_cast<uint64_t>(seed) * 7919u);
    std::string what = "seed " + std::to_string(seed) + ": ";
    // Every index file damaged in some seeds, one or two in others.
    for (const std::string& base : repair_bases()) {
      if (rng() % 2 == 0) what += DamageIndex(base + ".IDX", static_cast<int>(rng() % 5), rng) + "; ";
    }
    const bool data = seed % 4 == 0;
    if (data) {
      const std::string& base = repair_bases()[rng() % 4];
      what += DamageData(base + ".DB", static_cast<int>(rng() % 3), rng);
      ExpectMendedOrNothingChanged(what);
    } else {
      ExpectRepairedAsBefore(what);
    }
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace tools
