// Catalog files filled with random bytes, steered only so that the readers
// get past their first checks: every run must end with one of the codes a
// conversion can end with, print its "Exit" line, leave the databases sound
// and - under the sanitizers - read no byte outside a buffer.
#include <random>
#include <set>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "tests/converters/conv_fixture.h"

namespace conv {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes random_bytes(std::mt19937* rng, size_t n) {
  Bytes b(n);
  for (uint8_t& x : b) x = static_cast<uint8_t>((*rng)());
  return b;
}

// Bytes drawn mostly from a few volume-like names, so that disks repeat and
// files find their disks.
void put_volume(std::mt19937* rng, uint8_t* p, size_t width) {
  static const char* const kNames[] = {"A", "B", "C          ", "LONGVOLUMENAME"};
  const std::string name = kNames[(*rng)() % 4];
  for (size_t i = 0; i < width; ++i) p[i] = i < name.size() ? static_cast<uint8_t>(name[i]) : 0;
}

Bytes kalmetrix(std::mt19937* rng) {
  Bytes out(16, 0);
  out[8] = static_cast<uint8_t>((*rng)() % 4);
  out[10] = static_cast<uint8_t>((*rng)() % 4);
  const int lines = (*rng)() % 8;
  for (int i = 0; i < lines; ++i) {
    Bytes line = random_bytes(rng, (*rng)() % 80);
    for (uint8_t& c : line) {
      if (c == '\n') c = 'n';
    }
    out.insert(out.end(), line.begin(), line.end());
    out.push_back('\r');
    out.push_back('\n');
  }
  const int entries = (*rng)() % 40;
  for (int i = 0; i < entries; ++i) {
    Bytes e = random_bytes(rng, 31);
    if ((*rng)() % 3 == 0) put_volume(rng, e.data() + 18, 13);
    e[17] = static_cast<uint8_t>((*rng)() % 2 ? 0 : e[17]);
    e[16] = static_cast<uint8_t>(e[16] % 6);
    // Most entries keep the entry layout (names that end, DOS dates), so
    // that the catalog passes the structure test and reaches the writers.
    if ((*rng)() % 8 != 0) {
      e[26] = 0;
      e[30] = 0;
      if (e[18] == 0) e[18] = 'N';
      le_put_u32(e.data() + 4, 0);
      if (static_cast<int16_t>(e[8] | (e[9] << 8)) < 0) le_put_u16(e.data() + 16, 0);
    }
    out.insert(out.end(), e.begin(), e.end());
  }
  // A short last entry.
  const Bytes tail = random_bytes(rng, (*rng)() % 31);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

void durmond(std::mt19937* rng, Bytes* summary, Bytes* list) {
  const int disks = (*rng)() % 5;
  for (int i = 0; i < disks; ++i) {
    Bytes r = random_bytes(rng, 30);
    put_volume(rng, r.data() + 1, 11);
    summary->insert(summary->end(), r.begin(), r.end());
  }
  const int files = (*rng)() % 30;
  for (int i = 0; i < files; ++i) {
    Bytes r = random_bytes(rng, 88);
    put_volume(rng, r.data() + 28, 11);
    // Most records have a name field, so that the file list passes the
    // structure test.
    if ((*rng)() % 8 != 0) {
      for (int j = 1; j <= 12; ++j) r[j] = r[j] == 0 ? ' ' : r[j];
      r[9] = '.';
    }
    list->insert(list->end(), r.begin(), r.end());
  }
  const Bytes tail = random_bytes(rng, (*rng)() % 88);
  list->insert(list->end(), tail.begin(), tail.end());
}

Bytes telvanto(std::mt19937* rng) {
  Bytes out = random_bytes(rng, 10 + (*rng)() % 400);
  const uint16_t disks = static_cast<uint16_t>((*rng)() % 8);
  le_put_u16(out.data(), disks);
  for (size_t d = 0; d < disks && 10 + 19 * (d + 1) <= out.size(); ++d) {
    uint8_t* p = out.data() + 10 + 19 * d;
    if ((*rng)() % 2) put_volume(rng, p, 11);
    // Offsets mostly inside the file, some just past its end.
    le_put_u32(p + 11, static_cast<uint32_t>((*rng)() % (out.size() + 40)));
    le_put_u16(p + 15, static_cast<uint16_t>((*rng)() % 40));
  }
  return out;
}

void ExpectCleanEnd(const char* name, const RunResult& r, const std::set<int>& allowed,
                    bool silent_ok) {
  EXPECT_TRUE(allowed.count(r.status)) << name << " ended with " << r.status << "\n" << r.err_text;
  const bool silent = silent_ok && (r.status == 0 || r.status == 33);
  if (!silent) {
    ASSERT_FALSE(r.out.empty()) << name;
    EXPECT_EQ(r.out.back(), "Exit " + std::to_string(r.status)) << name;
  }
  // Warnings may come first; then a failed run, and durmconv's 33, say why
  // in one line; a run that reached its reader ends with its summary.
  const std::vector<std::string> err = without_summary(r.err);
  EXPECT_EQ(err.size(), r.status == 0 ? 0u : 1u) << name << r.err_text;
  EXPECT_NE(r.summary, "") << name << r.err_text;
}

TEST(DamagedInput, RandomCatalogsEndCleanly) {
  Workspace ws;
  ws.create();
  std::mt19937 rng(20261222);
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(write_host_file(ws.host("K.db"), kalmetrix(&rng)));
    ASSERT_TRUE(write_host_file(ws.host("K1.db"), {}));
    ExpectCleanEnd("kalmconv", ws.run(VORNA_KALMCONV, {"K"}), {0, 12, CAT_EXIT_WRONG_KIND}, false);

    Bytes summary, list;
    durmond(&rng, &summary, &list);
    ASSERT_TRUE(write_host_file(ws.host("D.sum"), summary));
    ASSERT_TRUE(write_host_file(ws.host("D.dta"), list));
    ExpectCleanEnd("durmconv", ws.run(VORNA_DURMCONV, {"D"}), {0, 12, 33, CAT_EXIT_WRONG_KIND}, true);

    ASSERT_TRUE(write_host_file(ws.host("T.QX7"), telvanto(&rng)));
    ExpectCleanEnd("telvconv", ws.run(VORNA_TELVCONV, {"T"}), {0, CAT_EXIT_WRONG_KIND}, false);
  }
  EXPECT_EQ(ws.check(), "");
  // The inputs reached the writing paths, not only the early checks.
  const size_t disks = ws.records(VORNA_DISK_DB, "disknondx").size();
  const size_t files = ws.records(VORNA_CATALOG_DB, "vrncatfn").size();
  const size_t members = ws.records(VORNA_MEMBER_DB, "file index").size();
  const size_t descriptions = ws.records(VORNA_DESCRIPTION_DB, "vrnfiles").size();
  EXPECT_GT(disks, 10u);
  EXPECT_GT(files, 10u);
  EXPECT_GT(members, 0u);
  EXPECT_GT(descriptions, 0u);
}

}  // namespace
}  // namespace conv
